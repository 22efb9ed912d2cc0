/*
 * Drives WebViewHost through its life with a scripted browser engine in place of a real one. A
 * test calls open on the host, then releases the queued environment completion and after it the
 * controller completion, and compares what FakeBrowser and Owner recorded. By closing, reopening
 * or destroying the host between those steps, the tests reach orders of events that a real engine
 * produces only by chance. The fixture redirects the data and temporary folders through
 * environment variables, so expected paths can be computed and nothing is left behind in the
 * user's folders. Two tests without the fixture check the pure helpers for rectangles and folder
 * names.
 */
#include "plugin/web_view_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shell_open.h"

namespace velquorin {
namespace {

namespace fs = std::filesystem;
using iplug::BrowserBounds;

// A browser engine whose completions wait in a queue until the test releases them, with a
// record of everything the host asked of it.
struct FakeBrowser : iplug::BrowserRuntime {
    // Only records, and loads no page. The handlers the host installs are kept, so a test can play
    // the page's part by calling them directly.
    struct WebView : iplug::BrowserWebView {
        std::vector<std::string> documentScripts, executed, navigations;
        iplug::BrowserPageHandlers handlers;
        // Empty until applySettings is called, which tells settings never applied from settings
        // applied with their defaults.
        std::optional<iplug::BrowserSettings> settings;
        bool transparent = false;
        void applySettings(const iplug::BrowserSettings& s) override { settings = s; }
        void addScriptOnDocumentCreated(const std::string& s) override { documentScripts.push_back(s); }
        void setPageHandlers(iplug::BrowserPageHandlers h) override { handlers = std::move(h); }
        void setTransparentBackground() override { transparent = true; }
        void navigateToLocalFile(const std::string& path) override { navigations.push_back(path); }
        void executeScript(const std::string& s) override { executed.push_back(s); }
    };
    struct Controller : iplug::BrowserController {
        // Held by value, so a reference to it stays valid as long as someone holds the controller,
        // even after close.
        WebView view;
        bool closed = false;
        // Empty means the host never set the visibility, which differs from having hidden the
        // view.
        std::optional<bool> visible;
        std::vector<BrowserBounds> boundsSet;
        std::vector<double> zooms;
        void close() override { closed = true; }
        void setVisible(bool v) override { visible = v; }
        void setBounds(const BrowserBounds& b) override { boundsSet.push_back(b); }
        void setBoundsAndZoom(const BrowserBounds& b, double zoom) override {
            boundsSet.push_back(b);
            zooms.push_back(zoom);
        }
        // After close the host can no longer reach the view this way, while tests still read the
        // view member directly.
        iplug::BrowserWebView* webView() override { return closed ? nullptr : &view; }
    };
    struct Environment : iplug::BrowserEnvironment {
        FakeBrowser& browser;
        explicit Environment(FakeBrowser& b) : browser(b) {}
        void createController(void* parent, ControllerDone done) override {
            browser.controllerParents.push_back(parent);
            browser.pendingControllers.push_back(std::move(done));
        }
    };
    struct EnvironmentRequest {
        std::string folder;
        iplug::BrowserEnvironmentOptions options;
        EnvironmentDone done;
    };

    // Grows for the whole test, while pendingEnvironments shrinks as completions are released, so
    // the size of this list counts attempts.
    std::vector<EnvironmentRequest> environmentRequests;  // every request, in order
    std::deque<EnvironmentDone> pendingEnvironments;
    std::deque<iplug::BrowserEnvironment::ControllerDone> pendingControllers;
    std::vector<void*> controllerParents;
    std::vector<std::shared_ptr<Controller>> controllers;
    float scale = 1.0f;

    void createEnvironment(const std::string& folder, const iplug::BrowserEnvironmentOptions& options,
                           EnvironmentDone done) override {
        environmentRequests.push_back({folder, options, nullptr});
        pendingEnvironments.push_back(std::move(done));
    }
    float windowDpiScale(void* window) const override { return window ? scale : 1.0f; }

