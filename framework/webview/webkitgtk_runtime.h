#pragma once
// The browser engine on WebKitGTK: one web context per data folder (shared by every web view
// of the process that uses that folder), a view placed in a GTK container, pages served from
// their own folder under a fixed local host, and window.chrome.webview.postMessage delivered
// as JSON text. Completions arrive from the GLib main loop. UI thread only.

#include <string>

#include "framework/webview/browser_runtime.h"

namespace iplug {

class WebKitGtkRuntime : public BrowserRuntime {
public:
    // Pages are served as kPageScheme "://" kPageHost "/" + the path inside their folder.
    static constexpr const char* kPageScheme = "iplug";
    static constexpr const char* kPageHost = "app";

    // window is a GtkWidget (a GtkFixed gets the view at the bounds' position; any other
    // container just holds it). An environment fails when its data folder cannot be made
    // or written.
    void createEnvironment(const std::string& dataFolder, const BrowserEnvironmentOptions& options,
                           EnvironmentDone done) override;
    // The widget's scale factor; 1 for no widget.
    float windowDpiScale(void* window) const override;
};

// The file a page request for uriPath (the URI's path, still percent-encoded) reaches inside
// root (an absolute, canonical folder): "" for anything that is not a regular file inside it
// (climbing out, links leading out, bad escapes, folders).
std::string localPageFile(const std::string& root, const std::string& uriPath);

}  // namespace iplug
