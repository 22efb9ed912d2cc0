/*
 * Drives a WebViewEditorDelegate against a fake browser runtime and checks what crosses the
 * boundary in both directions. The runtime records the calls and scripts it is given, while the
 * tests play the browser's part by delivering the ready signal, the page load or a page message at
 * a chosen moment. On the other side EditorPlugin records host notifications, so a page message
 * can be followed through to its parameter and MIDI effects. Where a runtime is used, it is
 * installed before the plug-in is built.
 */
#include "framework/webview/webview_editor_delegate.h"

#include <gtest/gtest.h>

#include "tests/framework/support/fake_webview_runtime.h"
#include "tests/framework/support/test_plugin.h"

namespace iplug::test {
namespace {

// The delegate alone, with the host side recorded.
class EditorPlugin : public TestPlugin<WebViewEditorDelegate> {
public:
    EditorPlugin() : TestPlugin<WebViewEditorDelegate>(EAPI::APP) {}
    // Feeds JSON straight to the handler, so a message can be tried with no runtime and no open
    // editor; false means it was refused.
    bool handle(const std::string& json) { return handleFrameworkMessage(json); }
    void drainEditor() { drainEditorMidi(); }
    std::vector<std::string> hostCalls;

protected:
    // Notifications go as text into one list, which makes their order comparable. std::to_string
    // prints six decimals, so 1.0 is recorded as "1.000000".
    void informHostOfParamChange(int32_t i, double v) override {
        hostCalls.push_back("value " + std::to_string(i) + " " + std::to_string(v));
    }
    void beginInformHostOfParamChange(int32_t i) override { hostCalls.push_back("begin " + std::to_string(i)); }
    void endInformHostOfParamChange(int32_t i) override { hostCalls.push_back("end " + std::to_string(i)); }
};

// Only its address matters: it serves as the parent window handle.
int gParent = 0;

TEST(WebViewEditorDelegate, OpensLoadsAnnouncesAndClosesThePage) {
    FakeWebViewRuntime::Install install;
    EditorPlugin plug;
    plug.setEditorInitFunc([&] { plug.loadFile("/res/web/index.html"); });
    FakeWebViewRuntime& runtime = install.last();

    EXPECT_EQ(plug.openWindow(&gParent), &gParent);
    ASSERT_EQ(runtime.calls().size(), 1u);
    const auto& open = runtime.calls()[0];
    EXPECT_EQ(open.name, "open");
    EXPECT_EQ(open.parent, &gParent);
    EXPECT_EQ(open.x, 0);
    EXPECT_EQ(open.y, 0);
    EXPECT_EQ(open.width, 400);
    EXPECT_EQ(open.height, 300);

    // Until the control is ready, scripts have nowhere to go.
    plug.evaluateJavaScript("early()");
    EXPECT_TRUE(runtime.scripts().empty());

    runtime.deliverReady();
    // The init function's loadFile shows up only once the control is ready; right after openWindow
    // the list held just "open".
    EXPECT_EQ(runtime.calls().back().name, "loadFile");
    EXPECT_EQ(runtime.calls().back().text, "/res/web/index.html");
    EXPECT_TRUE(plug.uiEvents.empty());

    runtime.deliverPageLoaded();
    // Exactly one script here means early() was dropped, not queued for later.
    ASSERT_EQ(runtime.scripts().size(), 1u);
    // The current values of parameters 0 to 2 go out in a single script, and the typeof guard
    // keeps a page that defines no SPVFD from throwing.
    EXPECT_EQ(runtime.scripts()[0], "if(typeof SPVFD==='function'){SPVFD(0,0.5);SPVFD(1,0.5);SPVFD(2,1);}");
    EXPECT_EQ(plug.uiEvents, (std::vector<std::string>{"opened"}));

    plug.evaluateJavaScript("late()");
    EXPECT_EQ(runtime.scripts().back(), "late()");

    plug.closeWindow();
    EXPECT_EQ(runtime.calls().back().name, "close");
    EXPECT_EQ(plug.uiEvents, (std::vector<std::string>{"opened", "closed"}));
    plug.evaluateJavaScript("afterClose()");
    EXPECT_EQ(runtime.scripts().back(), "late()");
    plug.closeWindow();  // closing a closed editor tells nobody
    EXPECT_EQ(plug.uiEvents.size(), 2u);
}

TEST(WebViewEditorDelegate, PageMessagesReachTheHookOnlyWhileThePageIsThere) {
    FakeWebViewRuntime::Install install;
    struct Recording : EditorPlugin {
        void onWebMessage(const std::string& json) override { messages.push_back(json); }
        std::vector<std::string> messages;
    } plug;
    FakeWebViewRuntime& runtime = install.last();
    plug.openWindow(&gParent);
    runtime.postMessage("{\"a\":1}");  // before ready: no control, no message
    runtime.deliverReady();
    runtime.postMessage("{\"b\":2}");
    plug.closeWindow();
    runtime.postMessage("{\"c\":3}");
    // Only the message between ready and close arrives; the other two are lost, not delivered
    // late.
    EXPECT_EQ(plug.messages, (std::vector<std::string>{"{\"b\":2}"}));
}

TEST(WebViewEditorDelegate, FrameworkMessagesActOnParametersAndMidi) {
    FakeWebViewRuntime::Install install;
    EditorPlugin plug;
    FakeWebViewRuntime& runtime = install.last();
    plug.openWindow(&gParent);
    runtime.deliverReady();

    // Through the page, with the default page-message hook.
    runtime.postMessage(R"({"msg":"BPCFUI","paramIdx":1})");
    // The page sends normalised values: 1.0 here becomes the plain value 2.0, while the host is
    // told 1.0.
    runtime.postMessage(R"({"msg":"SPVFUI","paramIdx":1,"value":1.0})");
    runtime.postMessage(R"({"msg":"EPCFUI","paramIdx":1})");
    EXPECT_EQ(plug.getParam(kTestParamMode)->value(), 2.0);
    EXPECT_EQ(plug.hostCalls, (std::vector<std::string>{"begin 1", "value 1 1.000000", "end 1"}));
    ASSERT_EQ(plug.changes.size(), 1u);
    EXPECT_EQ(plug.changes[0], std::make_pair(kTestParamMode, EParamSource::UI));

    runtime.postMessage(R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60,"dataByte2":100})");
    // Draining moves the editor's MIDI message into pending. Status 144 is 0x90, a note-on for the
    // first channel.
    plug.drainEditor();
    ASSERT_EQ(plug.pending.size(), 1u);
    EXPECT_EQ(plug.pending[0].status, 0x90);
    EXPECT_EQ(plug.pending[0].data1, 60);
    EXPECT_EQ(plug.pending[0].data2, 100);
    EXPECT_EQ(plug.pending[0].offset, 0);

