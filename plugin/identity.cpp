/*
 * Describes the plug-in to the framework, to VST3 hosts and to CLAP hosts. Each function builds a
 * fresh value from constants, so they share no changing state and may be called in any order. The
 * name, the maker and the version are written into more than one of these descriptions, so a
 * change to one of them has to be made in each place.
 */
#include "plugin/identity.h"

#include "engine/params/param_registry.h"

namespace velquorin {

namespace {
constexpr const char* kMakerUrl = "https://www.tandrel.com";
constexpr const char* kVersionText = "1.2.0";
}  // namespace

iplug::Config pluginConfig() {
    iplug::Config c;
    c.nParams = kParamCount;
    c.nPresets = 0;
    c.channelIOStr = "0-2";
    c.pluginName = "Velquorin";
    c.productName = "Velquorin";
    c.mfrName = "Tandrel";
    // The same 1.2.0 as kVersionText, one byte per part: 0x01, 0x02, 0x00. The two are not linked.
    c.vendorVersion = 0x00010200;
    c.uniqueId = iplug::fourCharCode("Velq");
    c.mfrId = iplug::fourCharCode("Tndl");
    c.latency = 0;
    c.plugDoesMidiIn = true;
    c.plugDoesMidiOut = true;
    c.plugDoesMpe = false;
    c.plugDoesStateChunks = true;
    c.plugType = iplug::PlugType::Instrument;
    c.plugHasUI = true;
    c.plugWidth = kEditorWidth;
    c.plugHeight = kEditorHeight;
    // The limits are a third of the editor size and three times it: 1540 gives 513 and 4620, 968
    // gives 322 and 2904. They are literals and do not follow kEditorWidth or kEditorHeight.
    c.plugMinWidth = 513;
    c.plugMaxWidth = 4620;
    c.plugMinHeight = 322;
    c.plugMaxHeight = 2904;
    c.plugHostResize = true;
    c.bundleId = "";
    c.appGroupId = "";
    return c;
}

iplug::vst3::FactoryInfo vst3FactoryInfo() {
    return iplug::vst3::FactoryInfo{"Tandrel", kMakerUrl, "support@tandrel.com", iplug::vst3::FactoryInfo::kUnicode};
}

iplug::vst3::ClassInfo vst3ClassInfo() {
    iplug::vst3::ClassInfo c;
    c.cid = iplug::vst3::inlineUid(kVst3ClassIdWords[0], kVst3ClassIdWords[1], kVst3ClassIdWords[2],
                                   kVst3ClassIdWords[3]);
    c.cardinality = iplug::vst3::ClassInfo::kManyInstances;
    c.category = "Audio Module Class";
    c.name = "Velquorin";
    c.classFlags = iplug::vst3::ClassInfo::kSimpleModeSupported;
    c.subCategories = "Instrument|Synth";
    c.vendor = "";  // hosts show the factory's vendor
    c.version = kVersionText;
    c.sdkVersion = "VST 3.8.1";
    return c;
}

iplug::clap::ModuleDescription clapModuleDescription() {
    iplug::clap::ModuleDescription d;
    d.id = "com.tandrel.velquorin";
    d.name = "Velquorin";
    d.vendor = "Tandrel";
    d.url = kMakerUrl;
    d.manualUrl = "https://www.tandrel.com/velquorin/manual";
    d.supportUrl = "https://www.tandrel.com/support";
    d.version = kVersionText;
    d.description = "A hybrid texture synthesizer";
    d.features = {"instrument", "synthesizer", "stereo"};
    return d;
}

}  // namespace velquorin
