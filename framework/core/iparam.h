#pragma once
// A framework parameter: a plain value between min and max held as one atomic 64-bit
// float, a shape that maps it to 0..1 for hosts, an optional step, and texts for display.
// The value may be written by the UI thread and by host automation on the audio thread;
// each write stores the whole value and the last one wins.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace iplug {

class IParam {
public:
    enum class Type : int32_t { None, Bool, Enum, Double };

    enum Flags : int32_t {
        kFlagsNone = 0,
        kFlagCannotAutomate = 1 << 0,
        kFlagStepped = 1 << 1,
    };

    // How the unit of a parameter is named to hosts; Custom shows the label text.
    enum class Unit : int32_t { Custom = 0 };

    // The mapping between a plain value and 0..1.
    enum class ShapeKind : int32_t { Linear, PowCurve };

    // normalized x maps to min + (max - min) * x^exponent, and back with the exponent 1/exponent.
    struct ShapePowCurve {
        explicit ShapePowCurve(double exponent) : exponent(exponent) {}
        double exponent;
    };

    IParam();
    IParam(const IParam&) = delete;
    IParam& operator=(const IParam&) = delete;

    // Two entries 0 and 1, stepped, display texts for both values.
    void initBool(const char* name, bool defaultValue, const char* label = "", int32_t flags = 0,
                  const char* group = "", const char* offText = "off", const char* onText = "on");
    // nEnums entries 0..nEnums-1, stepped; display texts are set afterwards with setDisplayText.
    void initEnum(const char* name, int32_t defaultValue, int32_t nEnums, const char* label = "", int32_t flags = 0,
                  const char* group = "");
    void initDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                    const char* label = "", int32_t flags = 0, const char* group = "");
    void initDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                    const char* label, int32_t flags, const char* group, const ShapePowCurve& shape,
                    Unit unit = Unit::Custom);

    void setDisplayText(double value, const char* text);

    // Snapped to the step when stepped, then clamped to min..max; NaN gives the default.
    double constrain(double plain) const;
    // Plain value (constrained) through the shape, clamped to 0..1.
    double toNormalized(double plain) const;
    // 0..1 (clamped) through the inverse shape, then constrained.
    double fromNormalized(double normalized) const;

    // One atomic store of the constrained value.
    void set(double plain) { value_.store(constrain(plain), std::memory_order_relaxed); }
    void setNormalized(double normalized) { set(fromNormalized(normalized)); }
    void setToDefault() { set(default_); }
    double value() const { return value_.load(std::memory_order_relaxed); }
    double getNormalized() const { return toNormalized(value()); }
    bool boolValue() const { return value() >= 0.5; }
    int32_t intValue() const { return static_cast<int32_t>(value()); }

    Type type() const { return type_; }
    const std::string& name() const { return name_; }
    const std::string& label() const { return label_; }
    const std::string& group() const { return group_; }
    int32_t flags() const { return flags_; }
    bool stepped() const { return (flags_ & kFlagStepped) != 0; }
    bool canAutomate() const { return (flags_ & kFlagCannotAutomate) == 0; }
    double getMin() const { return min_; }
    double getMax() const { return max_; }
    double getStep() const { return step_; }
    double getDefault() const { return default_; }
    double getDefaultNormalized() const { return toNormalized(default_); }
    ShapeKind shapeKind() const { return shapeKind_; }
    double shapeExponent() const { return shapeExponent_; }
    Unit unit() const { return unit_; }
    // Number of distinct stepped values minus one (0 for an unstepped parameter).
    int32_t stepCount() const;
    int32_t nDisplayTexts() const { return static_cast<int32_t>(displayTexts_.size()); }
    // The display text set for this value, or nullptr.
    const char* displayText(double value) const;

private:
    void init(Type type, const char* name, double defaultValue, double minValue, double maxValue, double step,
              const char* label, int32_t flags, const char* group);

    static_assert(std::atomic<double>::is_always_lock_free, "parameter values must be lock-free");
    std::atomic<double> value_{0.0};
    Type type_ = Type::None;
    std::string name_;
    std::string label_;
    std::string group_;
    int32_t flags_ = 0;
    double min_ = 0.0;
    double max_ = 1.0;
    double step_ = 1.0;
    double default_ = 0.0;
    ShapeKind shapeKind_ = ShapeKind::Linear;
    double shapeExponent_ = 1.0;
    Unit unit_ = Unit::Custom;
    std::map<double, std::string> displayTexts_;
};

}  // namespace iplug