    void completeEnvironment(bool ok) {
        ASSERT_FALSE(pendingEnvironments.empty());
        // The entry leaves the queue before it runs, because the callback may ask for another
        // environment at once, as the retry after a failure does. The new request then waits for
        // its own release.
        auto done = std::move(pendingEnvironments.front());
        pendingEnvironments.pop_front();
        done(ok, ok ? std::make_shared<Environment>(*this) : nullptr);
    }
    // Delivers a controller (also on failure, as an engine may) and returns it.
    std::shared_ptr<Controller> completeController(bool ok) {
        // A fatal ASSERT needs a function that returns void, so this one records the failure and
        // returns null by hand.
        EXPECT_FALSE(pendingControllers.empty());
        if (pendingControllers.empty()) return nullptr;
        auto done = std::move(pendingControllers.front());
        pendingControllers.pop_front();
        auto controller = std::make_shared<Controller>();
        // This extra reference keeps the controller alive after the host drops its own, so its
        // final state can still be examined.
        controllers.push_back(controller);
        done(ok, ok ? controller : nullptr);
        return controller;
    }
};

// Counts what the host reports. The onReady hook runs inside the ready callback, which lets a test
// call back into the host while it is still handling the controller's completion.
struct Owner : iplug::WebViewRuntime::Client {
    int ready = 0, loaded = 0;
    std::vector<std::string> messages;
    std::function<void()> onReady;
    void onWebViewReady() override {
        ++ready;
        if (onReady) onReady();
    }
    void onWebContentLoaded() override { ++loaded; }
    void onMessageFromWebView(const std::string& json) override { messages.push_back(json); }
};

// Points local application data and the temporary folder at fresh folders for one test.
class WebViewHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velq-webview-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the string must be writable and holds the
        // real folder path afterwards. The parent folder is looked up before TMPDIR is redirected
        // below.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "tmp");
        saveEnv("XDG_DATA_HOME", (root_ / "data").string());
        saveEnv("TMPDIR", (root_ / "tmp").string());
    }
    // Puts the environment back for the tests that run later in the same process. A variable that
    // was not set before is removed again rather than set to something empty.
    void TearDown() override {
        for (auto& [name, value] : savedEnv_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // With an error code, a failed clean-up does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void saveEnv(const std::string& name, const std::string& value) {
        // The old value is copied into savedEnv_ before setenv runs, because setenv may invalidate
        // the pointer that getenv returned.
        const char* old = std::getenv(name.c_str());
        savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The name this test program gives its data folders.
    static std::string moduleName() { return webViewDataFolderName(fs::read_symlink("/proc/self/exe").string()); }
    // Expected path under the redirected data folder. The last part comes from the running
    // executable, found through the Linux link /proc/self/exe.
    std::string localFolder() const { return (root_ / "data" / "iPlug2" / "WebView2" / moduleName()).string(); }
    std::string tempFolder() const {
        // The process id is part of the name, so the folder differs between processes running at
        // the same time.
        return (root_ / "tmp").string() + "/" + moduleName() + "-WebView2-" + std::to_string(::getpid());
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
    // The fake and the owner belong to the fixture and so outlive each host, which is a local of
    // the test body. Completions left in the queue can therefore still run after a host is
    // destroyed.
    FakeBrowser browser;
    Owner owner;
    // Only its address is used. Being non-null, it makes windowDpiScale answer the scale set by
    // the test instead of 1.0.
    int window = 0;  // stands in for the parent window
};

TEST(WebViewHostRect, ScalesAndPutsTheFarEdgesOnePixelBeyond) {
    struct Case {
        float scale;
        int x, y, width, height;
        BrowserBounds expected;
    };
    // Near edges are scaled and rounded up; far edges get one pixel more. At scale 1.5 a width of
    // 1540 gives 2310 and then 2311. The far edge is scaled as origin plus size: (3 + 11) * 1.5 =
    // 21 gives 22, whereas rounding 4.5 and 16.5 separately would end at 23. A size of zero still
    // yields a far edge of 1.
    const Case cases[] = {
        {1.0f, 0, 0, 1540, 968, {0, 0, 1541, 969}},
        {1.5f, 0, 0, 1540, 968, {0, 0, 2311, 1453}},
        {2.0f, 0, 0, 1540, 968, {0, 0, 3081, 1937}},
        {1.5f, 3, 5, 11, 7, {5, 8, 22, 19}},  // ceil of 4.5, 7.5, 21, 18
        {1.25f, 0, 0, 1541, 969, {0, 0, 1928, 1213}},
        {1.0f, 0, 0, 0, 0, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.x << "," << c.y << " " << c.width << "x" << c.height);
        EXPECT_EQ(scaledWebViewRect(c.scale, c.x, c.y, c.width, c.height), c.expected);
    }
    // Sizes far beyond any screen clamp instead of overflowing.
    EXPECT_EQ(scaledWebViewRect(4.0f, 0, 0, 2147483647, 2147483647).right, 2147483647);
}

TEST(WebViewHostFolder, NameIsTheModuleFileNameBeforeItsFirstDot) {
    // Both slash and backslash separate folders, whatever the platform. When nothing stands before
    // the first dot, as in .hidden, or the path ends in a separator, the fallback iPlug2 is used.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/lib/vst3/Velquorin.vst3/Contents/x86_64-linux/Velquorin.so", "Velquorin"},
        {"/opt/velquorin/Velquorin", "Velquorin"},
        {"/home/u/.clap/Velquorin.clap", "Velquorin"},
        {"/home/u/my.plugins/Velquorin", "Velquorin"},  // dots of the folders do not count
        {"C:\\Program Files\\Common Files\\CLAP\\Velquorin.clap", "Velquorin"},
        {"/home/u/.hidden", "iPlug2"},
        {"", "iPlug2"},
        {"/usr/lib/", "iPlug2"},
    };
    for (const auto& [file, name] : cases) EXPECT_EQ(webViewDataFolderName(file), name) << file;
}

TEST_F(WebViewHostTest, DataFoldersAreMadeUnderLocalDataOrAsAnOwnedTemporaryFolder) {
    EXPECT_EQ(webViewDataFolder(false), localFolder());
    // SetUp made only the data folder, so the levels below it must have been created by the call
    // above.
    EXPECT_TRUE(fs::is_directory(localFolder()));

    EXPECT_EQ(webViewDataFolder(true), tempFolder());
    struct stat st {};
    // lstat does not follow links, so a link to a folder would fail the check for a directory.
    ASSERT_EQ(::lstat(tempFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WebViewHostTest, ATemporaryFolderPlantedAsALinkIsNotUsed) {
    fs::create_directories(root_ / "elsewhere");
    // The link points to an existing folder, so a check that followed links would take it for a
    // proper directory.
    fs::create_directory_symlink(root_ / "elsewhere", tempFolder());
    EXPECT_EQ(webViewDataFolder(true), "");
}

TEST_F(WebViewHostTest, OpensInTwoStepsAndReportsReadyWithThePageSetUp) {
    WebViewHost host(owner, browser);
    // Must come before open, which already computes the stored bounds from the scale.
    browser.scale = 1.5f;
    host.open(&window, 0, 0, 1540, 968);
    EXPECT_EQ(host.bounds(), (BrowserBounds{0, 0, 2311, 1453}));
    ASSERT_EQ(browser.environmentRequests.size(), 1u);
    EXPECT_EQ(browser.environmentRequests[0].folder, localFolder());
    // A reference into a growing vector, valid here because this test causes no second request.
    const iplug::BrowserEnvironmentOptions& options = browser.environmentRequests[0].options;
    EXPECT_EQ(options.targetBrowserVersion, "131.0.2903.40");
    EXPECT_FALSE(options.allowSingleSignOnWithOSPrimaryAccount);
    EXPECT_FALSE(options.exclusiveUserDataFolderAccess);
    EXPECT_FALSE(options.customCrashReporting);
    EXPECT_EQ(owner.ready, 0);

    browser.completeEnvironment(true);
    // The host asks for the controller from within the environment's completion, so the request is
    // there as soon as the call above returns.
    ASSERT_EQ(browser.controllerParents.size(), 1u);
    EXPECT_EQ(browser.controllerParents[0], &window);
    EXPECT_EQ(owner.ready, 0);

    // The ready hook loads the page, as the editor's initialisation does.
    owner.onReady = [&] { host.loadFile("/res/web/index.html"); };
    auto controller = browser.completeController(true);
    EXPECT_EQ(owner.ready, 1);
    EXPECT_EQ(controller->visible, std::optional<bool>(true));
    ASSERT_EQ(controller->boundsSet.size(), 1u);
    EXPECT_EQ(controller->boundsSet[0], (BrowserBounds{0, 0, 2311, 1453}));
    // Stays usable after the host closes, because the local controller pointer keeps the object
    // alive.
    const FakeBrowser::WebView& view = controller->view;
    ASSERT_TRUE(view.settings.has_value());
    EXPECT_TRUE(view.settings->scriptsEnabled && view.settings->webMessagesEnabled &&
                view.settings->defaultScriptDialogsEnabled);
    EXPECT_FALSE(view.settings->defaultContextMenusEnabled || view.settings->devToolsEnabled);
    ASSERT_FALSE(view.documentScripts.empty());
    // The exact count guards the subscripts below. The message function comes first, then the key
    // forwarding scripts.
    ASSERT_EQ(view.documentScripts.size(), 3u);
    EXPECT_NE(view.documentScripts[0].find("function IPlugSendMsg"), std::string::npos);
    EXPECT_NE(view.documentScripts[1].find("\"keydown\""), std::string::npos);
    EXPECT_NE(view.documentScripts[2].find("\"keyup\""), std::string::npos);
    EXPECT_FALSE(view.transparent);  // the editor keeps the default background
    // The file was loaded from inside the ready callback, which shows that the view already
    // accepts navigation when the owner is told it is ready.
    EXPECT_EQ(view.navigations, std::vector<std::string>{"/res/web/index.html"});

    // The page's reports reach the owner.
    view.handlers.messageReceived(R"({"msg":"VELQ"})");
    view.handlers.navigationCompleted(false);
    view.handlers.navigationCompleted(true);
    EXPECT_EQ(owner.messages, std::vector<std::string>{R"({"msg":"VELQ"})"});
    // One failed and one successful navigation were reported, and only the successful one counts
    // as loaded.
    EXPECT_EQ(owner.loaded, 1);
    EXPECT_TRUE(view.handlers.downloadStarting("https://example.com/a.zip"));

    host.evaluateScript("x()");
    EXPECT_EQ(view.executed, std::vector<std::string>{"x()"});

    host.close();
    EXPECT_TRUE(controller->closed);
    EXPECT_FALSE(view.handlers.messageReceived);  // a closed view reports nothing more
    host.evaluateScript("y()");                   // dropped: nothing is open
    EXPECT_EQ(view.executed.size(), 1u);
}

TEST_F(WebViewHostTest, NewWindowRequestsOpenOnlyWebLinksAndAreAlwaysHandled) {
    std::vector<std::string> launched;
    // The launcher is shared by the whole process, so the previous one is kept to be put back.
    const ShellLauncher previous = setShellLauncher([&](const std::string& uri) { launched.push_back(uri); });
    WebViewHost host(owner, browser);
    host.open(&window, 0, 0, 100, 100);
    browser.completeEnvironment(true);
    auto controller = browser.completeController(true);
    // Each address below must be answered with true, but only the web and mail links reach the
    // launcher. The upper-case HTTP link shows that the scheme is compared without regard to case.
    auto& onNewWindow = controller->view.handlers.newWindowRequested;
    for (const char* uri : {"https://example.com/", "HTTP://example.com/", "mailto:a@b.c", "file:///etc/passwd",
                            "/usr/bin/xterm", "javascript:alert(1)", "velq://app/index.html"})
        EXPECT_TRUE(onNewWindow(uri)) << uri;
    // Restored while the captured list still exists, since the lambda refers to it. The checks
    // above are EXPECTs, which let the test run on to this line after a failure.
    setShellLauncher(previous);
    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/", "HTTP://example.com/", "mailto:a@b.c"}));
}

TEST_F(WebViewHostTest, CloseWhileTheEnvironmentIsBeingMadeDiscardsIt) {
    WebViewHost host(owner, browser);
    host.open(&window, 0, 0, 1540, 968);
    host.close();
    // The queued callback still runs although the host has closed, and it must not go on to ask
    // for a controller.
    browser.completeEnvironment(true);
    EXPECT_TRUE(browser.controllerParents.empty());
    EXPECT_EQ(owner.ready, 0);

    // Reopening starts again with a fresh environment, and only its completion counts.
    host.open(&window, 0, 0, 1540, 968);
    host.open(&window, 0, 0, 1540, 968);  // a reopen drops the first attempt too
    ASSERT_EQ(browser.environmentRequests.size(), 3u);
    // The queue is first in, first out, so this releases the second attempt, already replaced by
    // the third. The next release belongs to the attempt that counts.
    browser.completeEnvironment(true);
    EXPECT_TRUE(browser.controllerParents.empty());
    browser.completeEnvironment(true);
    ASSERT_EQ(browser.controllerParents.size(), 1u);
    browser.completeController(true);
    EXPECT_EQ(owner.ready, 1);
}

TEST_F(WebViewHostTest, AControllerThatArrivesAfterCloseIsClosedAtOnce) {
    WebViewHost host(owner, browser);
    host.open(&window, 0, 0, 1540, 968);
    browser.completeEnvironment(true);
    host.close();
    auto controller = browser.completeController(true);
    // The engine has already built the controller by now, so the host has to close it rather than
    // merely ignore it.
    EXPECT_TRUE(controller->closed);
    EXPECT_EQ(owner.ready, 0);
    EXPECT_FALSE(controller->visible.has_value());
}

TEST_F(WebViewHostTest, CompletionsAfterTheHostIsGoneTouchNothing) {
    // Under the address sanitizer a late completion that touched the host would fail here.
    {
        WebViewHost host(owner, browser);
        host.open(&window, 0, 0, 1540, 968);
    }
    // The first host dies while waiting for its environment, the second while waiting for its
    // controller, so both kinds of completion run without a host.
    browser.completeEnvironment(true);
    {
        WebViewHost host(owner, browser);
        host.open(&window, 0, 0, 1540, 968);
        browser.completeEnvironment(true);
    }
    auto controller = browser.completeController(true);
    // Closing the late controller must work without the host, from what the completion itself
    // still holds.
    EXPECT_TRUE(controller->closed);
    EXPECT_EQ(owner.ready, 0);
}

TEST_F(WebViewHostTest, AFailedEnvironmentIsRetriedOnceWithTheTemporaryFolder) {
    WebViewHost host(owner, browser);
    host.open(&window, 0, 0, 1540, 968);
    browser.completeEnvironment(false);
    // The retry is requested from within the failed completion, so no further call to the host is
    // needed.
    ASSERT_EQ(browser.environmentRequests.size(), 2u);
    EXPECT_EQ(browser.environmentRequests[1].folder, tempFolder());
    EXPECT_NE(tempFolder().find("-WebView2-" + std::to_string(::getpid())), std::string::npos);

    browser.completeEnvironment(true);
    browser.completeController(true);
    EXPECT_EQ(owner.ready, 1);
}

TEST_F(WebViewHostTest, ASecondFailureOrAFailedControllerLeavesTheWindowEmptyUntilReopened) {
    WebViewHost host(owner, browser);
    host.open(&window, 0, 0, 1540, 968);
    browser.completeEnvironment(false);
    browser.completeEnvironment(false);
    EXPECT_EQ(browser.environmentRequests.size(), 2u);  // no third attempt
    EXPECT_TRUE(browser.pendingEnvironments.empty());
    EXPECT_EQ(owner.ready, 0);
    host.loadFile("/res/web/index.html");  // nothing to load into: ignored

    host.open(&window, 0, 0, 1540, 968);
    ASSERT_EQ(browser.environmentRequests.size(), 3u);
    // Reopening starts from the local data folder again and does not remember the earlier
    // fallback.
    EXPECT_EQ(browser.environmentRequests[2].folder, localFolder());
    browser.completeEnvironment(true);
    browser.completeController(false);
    EXPECT_EQ(owner.ready, 0);
    // Unlike a failed environment, a failed controller starts no retry, so both queues are empty.
    EXPECT_TRUE(browser.pendingEnvironments.empty());
    EXPECT_TRUE(browser.pendingControllers.empty());

    host.open(&window, 0, 0, 1540, 968);
    browser.completeEnvironment(true);
    browser.completeController(true);
    EXPECT_EQ(owner.ready, 1);
}

TEST_F(WebViewHostTest, BoundsSetBeforeTheControllerAreStoredAndAppliedOnArrival) {
    WebViewHost host(owner, browser);
    browser.scale = 2.0f;
    host.open(&window, 0, 0, 1540, 968);
    host.setBounds(0, 0, 800, 600, 1.0);
    // At scale 2.0 the size 800 by 600 becomes 1600 by 1200, plus one pixel at each far edge.
    EXPECT_EQ(host.bounds(), (BrowserBounds{0, 0, 1601, 1201}));
    browser.completeEnvironment(true);
    host.setBounds(0, 0, 1000, 700, 1.0);
    auto controller = browser.completeController(true);
    // The sizes set while waiting replaced one another, so the controller sees only the last: 1000
    // by 700 gives 2001 by 1401. It arrives through the call without a zoom.
    ASSERT_EQ(controller->boundsSet.size(), 1u);
    EXPECT_EQ(controller->boundsSet[0], (BrowserBounds{0, 0, 2001, 1401}));
    EXPECT_TRUE(controller->zooms.empty());

    // With a controller, bounds and zoom go together.
    host.setBounds(0, 0, 1540, 968, 1.0);
    ASSERT_EQ(controller->boundsSet.size(), 2u);
    EXPECT_EQ(controller->boundsSet[1], (BrowserBounds{0, 0, 3081, 1937}));
    EXPECT_EQ(controller->zooms, std::vector<double>{1.0});
}

}  // namespace
}  // namespace velquorin
