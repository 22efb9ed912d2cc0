#pragma once
// The editor of a plug-in as a web page: opens and closes the framework's web view with the
// editor window, runs the plug-in's editor-initialisation function once the control is ready,
// hands each page message to the plug-in's page-message hook, and handles the framework's
// own message kinds. When the page has loaded it sends the framework's parameter list to the
// page and runs the UI-opened hook; closing the editor runs the UI-closed hook.

#include <functional>
#include <string>

#include "framework/core/plugin_base.h"
#include "framework/webview/iwebview.h"

namespace iplug {

class WebViewEditorDelegate : public IPlugAPIBase, public IWebView {
public:
    using EditorInitFunc = std::function<void()>;

    WebViewEditorDelegate(const Config& config, EAPI api);
    ~WebViewEditorDelegate() override;

    void* openWindow(void* parent) override;
    void closeWindow() override;
    void onParentWindowResize(int32_t width, int32_t height) override;
    bool editorOpen() const { return windowOpen_; }

    // Run once the web view is ready; typically loads the page.
    void setEditorInitFunc(EditorInitFunc func) { editorInit_ = std::move(func); }

    // A message the page posted (JSON text). The default hands it to the framework's handler.
    virtual void onWebMessage(const std::string& json);

protected:
    // The framework's own kinds: "SPVFUI" {paramIdx, value}: a normalized value from the
    // editor; "BPCFUI" / "EPCFUI" {paramIdx}: begin and end of a change; "SMMFUI"
    // {statusByte, dataByte1, dataByte2}: MIDI played in the editor; "SAMFUI" (arbitrary
    // message) and "SKPFUI" (key press) have no use here and are taken without effect.
    // False for anything else (not JSON, no object, another kind, bad fields).
    bool handleFrameworkMessage(const std::string& json);

    void webViewDidBecomeReady() override;
    void webContentDidLoad() override;
    void messageFromWebView(const std::string& json) override;

private:
    EditorInitFunc editorInit_;
    bool windowOpen_ = false;
};

}  // namespace iplug
