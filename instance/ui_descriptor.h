#pragma once
// The UI descriptor: one JSON document that tells the editor page everything static
// about the synthesizer (parameters, slicer patterns, wave previews, FM algorithms,
// factory presets, version and build stamp). The requestState reply is this document
// with the instance's current state added (Instance::stateJson).

#include <string>
#include <string_view>

#include "data/factory_presets.h"

namespace velquorin {

inline constexpr std::string_view kVersionText = "1.2.0";
inline constexpr int32_t kWaveChoiceCount = 41;
inline constexpr int32_t kWavePreviewPoints = 64;

// A table number as text: "%g" (six significant digits), with the locale's decimal
// separator replaced by "." so that the text is always a JSON number.
std::string formatNumber(double value);

// text as a JSON string literal: quotes, backslashes and control characters escaped.
std::string jsonStringText(std::string_view text);

// The text of the "params" array: one object per parameter in table order.
std::string paramsToJson();

// One factory record as the preset object the page receives. defaultAuthor stands in
// when the record names no author.
std::string factoryPresetText(const FactoryPreset& preset, const char* defaultAuthor);

// The whole descriptor as JSON text, built afresh on every call (UI thread).
std::string buildUiDescriptor();

}  // namespace velquorin
