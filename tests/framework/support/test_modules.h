#pragma once
// The test plug-in behind each format's module entry, as a host finds it.

#include <memory>

#include "framework/app/iplug_app.h"
#include "framework/clap/clap_entry.h"
#include "framework/clap/iplug_clap.h"
#include "framework/vst3/iplug_vst3.h"
#include "framework/vst3/vst3_factory.h"
#include "tests/framework/support/test_plugin.h"

namespace iplug::test {

using TestVst3 = TestPlugin<IPlugVST3>;
using TestClap = TestPlugin<IPlugCLAP>;
using TestApp = TestPlugin<IPlugAPP>;

inline constexpr uint32_t kTestClassWords[4] = {0x01234567, 0x89ABCDEF, fourCharCode("TsMk"), fourCharCode("TsPl")};
inline constexpr const char* kTestClapId = "org.example.test-plug";

const vst3::PluginFactory& testVst3Factory();
clap::PluginEntry& testClapEntry();
// The plug-in object the CLAP factory made last (nullptr before the first).
TestClap* lastCreatedTestClap();
std::unique_ptr<IPlugAPP> createTestApp();

}  // namespace iplug::test