    EXPECT_TRUE(plug.handle(R"({"msg":"SAMFUI","msgTag":1,"ctrlTag":2,"data":""})"));
    EXPECT_TRUE(plug.handle(R"({"msg":"SKPFUI","keyCode":65})"));
}

TEST(WebViewEditorDelegate, MalformedFrameworkMessagesChangeNothing) {
    EditorPlugin plug;
    // Indices run from 0 to 2, so 3 and -1 are out of range, 0.5 is not whole and 1e300 fits no
    // integer. The string "1" is not converted to a number. Status 240 is a system message, not a
    // channel message, and 128 exceeds the data byte maximum of 127.
    const char* refused[] = {
        "not json",
        "[1,2]",
        R"({"msg":5})",
        R"({"msg":"VELQ","id":1,"name":"requestState","args":[]})",
        R"({"msg":"SPVFUI","paramIdx":3,"value":0.5})",
        R"({"msg":"SPVFUI","paramIdx":-1,"value":0.5})",
        R"({"msg":"SPVFUI","paramIdx":0.5,"value":0.5})",
        R"({"msg":"SPVFUI","paramIdx":1e300,"value":0.5})",
        R"({"msg":"SPVFUI","paramIdx":0})",
        R"({"msg":"SPVFUI","paramIdx":0,"value":"1"})",
        R"({"msg":"BPCFUI"})",
        R"({"msg":"SMMFUI","statusByte":240,"dataByte1":0,"dataByte2":0})",
        R"({"msg":"SMMFUI","statusByte":144,"dataByte1":128,"dataByte2":0})",
        R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60})",
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(plug.handle(json));
    }
    plug.drainEditor();
    EXPECT_TRUE(plug.pending.empty());
    EXPECT_TRUE(plug.hostCalls.empty());
    EXPECT_TRUE(plug.changes.empty());
    EXPECT_EQ(plug.getParam(kTestParamGain)->value(), 2.5);
}

TEST(WebViewEditorDelegate, WorksWithoutABrowser) {
    EditorPlugin plug;  // no runtime installed
    EXPECT_EQ(plug.openWindow(&gParent), &gParent);
    plug.evaluateJavaScript("x()");
    plug.closeWindow();
    // "opened" is announced on page load, which never comes without a browser, yet closing the
    // window is still reported.
    EXPECT_EQ(plug.uiEvents, (std::vector<std::string>{"closed"}));
}

TEST(WebViewEditorDelegate, ParentResizeSetsTheBoundsAtZoomOne) {
    FakeWebViewRuntime::Install install;
    EditorPlugin plug;
    plug.openWindow(&gParent);
    plug.onParentWindowResize(640, 480);
    // No ready signal was delivered, so the bounds are passed on even before the control is ready.
    const auto& call = install.last().calls().back();
    EXPECT_EQ(call.name, "setBounds");
    EXPECT_EQ(call.x, 0);
    EXPECT_EQ(call.y, 0);
    EXPECT_EQ(call.width, 640);
    EXPECT_EQ(call.height, 480);
    EXPECT_EQ(call.zoom, 1.0);
}

}  // namespace
}  // namespace iplug::test
