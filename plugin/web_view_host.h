#pragma once
// The browser control of one framework web view: creates the engine's environment and
// controller in two asynchronous steps, lets a web view closed before it finished opening go
// away, retries once with a per-process temporary data folder, and leaves the editor window
// empty when the browser cannot be made. Everything runs on the UI thread.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/webview/browser_runtime.h"
#include "framework/webview/webview_runtime.h"

namespace velquorin {

class WebViewHost : public iplug::WebViewRuntime {
public:
    // owner receives ready, page-loaded and message callbacks; browser outlives the host.
    WebViewHost(iplug::WebViewRuntime::Client& owner, iplug::BrowserRuntime& browser, bool opaque = true);
    ~WebViewHost() override;
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    void open(void* parent, int x, int y, int width, int height) override;
    void close() override;
    void setBounds(int x, int y, int width, int height, double zoom) override;
    void loadFile(const std::string& path) override;
    void evaluateScript(const std::string& script) override;

    const iplug::BrowserBounds& bounds() const { return bounds_; }

private:
    void createEnvironment(const std::string& folder, std::weak_ptr<int> token, bool isRetry);
    void onEnvironmentCreated(bool succeeded, std::shared_ptr<iplug::BrowserEnvironment> environment,
                              std::weak_ptr<int> token, bool isRetry);
    void onControllerCreated(bool succeeded, std::shared_ptr<iplug::BrowserController> controller);
    iplug::BrowserBounds scaledRect(int x, int y, int width, int height) const;

    iplug::WebViewRuntime::Client& owner_;
    iplug::BrowserRuntime& browser_;
    bool opaque_;
    std::shared_ptr<int> openToken_;
    void* parentWindow_ = nullptr;
    std::shared_ptr<iplug::BrowserController> controller_;
    iplug::BrowserWebView* webView_ = nullptr;  // owned by controller_
    std::shared_ptr<iplug::BrowserEnvironment> environment_;
    bool visible_ = true;
    iplug::BrowserBounds bounds_;
};

// The rectangle of (x, y, width, height) logical pixels at this scale, in physical pixels;
// the right and bottom edges lie one pixel beyond the scaled size.
iplug::BrowserBounds scaledWebViewRect(float scale, int x, int y, int width, int height);

// The name of the browser data folder for a module file: its file name cut before the first
// ".", or "iPlug2" when nothing remains.
std::string webViewDataFolderName(const std::string& moduleFile);

// The browser data folder of the module holding this code, created when missing: under local
// application data, or with useTemp (or without local application data) a per-process folder
// in the temporary-files folder. "" when the temporary folder cannot be made this user's own.
std::string webViewDataFolder(bool useTemp);

}  // namespace velquorin
