#pragma once
// The framework's web view: one browser control per editor, reached through the runtime
// installed for the process. Scripts are dropped while no control exists.

#include <memory>
#include <string>

#include "framework/webview/webview_runtime.h"

namespace iplug {

class IWebView : public WebViewRuntime::Client {
public:
    IWebView();
    ~IWebView() override;
    IWebView(const IWebView&) = delete;
    IWebView& operator=(const IWebView&) = delete;

    void* openWebView(void* parent, int x, int y, int width, int height);
    void closeWebView();
    void setWebViewBounds(int x, int y, int width, int height, double zoom);
    void loadFile(const std::string& path);
    // Runs script in the page; nothing happens while no control exists.
    void evaluateJavaScript(const std::string& script);
    // The control exists (ready reported, not closed since).
    bool webViewReady() const { return ready_; }

    // Runtime callbacks: keep the web view's own state, then the hooks below.
    void onWebViewReady() final;
    void onWebContentLoaded() final;
    void onMessageFromWebView(const std::string& json) final;

protected:
    // The control exists and may load a page.
    virtual void webViewDidBecomeReady();
    // The page finished loading.
    virtual void webContentDidLoad();
    // The page posted a message (JSON text).
    virtual void messageFromWebView(const std::string& json);

private:
    std::unique_ptr<WebViewRuntime> runtime_;
    bool ready_ = false;
};

}  // namespace iplug
