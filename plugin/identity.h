#pragma once
// What the plug-in tells the framework and each format's hosts about itself.

#include <cstdint>

#include "framework/clap/clap_entry.h"
#include "framework/core/config.h"
#include "framework/vst3/vst3_types.h"

namespace velquorin {

inline constexpr int32_t kEditorWidth = 1540;
inline constexpr int32_t kEditorHeight = 968;

// The framework configuration of the one plug-in class.
iplug::Config pluginConfig();

// The VST3 class id as four words: two of our own, then the maker and plug-in codes.
inline constexpr uint32_t kVst3ClassIdWords[4] = {0xF2AEE70D, 0x00DE4F4E, iplug::fourCharCode("Tndl"),
                                                  iplug::fourCharCode("Velq")};
iplug::vst3::FactoryInfo vst3FactoryInfo();
iplug::vst3::ClassInfo vst3ClassInfo();

iplug::clap::ModuleDescription clapModuleDescription();

}  // namespace velquorin
