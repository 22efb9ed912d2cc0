/*
 * Fills in the fixed configuration that each format's test plug-in passes to its base.
 */
#include "tests/framework/support/test_plugin.h"

namespace iplug::test {

Config testPluginConfig() {
    Config c;
    // Must match the three parameters that the TestPlugin constructor sets up by index.
    c.nParams = 3;
    c.nPresets = 0;
    // No audio inputs and two outputs, the two channels that processBlock writes.
    c.channelIOStr = "0-2";
    c.pluginName = "Test Plug";
    c.productName = "Test Plug";
    c.mfrName = "Test Maker";
    c.vendorVersion = 0x00010000;
    c.uniqueId = fourCharCode("TsPl");
    c.mfrId = fourCharCode("TsMk");
    c.plugDoesMidiIn = true;
    c.plugDoesMidiOut = true;
    c.plugDoesStateChunks = true;
    c.plugType = PlugType::Instrument;
    c.plugHasUI = true;
    c.plugWidth = 400;
    c.plugHeight = 300;
    c.plugMinWidth = 200;
    c.plugMaxWidth = 800;
    c.plugMinHeight = 150;
    c.plugMaxHeight = 600;
    c.plugHostResize = true;
    return c;
}

}  // namespace iplug::test
