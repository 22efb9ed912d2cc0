/*
 * Turns each runtime call into an entry of one ordered log, with the fields a call doesn't use
 * left empty, null or zero. Completions reach the client only between open and close, and are
 * otherwise dropped without a log entry.
 */
#include "tests/framework/support/fake_webview_runtime.h"

#include <memory>

namespace iplug::test {

void FakeWebViewRuntime::open(void* parent, int x, int y, int width, int height) {
    open_ = true;
    calls_.push_back(Call{"open", "", parent, x, y, width, height, 0.0});
}

void FakeWebViewRuntime::close() {
    open_ = false;
    calls_.push_back(Call{"close", "", nullptr, 0, 0, 0, 0, 0.0});
}

void FakeWebViewRuntime::setBounds(int x, int y, int width, int height, double zoom) {
    calls_.push_back(Call{"setBounds", "", nullptr, x, y, width, height, zoom});
}

void FakeWebViewRuntime::loadFile(const std::string& path) {
    calls_.push_back(Call{"loadFile", path, nullptr, 0, 0, 0, 0, 0.0});
}

void FakeWebViewRuntime::evaluateScript(const std::string& script) {
    calls_.push_back(Call{"evaluateScript", script, nullptr, 0, 0, 0, 0, 0.0});
}

void FakeWebViewRuntime::deliverReady() {
    if (open_) client_.onWebViewReady();
}

void FakeWebViewRuntime::deliverPageLoaded() {
    if (open_) client_.onWebContentLoaded();
}

void FakeWebViewRuntime::postMessage(const std::string& json) {
    if (open_) client_.onMessageFromWebView(json);
}

std::vector<std::string> FakeWebViewRuntime::scripts() const {
    std::vector<std::string> out;
    for (const Call& c : calls_)
        if (c.name == "evaluateScript") out.push_back(c.text);
    return out;
}

std::vector<std::string> FakeWebViewRuntime::callNames() const {
    std::vector<std::string> out;
    for (const Call& c : calls_) out.push_back(c.name);
    return out;
}

FakeWebViewRuntime::Install::Install() {
    // The factory captures this object's address, so the object must stay in place while
    // installed; copying it is deleted for that reason.
    setWebViewRuntimeFactory([this](WebViewRuntime::Client& client) {
        auto runtime = std::make_unique<FakeWebViewRuntime>(client);
        // The plain pointer is noted before ownership moves to the caller, and dangles once the
        // web view destroys its runtime.
        runtimes_.push_back(runtime.get());
        return std::unique_ptr<WebViewRuntime>(std::move(runtime));
    });
}

// Without this, a web view made later would call a factory that refers to a destroyed object.
FakeWebViewRuntime::Install::~Install() { setWebViewRuntimeFactory(nullptr); }

}  // namespace iplug::test
