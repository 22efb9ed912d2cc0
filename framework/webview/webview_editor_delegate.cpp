/*
 * Ties the life of the editor window to a web view and carries values both ways. Opening creates
 * the view, readiness runs the plug-in's init function, and a finished page load pushes the
 * parameters as script before uiOpened(). Page messages travel from messageFromWebView() through
 * the virtual onWebMessage() to handleFrameworkMessage(), which checks the fields it uses before
 * calling parameter or MIDI functions.
 */
#include "framework/webview/webview_editor_delegate.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace iplug {

namespace {

using nlohmann::json;

// An integer member within [lo, hi]; numbers with a fraction or outside the range are refused.
bool intMember(const json& object, const char* key, int64_t lo, int64_t hi, int64_t& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return false;
    const double v = it->get<double>();
    // The range test is written so that NaN fails it, and it comes before the cast because
    // converting a double outside int64_t is undefined. 3.0 passes as 3; 3.5 is refused.
    if (!(v >= double(lo) && v <= double(hi)) || std::floor(v) != v) return false;
    out = static_cast<int64_t>(v);
    return true;
}

bool numberMember(const json& object, const char* key, double& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return false;
    // out is written before the finiteness test, so use it only when the result is true.
    out = it->get<double>();
    return std::isfinite(out);
}

void appendNumber(std::string& text, double value) {
    char buffer[32];
    // to_chars ignores the locale: a decimal comma would turn one script argument into two. The
    // shortest form of a double fits well within 32 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

}  // namespace

WebViewEditorDelegate::WebViewEditorDelegate(const Config& config, EAPI api) : IPlugAPIBase(config, api) {}

// The web view's own destructor ends the control; the plug-in's hooks are gone by then.
WebViewEditorDelegate::~WebViewEditorDelegate() = default;

void* WebViewEditorDelegate::openWindow(void* parent) {
    // Closing first gives the earlier session its uiClosed() before a new one starts.
    if (windowOpen_) closeWindow();
    windowOpen_ = true;
    return openWebView(parent, 0, 0, editorWidth(), editorHeight());
}

void WebViewEditorDelegate::closeWindow() {
    const bool wasOpen = windowOpen_;
    // Cleared before the view goes, so editorOpen() is already false during closeWebView(). A
    // repeated close does not run uiClosed() again.
    windowOpen_ = false;
    closeWebView();
    // The page is gone: the plug-in stops feeding it.
    if (wasOpen) uiClosed();
}

void WebViewEditorDelegate::onParentWindowResize(int32_t width, int32_t height) {
    setWebViewBounds(0, 0, width, height, 1.0);
}

void WebViewEditorDelegate::onWebMessage(const std::string& json) { handleFrameworkMessage(json); }

void WebViewEditorDelegate::webViewDidBecomeReady() {
    if (editorInit_) editorInit_();
}

void WebViewEditorDelegate::webContentDidLoad() {
    // The framework's parameter list first; the page may not define SPVFD.
    std::string script = "if(typeof SPVFD==='function'){";
    // Parameters at 0.5 and 1 add SPVFD(0,0.5);SPVFD(1,1); inside the one guarded block.
    for (int32_t i = 0; i < nParams(); ++i) {
        script += "SPVFD(";
        script += std::to_string(i);
        script += ',';
        appendNumber(script, getParam(i)->getNormalized());
        script += ");";
    }
    script += '}';
    evaluateJavaScript(script);
    uiOpened();
}

void WebViewEditorDelegate::messageFromWebView(const std::string& json) { onWebMessage(json); }

bool WebViewEditorDelegate::handleFrameworkMessage(const std::string& text) {
    // With exceptions turned off, malformed text comes back as a discarded value.
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return false;
    const auto kindIt = message.find("msg");
    if (kindIt == message.end() || !kindIt->is_string()) return false;
    const std::string& kind = kindIt->get_ref<const std::string&>();

    int64_t index = 0;
    if (kind == "SPVFUI") {
        double value = 0.0;
        // Without parameters the upper bound is -1, so every index is refused.
        if (!intMember(message, "paramIdx", 0, nParams() - 1, index) || !numberMember(message, "value", value))
            return false;
        setParameterValueFromUI(static_cast<int32_t>(index), value);
        return true;
    }
    if (kind == "BPCFUI" || kind == "EPCFUI") {
        if (!intMember(message, "paramIdx", 0, nParams() - 1, index)) return false;
        if (kind == "BPCFUI")
            beginInformHostOfParamChangeFromUI(static_cast<int32_t>(index));
        else
            endInformHostOfParamChangeFromUI(static_cast<int32_t>(index));
        return true;
    }
    if (kind == "SMMFUI") {
        int64_t status = 0;
        int64_t data1 = 0;
        int64_t data2 = 0;
        // These ranges keep system messages (0xF0 and up) out and make the uint8_t casts below
        // lossless.
        if (!intMember(message, "statusByte", 0x80, 0xEF, status) ||
            !intMember(message, "dataByte1", 0, 127, data1) || !intMember(message, "dataByte2", 0, 127, data2))
            return false;
        sendMidiMsgFromUI(IMidiMsg{0, uint8_t(status), uint8_t(data1), uint8_t(data2)});
        return true;
    }
    return kind == "SAMFUI" || kind == "SKPFUI";
}

}  // namespace iplug
