// The web view host on the real WebKitGTK engine: the editor page of the test resources
// loads in a GTK window and one request makes the round trip page -> Instance -> page.
// Needs a display (run under xvfb-run); without one the browser case skips.

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/param_index.h"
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

TEST(WebViewBrowser, TheEditorPageLoadsAndARequestMakesTheRoundTrip) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";

    // Local application data in a fresh folder, so the browser's files go nowhere else.
    std::string pattern = (fs::temp_directory_path() / "velq-browser-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);

    iplug::WebKitGtkRuntime engine;
    std::unique_ptr<RecordingClient> recorder;
    iplug::setWebViewRuntimeFactory([&](iplug::WebViewRuntime::Client& client) {
        recorder = std::make_unique<RecordingClient>(client);
        return std::unique_ptr<iplug::WebViewRuntime>(std::make_unique<WebViewHost>(*recorder, engine));
    });

    {
        auto plug = std::make_unique<VelquorinApp>();
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* area = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window), area);
        gtk_window_set_default_size(GTK_WINDOW(window), 770, 484);
        gtk_widget_show_all(window);

        plug->openWindow(area);
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(runUntil([&] { return plug->instance.uiConnected; })) << "the page did not load";
        ASSERT_TRUE(runUntil([&] {
            return hasTest(recorder->messages, [](const nlohmann::json& m) { return m.value("kind", "") == "loaded"; });
        }));

        // A request from the page reaches the Instance and its reply the page.
        plug->evaluateJavaScript("velqTest.request('setParam', ['spread', 0.4]);");
        const bool replied = runUntil([&] {
            return hasTest(recorder->messages, [](const nlohmann::json& m) {
                return m.value("kind", "") == "reply" && m.value("id", 0) == 1;
            });
        });
        EXPECT_TRUE(replied) << "no reply reached the page";
        EXPECT_EQ(plug->getParam(param::spread)->value(), 20.0);

        plug->closeWindow();
        // The view leaves the window with the editor.
        GList* children = gtk_container_get_children(GTK_CONTAINER(area));
        EXPECT_EQ(children, nullptr);
        g_list_free(children);
        gtk_widget_destroy(window);
    }
    iplug::setWebViewRuntimeFactory(nullptr);
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

}  // namespace
}  // namespace velquorin
