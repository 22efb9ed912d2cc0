/*
 * Builds each format's own instantiation of the plug-in class: VST3 through a factory, CLAP
 * through an entry, the standalone directly.
 */
#include "plugin/modules.h"

#include "plugin/identity.h"
#include "plugin/velquorin.h"

namespace velquorin {

namespace {

std::unique_ptr<iplug::IPlugVST3> createVst3() { return std::make_unique<VelquorinVst3>(); }
std::unique_ptr<iplug::IPlugCLAP> createClap(iplug::clap::Host* host) {
    return std::make_unique<VelquorinClap>(host);
}

}  // namespace

const iplug::vst3::PluginFactory& velqVst3ModuleFactory() {
    // Built on the first call and kept, so each caller gets a reference to the same factory.
    static const iplug::vst3::PluginFactory factory(vst3FactoryInfo(), vst3ClassInfo(), &createVst3);
    return factory;
}

iplug::clap::PluginEntry& velqClapModuleEntry() {
    static iplug::clap::PluginEntry entry(&clapModuleDescription, &createClap);
    return entry;
}

std::unique_ptr<iplug::IPlugAPP> velqCreateStandalonePlugin() { return std::make_unique<VelquorinApp>(); }

}  // namespace velquorin
