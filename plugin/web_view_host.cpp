#include "plugin/web_view_host.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/known_folders.h"
#include "platform/resources_folder.h"
#include "platform/shell_open.h"

namespace velquorin {

namespace {

// Every document gets a sender for the framework's messages and two key listeners.
constexpr const char* kSendMessageScript = "function IPlugSendMsg(m) { window.chrome.webview.postMessage(m); }";

// Forwards one kind of key event as the framework's key message, unless a text field has
// the focus.
std::string keyListenerScript(const char* eventName, bool isUp) {
    return std::string(R"JS(
document.addEventListener(")JS") +
           eventName + R"JS(", function (ev) {
  var e = document.activeElement;
  var tag = e ? (e.tagName || "").toLowerCase() : "";
  if (tag === "input" || tag === "textarea" || (e && e.isContentEditable === true)) return;
  IPlugSendMsg({ msg: "SKPFUI", keyCode: ev.keyCode, utf8: ev.key, S: ev.shiftKey, C: ev.ctrlKey,
                 A: ev.altKey, isUp: )JS" +
           (isUp ? "true" : "false") + R"JS( });
});
)JS";
}

int32_t toInt32(float v) {
    // Out-of-range sizes would make the conversion undefined; clamp them instead.
    constexpr float lo = static_cast<float>(std::numeric_limits<int32_t>::min());
    constexpr float hi = 2147483520.0f;  // the largest float below 2^31
    if (!(v >= lo)) return v != v ? 0 : std::numeric_limits<int32_t>::min();
    if (v > hi) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// Only links a browser should open leave the editor; anything else (files, programs,
// other schemes) is dropped.
bool isOpenableLink(const std::string& uri) {
    for (const char* prefix : {"https://", "http://", "mailto:"}) {
        const std::string p(prefix);
        if (uri.size() > p.size()) {
            bool same = true;
            for (size_t i = 0; i < p.size() && same; ++i)
                same = static_cast<char>(std::tolower(static_cast<unsigned char>(uri[i]))) == p[i];
            if (same) return true;
        }
    }
    return false;
}

}  // namespace

iplug::BrowserBounds scaledWebViewRect(float s, int x, int y, int width, int height) {
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    iplug::BrowserBounds r;
    r.left = toInt32(std::ceil(s * fx));
    r.top = toInt32(std::ceil(s * fy));
    r.right = toInt32(std::ceil(static_cast<float>(static_cast<int64_t>(x) + width) * s) + 1.0f);
    r.bottom = toInt32(std::ceil(static_cast<float>(static_cast<int64_t>(y) + height) * s) + 1.0f);
    return r;
}

std::string webViewDataFolderName(const std::string& moduleFile) {
    std::string name = moduleFile;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name.empty() ? std::string("iPlug2") : name;
}

std::string webViewDataFolder(bool useTemp) {
    static const int anchor = 0;
    const std::string name = webViewDataFolderName(moduleFileOf(&anchor));
    if (!useTemp) {
        const std::string local = localAppDataFolder();
        if (!local.empty()) {
            std::string folder = local + "/iPlug2/WebView2/" + name;
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);  // the engine reports what follows
            return folder;
        }
    }
    // The temporary folder is shared with other users and its name is predictable: it is
    // used only when it is a real folder of this user's own.
    std::string folder = tempFilesFolder() + name + "-WebView2-" + std::to_string(::getpid());
    return createOwnedFolder(folder) ? folder : std::string();
}

WebViewHost::WebViewHost(iplug::WebViewRuntime::Client& owner, iplug::BrowserRuntime& browser, bool opaque)
    : owner_(owner), browser_(browser), opaque_(opaque) {}

WebViewHost::~WebViewHost() { close(); }

iplug::BrowserBounds WebViewHost::scaledRect(int x, int y, int width, int height) const {
    return scaledWebViewRect(browser_.windowDpiScale(parentWindow_), x, y, width, height);
}

void WebViewHost::open(void* parent, int x, int y, int width, int height) {
    close();
    parentWindow_ = parent;
    bounds_ = scaledRect(x, y, width, height);
    openToken_ = std::make_shared<int>(0);
    createEnvironment(webViewDataFolder(false), openToken_, false);
}

void WebViewHost::close() {
    // The token goes first, so every completion still pending sees it expired.
    openToken_.reset();
    if (controller_) {
        if (webView_) webView_->setPageHandlers({});
        controller_->close();
    }
    webView_ = nullptr;
    controller_.reset();
    environment_.reset();
}

void WebViewHost::setBounds(int x, int y, int width, int height, double zoom) {
    bounds_ = scaledRect(x, y, width, height);
    if (controller_) controller_->setBoundsAndZoom(bounds_, zoom);
}

void WebViewHost::loadFile(const std::string& path) {
    if (webView_) webView_->navigateToLocalFile(path);
}

void WebViewHost::evaluateScript(const std::string& script) {
    if (webView_) webView_->executeScript(script);
}

void WebViewHost::createEnvironment(const std::string& folder, std::weak_ptr<int> token, bool isRetry) {
    // The completion may come after this host is gone: it reads the token before it touches
    // the host.
    browser_.createEnvironment(
        folder, iplug::BrowserEnvironmentOptions{},
        [this, token, isRetry](bool succeeded, std::shared_ptr<iplug::BrowserEnvironment> environment) {
            if (token.expired()) return;
            onEnvironmentCreated(succeeded, std::move(environment), token, isRetry);
        });
}

void WebViewHost::onEnvironmentCreated(bool succeeded, std::shared_ptr<iplug::BrowserEnvironment> environment,
                                       std::weak_ptr<int> token, bool isRetry) {
    if (!succeeded || !environment) {
        // One retry with a per-process folder; after that the window stays empty.
        if (!isRetry) createEnvironment(webViewDataFolder(true), token, true);
        return;
    }
    environment_ = std::move(environment);
    environment_->createController(parentWindow_,
                                   [this, token](bool ok, std::shared_ptr<iplug::BrowserController> controller) {
                                       if (token.expired()) {
                                           // The editor closed or reopened meanwhile: the late view goes away at
                                           // once.
                                           if (controller) controller->close();
                                           return;
                                       }
                                       onControllerCreated(ok, std::move(controller));
                                   });
}

void WebViewHost::onControllerCreated(bool succeeded, std::shared_ptr<iplug::BrowserController> controller) {
    if (!succeeded || !controller) return;  // the window stays empty
    if (controller_) controller_->close();
    webView_ = nullptr;
    controller_ = std::move(controller);
    webView_ = controller_->webView();
    if (!webView_) return;

    controller_->setVisible(visible_);
    iplug::BrowserSettings settings;  // the editor has no developer tools
    webView_->applySettings(settings);
    webView_->addScriptOnDocumentCreated(kSendMessageScript);
    webView_->addScriptOnDocumentCreated(keyListenerScript("keydown", false));
    webView_->addScriptOnDocumentCreated(keyListenerScript("keyup", true));

    iplug::BrowserPageHandlers handlers;
    handlers.messageReceived = [this](const std::string& json) { owner_.onMessageFromWebView(json); };
    handlers.navigationStarting = [](const std::string&) { return false; };
    handlers.navigationCompleted = [this](bool ok) {
        if (ok) owner_.onWebContentLoaded();
    };
    handlers.newWindowRequested = [](const std::string& uri) {
        if (isOpenableLink(uri)) openWithShell(uri);
        return true;
    };
    handlers.downloadStarting = [](const std::string&) { return true; };
    webView_->setPageHandlers(std::move(handlers));

    if (!opaque_) webView_->setTransparentBackground();
    controller_->setBounds(bounds_);
    owner_.onWebViewReady();
}

}  // namespace velquorin
