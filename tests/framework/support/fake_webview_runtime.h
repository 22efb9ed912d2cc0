#pragma once
// A scripted browser runtime for tests: records every call the web view makes on it, and
// lets the test deliver the runtime's completions (ready, page loaded, page messages) when
// it chooses. Install it for a scope with FakeWebViewRuntime::Install; each web view made
// meanwhile gets its own runtime, reachable through Install::runtimes().

#include <string>
#include <vector>

#include "framework/webview/webview_runtime.h"

namespace iplug::test {

class FakeWebViewRuntime : public WebViewRuntime {
public:
    struct Call {
        std::string name;  // "open", "close", "setBounds", "loadFile", "evaluateScript"
        std::string text;  // loadFile path, script text
        void* parent = nullptr;
        int x = 0, y = 0, width = 0, height = 0;
        double zoom = 0.0;
    };

    explicit FakeWebViewRuntime(Client& client) : client_(client) {}

    void open(void* parent, int x, int y, int width, int height) override;
    void close() override;
    void setBounds(int x, int y, int width, int height, double zoom) override;
    void loadFile(const std::string& path) override;
    void evaluateScript(const std::string& script) override;

    // Completions, delivered only while a control is open (as a real runtime drops them).
    void deliverReady();
    void deliverPageLoaded();
    void postMessage(const std::string& json);

    bool isOpen() const { return open_; }
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<std::string> scripts() const;
    // Names of the calls in order.
    std::vector<std::string> callNames() const;
    void clearCalls() { calls_.clear(); }

    // Installs a factory that makes FakeWebViewRuntimes for the lifetime of this object.
    class Install {
    public:
        Install();
        ~Install();
        Install(const Install&) = delete;
        Install& operator=(const Install&) = delete;
        // Runtimes made since installation, oldest first (owned by their web views).
        const std::vector<FakeWebViewRuntime*>& runtimes() const { return runtimes_; }
        FakeWebViewRuntime& last() const { return *runtimes_.back(); }

    private:
        std::vector<FakeWebViewRuntime*> runtimes_;
    };

private:
    Client& client_;
    std::vector<Call> calls_;
    bool open_ = false;
};

}  // namespace iplug::test
