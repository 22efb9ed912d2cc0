#pragma once
// The browser engine under the web view host, in the two asynchronous steps the host drives:
// an environment bound to a data folder, then a controller placed in a parent window, which
// holds the page. Every completion arrives later on the UI thread's main loop, never inside
// the call that asked for it. Programs use the WebKitGTK engine; tests use a scripted one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace iplug {

// A rectangle in physical pixels of the parent window.
struct BrowserBounds {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const BrowserBounds&) const = default;
};

struct BrowserEnvironmentOptions {
    std::string targetBrowserVersion = "131.0.2903.40";
    bool allowSingleSignOnWithOSPrimaryAccount = false;
    bool exclusiveUserDataFolderAccess = false;
    bool customCrashReporting = false;
};

struct BrowserSettings {
    bool scriptsEnabled = true;
    bool webMessagesEnabled = true;
    bool defaultScriptDialogsEnabled = true;
    bool defaultContextMenusEnabled = false;
    bool devToolsEnabled = false;
};

// What the page reports. Each handler may be empty.
struct BrowserPageHandlers {
    // A message the page posted, as JSON text (UTF-8).
    std::function<void(const std::string& json)> messageReceived;
    // A navigation is about to start; true cancels it.
    std::function<bool(const std::string& uri)> navigationStarting;
    // A navigation ended, successfully or not.
    std::function<void(bool succeeded)> navigationCompleted;
    // The page asked for a new window on uri; true marks the request handled.
    std::function<bool(const std::string& uri)> newWindowRequested;
    // The page started a download; true cancels it.
    std::function<bool(const std::string& uri)> downloadStarting;
};

class BrowserWebView {
public:
    virtual ~BrowserWebView() = default;
    virtual void applySettings(const BrowserSettings& settings) = 0;
    // Runs at the start of every document the view creates, in the order added.
    virtual void addScriptOnDocumentCreated(const std::string& script) = 0;
    virtual void setPageHandlers(BrowserPageHandlers handlers) = 0;
    virtual void setTransparentBackground() = 0;
    // Serves the file's folder under the engine's local host and navigates to the file.
    virtual void navigateToLocalFile(const std::string& path) = 0;
    // Runs script without waiting and without a result; scripts run in call order.
    virtual void executeScript(const std::string& script) = 0;
};

class BrowserController {
public:
    virtual ~BrowserController() = default;
    // Removes the view from its window; the controller does nothing afterwards.
    virtual void close() = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void setBounds(const BrowserBounds& bounds) = 0;
    virtual void setBoundsAndZoom(const BrowserBounds& bounds, double zoom) = 0;
    // The page of this controller; null once closed.
    virtual BrowserWebView* webView() = 0;
};

class BrowserEnvironment {
public:
    using ControllerDone = std::function<void(bool succeeded, std::shared_ptr<BrowserController>)>;
    virtual ~BrowserEnvironment() = default;
    virtual void createController(void* parentWindow, ControllerDone done) = 0;
};

class BrowserRuntime {
public:
    using EnvironmentDone = std::function<void(bool succeeded, std::shared_ptr<BrowserEnvironment>)>;
    virtual ~BrowserRuntime() = default;
    virtual void createEnvironment(const std::string& dataFolder, const BrowserEnvironmentOptions& options,
                                   EnvironmentDone done) = 0;
    // The scale from logical to physical pixels of the window: exactly 1 where the window
    // has none.
    virtual float windowDpiScale(void* window) const = 0;
};

}  // namespace iplug
