/*
 * Forwards web view calls to a runtime made by the process-wide factory. One ready flag gates the
 * traffic: opening and closing clear it, and the runtime's ready callback sets it. Page loads,
 * scripts and page events are dropped while it is clear.
 */
#include "framework/webview/iwebview.h"

#include <utility>

namespace iplug {

namespace {
WebViewRuntimeFactory& factorySlot() {
    // Built on first use, so a factory can be installed even during another source file's static
    // initialisation.
    static WebViewRuntimeFactory factory;
    return factory;
}
}  // namespace

void setWebViewRuntimeFactory(WebViewRuntimeFactory factory) { factorySlot() = std::move(factory); }
const WebViewRuntimeFactory& webViewRuntimeFactory() { return factorySlot(); }

IWebView::IWebView() {
    // The factory is read once, here; one installed later does not reach this object, whose
    // runtime_ then stays null.
    if (const auto& factory = webViewRuntimeFactory()) runtime_ = factory(*this);
}

IWebView::~IWebView() {
    if (runtime_) runtime_->close();
}

void* IWebView::openWebView(void* parent, int x, int y, int width, int height) {
    ready_ = false;
    if (runtime_) runtime_->open(parent, x, y, width, height);
    return parent;
}

void IWebView::closeWebView() {
    ready_ = false;
    if (runtime_) runtime_->close();
}

void IWebView::setWebViewBounds(int x, int y, int width, int height, double zoom) {
    if (runtime_) runtime_->setBounds(x, y, width, height, zoom);
}

void IWebView::loadFile(const std::string& path) {
    if (runtime_ && ready_) runtime_->loadFile(path);
}

void IWebView::evaluateJavaScript(const std::string& script) {
    if (runtime_ && ready_) runtime_->evaluateScript(script);
}

void IWebView::onWebViewReady() {
    ready_ = true;
    webViewDidBecomeReady();
}

void IWebView::onWebContentLoaded() {
    if (ready_) webContentDidLoad();
}

void IWebView::onMessageFromWebView(const std::string& json) {
    if (ready_) messageFromWebView(json);
}

void IWebView::webViewDidBecomeReady() {}
void IWebView::webContentDidLoad() {}
void IWebView::messageFromWebView(const std::string& /*json*/) {}

}  // namespace iplug
