// The web view host on the real WebKitGTK engine: the editor page of the test resources
// loads in a GTK window and one request makes the round trip page -> Instance -> page.
// Needs a display (run under xvfb-run); without one the browser case skips.

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/params/param_index.h"
#include "framework/webview/webkitgtk_runtime.h"
#include "plugin/velquorin.h"
#include "plugin/web_view_host.h"

namespace velquorin {
namespace {

namespace fs = std::filesystem;

TEST(LocalPageFile, ServesOnlyRegularFilesInsideThePageFolder) {
    std::string pattern = (fs::temp_directory_path() / "velq-pages-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = fs::canonical(pattern);
    const fs::path root = base / "web";
    fs::create_directories(root / "img");
    fs::create_directories(base / "outside");
    std::ofstream(root / "index.html") << "<p>";
    std::ofstream(root / "img" / "a b.png") << "x";
    std::ofstream(base / "secret.txt") << "no";
    std::ofstream(base / "outside" / "x.txt") << "no";
    fs::create_symlink(base / "secret.txt", root / "leak.txt");
    fs::create_directory_symlink(base / "outside", root / "out");
    fs::create_symlink(root / "index.html", root / "alias.html");

    const std::string r = root.string();
    struct Case {
        const char* path;
        std::string expected;
    };
    const Case cases[] = {
        {"/index.html", r + "/index.html"},
        {"/img/a%20b.png", r + "/img/a b.png"},
        {"/img/../index.html", r + "/index.html"},
        {"/alias.html", r + "/index.html"},  // a link that stays inside is fine
        {"/../secret.txt", ""},
        {"/%2e%2e/secret.txt", ""},
        {"/img/%2E%2E/%2E%2E/secret.txt", ""},
        {"/leak.txt", ""},
        {"/out/x.txt", ""},
        {"/img", ""},
        {"/", ""},
        {"/missing.html", ""},
        {"/index.html%00.png", ""},
        {"/index.html%", ""},
        {"/index.html%4", ""},
        {"/%zz", ""},
        {"/..%5csecret.txt", ""},
        {"index.html", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(iplug::localPageFile(r, c.path), c.expected) << c.path;
    EXPECT_EQ(iplug::localPageFile("", "/index.html"), "");
    std::error_code ec;
    fs::remove_all(base, ec);
}

// Passes everything to the framework's web view and keeps the page's messages for the test.
struct RecordingClient : iplug::WebViewRuntime::Client {
    iplug::WebViewRuntime::Client& real;
    std::vector<nlohmann::json> messages;
    explicit RecordingClient(iplug::WebViewRuntime::Client& c) : real(c) {}
    void onWebViewReady() override { real.onWebViewReady(); }
    void onWebContentLoaded() override { real.onWebContentLoaded(); }
    void onMessageFromWebView(const std::string& json) override {
        messages.push_back(nlohmann::json::parse(json, nullptr, false));
        real.onMessageFromWebView(json);
    }
};

// Runs the main loop until done() holds or the time is up.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
}

bool hasTest(const std::vector<nlohmann::json>& messages, const std::function<bool(const nlohmann::json&)>& match) {
    for (const auto& m : messages)
        if (m.is_object() && m.value("msg", "") == "TEST" && match(m)) return true;
    return false;
}

bool hasMessage(const std::vector<nlohmann::json>& messages, const std::string& kind) {
    for (const auto& m : messages)
        if (m.is_object() && m.value("msg", "") == kind) return true;
    return false;
}

// A standalone plug-in whose web view runs on WebKitGTK in a window of its own, with local
// application data and the temporary folder in a fresh folder.
class WebViewBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        for (const char* name : {"XDG_DATA_HOME", "TMPDIR"}) {
            const char* value = std::getenv(name);
            savedEnv_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::string pattern = (fs::temp_directory_path() / "velq-browser-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "tmp");
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        iplug::setWebViewRuntimeFactory([this](iplug::WebViewRuntime::Client& client) {
            recorder_ = std::make_unique<RecordingClient>(client);
            return std::unique_ptr<iplug::WebViewRuntime>(std::make_unique<WebViewHost>(*recorder_, engine_));
        });
        plug_ = std::make_unique<VelquorinApp>();
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        area_ = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window_), area_);
        gtk_window_set_default_size(GTK_WINDOW(window_), 770, 484);
        gtk_widget_show_all(window_);
    }
    void TearDown() override {
        plug_.reset();
        if (window_) gtk_widget_destroy(window_);
        iplug::setWebViewRuntimeFactory(nullptr);
        recorder_.reset();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
        for (const auto& [name, value] : savedEnv_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // Opens the editor and waits until the page has loaded and said so.
    void openAndWaitForThePage() {
        plug_->openWindow(area_);
        ASSERT_TRUE(recorder_);
        ASSERT_TRUE(runUntil([&] { return plug_->instance.uiConnected; })) << "the page did not load";
        ASSERT_TRUE(runUntil([&] {
            return hasTest(recorder_->messages,
                           [](const nlohmann::json& m) { return m.value("kind", "") == "loaded"; });
        }));
    }
    size_t viewsInTheWindow() const {
        GList* children = gtk_container_get_children(GTK_CONTAINER(area_));
        const size_t n = g_list_length(children);
        g_list_free(children);
        return n;
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
    iplug::WebKitGtkRuntime engine_;
    std::unique_ptr<RecordingClient> recorder_;
    std::unique_ptr<VelquorinApp> plug_;
    GtkWidget* window_ = nullptr;
    GtkWidget* area_ = nullptr;
};

TEST_F(WebViewBrowser, TheEditorPageLoadsAndARequestMakesTheRoundTrip) {
    openAndWaitForThePage();
    EXPECT_EQ(viewsInTheWindow(), 1u);
    EXPECT_TRUE(fs::is_directory(root_ / "data" / "iPlug2" / "WebView2" / "web_view_browser_tests"));

    // A request from the page reaches the Instance and its reply the page.
    plug_->evaluateJavaScript("velqTest.request('setParam', ['spread', 0.4]);");
    const bool replied = runUntil([&] {
        return hasTest(recorder_->messages, [](const nlohmann::json& m) {
            return m.value("kind", "") == "reply" && m.value("id", 0) == 1;
        });
    });
    EXPECT_TRUE(replied) << "no reply reached the page";
    EXPECT_EQ(plug_->getParam(param::spread)->value(), 20.0);

    plug_->closeWindow();
    EXPECT_EQ(viewsInTheWindow(), 0u);  // the view leaves the window with the editor
}

TEST_F(WebViewBrowser, KeyPressesAreForwardedOutsideTextFields) {
    openAndWaitForThePage();
    // A key typed into a text field stays there; the marker after it shows the page's
    // messages up to that point have all arrived.
    plug_->evaluateJavaScript(
        "var f = document.createElement('input'); document.body.appendChild(f); f.focus();"
        "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'a', keyCode: 65}));"
        "velqTest.post({msg: 'TEST', kind: 'marker'});");
    ASSERT_TRUE(runUntil([&] {
        return hasTest(recorder_->messages, [](const nlohmann::json& m) { return m.value("kind", "") == "marker"; });
    }));
    EXPECT_FALSE(hasMessage(recorder_->messages, "SKPFUI"));

    plug_->evaluateJavaScript(
        "f.blur(); document.dispatchEvent(new KeyboardEvent('keydown', {key: 'a', keyCode: 65}));"
        "document.dispatchEvent(new KeyboardEvent('keyup', {key: 'a', keyCode: 65}));");
    std::vector<nlohmann::json> keys;
    ASSERT_TRUE(runUntil([&] {
        keys.clear();
        for (const auto& m : recorder_->messages)
            if (m.value("msg", "") == "SKPFUI") keys.push_back(m);
        return keys.size() >= 2;
    }));
    ASSERT_EQ(keys.size(), 2u);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].value("keyCode", 0), 65);
        EXPECT_EQ(keys[i].value("utf8", ""), "a");
        EXPECT_EQ(keys[i].value("isUp", i == 0), i == 1);  // down, then up
    }
}

TEST_F(WebViewBrowser, AnUnusableDataFolderFallsBackToTheTemporaryOne) {
    // Local application data under a regular file: its folder can never be made.
    std::ofstream(root_ / "data" / "file") << "x";
    setenv("XDG_DATA_HOME", (root_ / "data" / "file").c_str(), 1);
    openAndWaitForThePage();
    EXPECT_TRUE(fs::is_directory(root_ / "tmp" / ("web_view_browser_tests-WebView2-" + std::to_string(::getpid()))));
}

TEST_F(WebViewBrowser, AnEditorClosedAsSoonAsOpenedLeavesNoViewAndOpensAgain) {
    plug_->openWindow(area_);
    plug_->closeWindow();
    // The first attempt's completions come to nothing: only the second view appears.
    plug_->openWindow(area_);
    ASSERT_TRUE(runUntil([&] { return plug_->instance.uiConnected; }));
    EXPECT_EQ(viewsInTheWindow(), 1u);
    plug_->closeWindow();
    EXPECT_EQ(viewsInTheWindow(), 0u);
    openAndWaitForThePage();
    EXPECT_EQ(viewsInTheWindow(), 1u);
}

TEST_F(WebViewBrowser, AWindowGoneBeforeTheViewArrivesLeavesTheEditorEmpty) {
    plug_->openWindow(area_);
    gtk_widget_destroy(area_);
    area_ = nullptr;
    // Both creation steps run from the main loop; run it until nothing is left to do.
    for (int turn = 0; turn < 100 && g_main_context_pending(nullptr); ++turn)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(plug_->instance.uiConnected);

    plug_->closeWindow();
    area_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), area_);
    gtk_widget_show(area_);
    openAndWaitForThePage();
}

}  // namespace
}  // namespace velquorin
