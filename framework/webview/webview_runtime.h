#pragma once
// The browser control behind the framework's web view, reduced to the five calls the web
// view makes on it. A runtime reports back through its Client: ready once the control
// exists (asynchronously, after open), the page loaded, and each message the page posted.
// Programs install a runtime factory for the real browser; tests install a scripted fake.

#include <functional>
#include <memory>
#include <string>

namespace iplug {

class WebViewRuntime {
public:
    class Client {
    public:
        virtual ~Client() = default;
        virtual void onWebViewReady() = 0;
        virtual void onWebContentLoaded() = 0;
        // The posted message as JSON text (UTF-8).
        virtual void onMessageFromWebView(const std::string& json) = 0;
    };

    virtual ~WebViewRuntime() = default;
    // Creates the control inside parent at this rectangle (logical pixels).
    virtual void open(void* parent, int x, int y, int width, int height) = 0;
    // Ends the control; completions still pending for it are dropped.
    virtual void close() = 0;
    virtual void setBounds(int x, int y, int width, int height, double zoom) = 0;
    // Serves the file's folder and navigates to the file.
    virtual void loadFile(const std::string& path) = 0;
    // Runs the script in the page, without waiting and without a result; scripts run in
    // call order.
    virtual void evaluateScript(const std::string& script) = 0;
};

using WebViewRuntimeFactory = std::function<std::unique_ptr<WebViewRuntime>(WebViewRuntime::Client&)>;

// The factory each new web view takes its runtime from (empty: no browser, the editor stays
// without a page). UI thread only.
void setWebViewRuntimeFactory(WebViewRuntimeFactory factory);
const WebViewRuntimeFactory& webViewRuntimeFactory();

}  // namespace iplug
