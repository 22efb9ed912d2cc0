/*
 * Puts the same test plug-in behind a VST3 factory, a CLAP entry and a standalone creator. The
 * factory and the entry are each built once, on first use, and shared by later callers, while each
 * plug-in object is new and owned by whoever asked for it.
 */
#include "tests/framework/support/test_modules.h"

namespace iplug::test {

namespace {

std::unique_ptr<IPlugVST3> createTestVst3() { return std::make_unique<TestVst3>(); }
TestClap* gLastClap = nullptr;

std::unique_ptr<IPlugCLAP> createTestClap(clap::Host* host) {
    auto plug = std::make_unique<TestClap>(host);
    // Kept without ownership: the pointer is valid only while the caller holds the plug-in, and
    // the next creation replaces it.
    gLastClap = plug.get();
    return plug;
}

clap::ModuleDescription testClapDescription() {
    clap::ModuleDescription d;
    d.id = kTestClapId;
    d.name = "Test Plug";
    d.vendor = "Test Maker";
    d.url = "https://example.org";
    d.manualUrl = "https://example.org/manual";
    d.supportUrl = "https://example.org/support";
    d.version = "1.0.0";
    d.description = "A plug-in for tests";
    d.features = {"instrument", "stereo"};
    return d;
}

}  // namespace

const vst3::PluginFactory& testVst3Factory() {
    // A host can ask for the factory repeatedly, and the static object keeps the returned
    // reference valid.
    static const vst3::PluginFactory factory(
        vst3::FactoryInfo{"Test Maker", "https://example.org", "mail@example.org", vst3::FactoryInfo::kUnicode},
        vst3::ClassInfo{
            vst3::inlineUid(kTestClassWords[0], kTestClassWords[1], kTestClassWords[2], kTestClassWords[3]),
            vst3::ClassInfo::kManyInstances, "Audio Module Class", "Test Plug", vst3::ClassInfo::kSimpleModeSupported,
            "Instrument", "", "1.0.0", "test"},
        &createTestVst3);
    return factory;
}

clap::PluginEntry& testClapEntry() {
    static clap::PluginEntry entry(&testClapDescription, &createTestClap);
    return entry;
}

TestClap* lastCreatedTestClap() { return gLastClap; }

std::unique_ptr<IPlugAPP> createTestApp() { return std::make_unique<TestApp>(); }

}  // namespace iplug::test
