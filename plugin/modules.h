#pragma once
// The entry of each deliverable, under our own names: no plug-in host takes these for a
// VST3 or CLAP module.

#include <memory>

#include "framework/app/iplug_app.h"
#include "framework/clap/clap_entry.h"
#include "framework/vst3/vst3_factory.h"

namespace velquorin {

// The VST3 module's factory: one instrument class.
const iplug::vst3::PluginFactory& velqVst3ModuleFactory();
// The CLAP module's entry.
iplug::clap::PluginEntry& velqClapModuleEntry();
// The standalone program's plug-in object, for the framework's host object.
std::unique_ptr<iplug::IPlugAPP> velqCreateStandalonePlugin();

}  // namespace velquorin
