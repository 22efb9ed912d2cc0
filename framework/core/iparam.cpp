/*
 * Turns incoming numbers into legal plain values and maps them to and from 0..1. Each initializer
 * goes through init(), which resets the whole description, and then adds its own texts or shape.
 * Both conversions rely on constrain(), so snapping and clamping are decided in one place.
 * Initialize before other threads use the parameter, since only value_ is atomic.
 */
#include "framework/core/iparam.h"

#include <cmath>

namespace iplug {

IParam::IParam() = default;

void IParam::init(Type type, const char* name, double defaultValue, double minValue, double maxValue, double step,
                  const char* label, int32_t flags, const char* group) {
    type_ = type;
    name_ = name ? name : "";
    label_ = label ? label : "";
    group_ = group ? group : "";
    flags_ = flags;
    min_ = minValue;
    max_ = maxValue;
    step_ = step;
    shapeKind_ = ShapeKind::Linear;
    shapeExponent_ = 1.0;
    unit_ = Unit::Custom;
    displayTexts_.clear();
    default_ = 0.0;  // constrain() below falls back on it for a NaN default
    // Uses the flags, step and bounds assigned above, so it must follow them; a default of 12 in
    // 0..10 becomes 10.
    default_ = constrain(defaultValue);
    value_.store(default_, std::memory_order_relaxed);
}

void IParam::initBool(const char* name, bool defaultValue, const char* label, int32_t flags, const char* group,
                      const char* offText, const char* onText) {
    init(Type::Bool, name, defaultValue ? 1.0 : 0.0, 0.0, 1.0, 1.0, label, flags | kFlagStepped, group);
    setDisplayText(0.0, offText);
    setDisplayText(1.0, onText);
}

void IParam::initEnum(const char* name, int32_t defaultValue, int32_t nEnums, const char* label, int32_t flags,
                      const char* group) {
    // Three entries give a top value of 2; zero or one entry gives the empty range 0..0.
    const double last = nEnums > 1 ? double(nEnums - 1) : 0.0;
    init(Type::Enum, name, double(defaultValue), 0.0, last, 1.0, label, flags | kFlagStepped, group);
}

void IParam::initDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                        const char* label, int32_t flags, const char* group) {
    init(Type::Double, name, defaultValue, minValue, maxValue, step, label, flags, group);
}

void IParam::initDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                        const char* label, int32_t flags, const char* group, const ShapePowCurve& shape, Unit unit) {
    init(Type::Double, name, defaultValue, minValue, maxValue, step, label, flags, group);
    // init() has just reset shape and unit, so these must come after it.
    shapeKind_ = ShapeKind::PowCurve;
    shapeExponent_ = shape.exponent;
    unit_ = unit;
    // The default was constrained under the linear shape; constraining does not depend on it.
}

void IParam::setDisplayText(double value, const char* text) { displayTexts_[value] = text ? text : ""; }

const char* IParam::displayText(double value) const {
    // The key must match exactly: 0.999 does not find the text stored for 1.0.
    const auto it = displayTexts_.find(value);
    return it == displayTexts_.end() ? nullptr : it->second.c_str();
}

double IParam::constrain(double plain) const {
    if (std::isnan(plain)) return default_;
    double v = plain;
    if (stepped() && step_ > 0.0) v = std::round(v / step_) * step_;
    // Clamping after snapping keeps a rounded-up value in range: with step 1 and max 2, 2.7 snaps
    // to 3 and ends at 2.
    if (v < min_) v = min_;
    if (v > max_) v = max_;
    return v;
}

double IParam::toNormalized(double plain) const {
    const double range = max_ - min_;
    if (!(range > 0.0)) return 0.0;  // a single-entry list has nowhere to go
    double x = (constrain(plain) - min_) / range;
    // With exponent 2 and range 0..100, plain 25 gives 0.25 and then 0.5; fromNormalized() squares
    // 0.5 and returns to 25.
    if (shapeKind_ == ShapeKind::PowCurve && shapeExponent_ != 1.0) x = std::pow(x, 1.0 / shapeExponent_);
    if (!(x > 0.0)) return 0.0;
    return x > 1.0 ? 1.0 : x;
}

double IParam::fromNormalized(double normalized) const {
    if (std::isnan(normalized)) return default_;
    double x = normalized < 0.0 ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);
    if (shapeKind_ == ShapeKind::PowCurve && shapeExponent_ != 1.0) x = std::pow(x, shapeExponent_);
    return constrain(min_ + (max_ - min_) * x);
}

int32_t IParam::stepCount() const {
    if (!stepped() || !(step_ > 0.0)) return 0;
    // Four enum entries give 3 / 1 = 3. Rounding keeps a quotient just under a whole number from
    // losing a step.
    return static_cast<int32_t>(std::lround((max_ - min_) / step_));
}

}  // namespace iplug
