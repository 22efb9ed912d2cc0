/*
 * Runs the browser host's two steps on WebKitGTK: a data folder becomes a web context, then a
 * parent container gets a web view in that context. Both completions are posted to the GTK main
 * loop. The page comes from its own folder through a private URI scheme: navigating stores the
 * folder on the view, and the scheme handler reads it back for each request. Signals from the view
 * and its content manager lead to the handlers the host has set, and closing the controller
 * disconnects them before the view is destroyed.
 */
#include "framework/webview/webkitgtk_runtime.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

namespace iplug {

namespace fs = std::filesystem;

namespace {

// The script below spells this name out in messageHandlers. If only one of the two changes, the
// shim returns early and the page has no posting call.
constexpr const char* kMessageHandlerName = "velquorin";
// Key of the folder string attached to a view. Keeping it on the view, not the context, lets views
// that share a context serve different folders.
constexpr const char* kRootKey = "velquorin-page-root";

// Gives the page the posting call it is written for; the messages reach the native side
// through the script message handler.
constexpr const char* kPostMessageShim = R"JS(
(function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velquorin;
  if (!handler) return;
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: function (message) { handler.postMessage(message); }
  };
})();
)JS";

// The closing slash matters to the prefix tests: a longer host name that merely begins with
// kPageHost does not match.
std::string pagePrefix() {
    return std::string(WebKitGtkRuntime::kPageScheme) + "://" + WebKitGtkRuntime::kPageHost + "/";
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Runs fn once from the main loop.
void post(std::function<void()> fn) {
    // The idle source owns this heap copy. GLib runs the destroy function after the callback has
    // returned G_SOURCE_REMOVE, or when the source is removed before it ran.
    auto* task = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Gives -1 for anything but a hex digit, which localPageFile takes as a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentEncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, bytes above 127 stay non-negative, as std::isalnum and the table index
    // need. A space, byte 0x20, becomes %20.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Serves requests for the page scheme from the folder of the view that asks.
void servePage(WebKitURISchemeRequest* request, gpointer /*unused*/) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* root = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kRootKey)) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string file;
    // If a check fails, file stays empty and the request is answered with not found below.
    if (root && uri && startsWith(uri, pagePrefix())) {
        // Starting one character before the end of the prefix keeps the leading slash, which
        // localPageFile demands. A query or fragment is then cut off, since it is no part of the
        // file's name.
        std::string path = std::string(uri).substr(pagePrefix().size() - 1);
        const size_t end = path.find_first_of("?#");
        if (end != std::string::npos) path.resize(end);
        file = localPageFile(root, path);
    }
    gchar* contents = nullptr;
    gsize length = 0;
    if (file.empty() || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    gchar* type = g_content_type_guess(file.c_str(), reinterpret_cast<const guchar*>(contents), length, nullptr);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    // The stream takes over contents and frees it with g_free, so it must not be freed here as
    // well. The request holds its own reference to the stream, hence the unref afterwards.
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length),
                                     mime ? mime : "application/octet-stream");
    g_object_unref(stream);
    g_free(mime);
    g_free(type);
}

// Returns one context per folder string, made on first use. Keys are compared as text, so /a and
// /a/ get separate contexts. The map never gives up its reference, which keeps the raw pointers
// held by environments valid.
WebKitWebContext* contextForFolder(const std::string& folder) {
    static std::map<std::string, WebKitWebContext*> contexts;  // live for the process
    auto it = contexts.find(folder);
    if (it != contexts.end()) return it->second;
    const std::string data = folder + "/data";
    const std::string cache = folder + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, WebKitGtkRuntime::kPageScheme, servePage, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          WebKitGtkRuntime::kPageScheme);
    // The editor never downloads anything.
    g_signal_connect(
        context, "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
        nullptr);
    contexts.emplace(folder, context);
    return context;
}

// One object is both the controller and its page. It owns a reference to the view and to the
// content manager, but only watches the parent.
class GtkController : public BrowserController, public BrowserWebView {
public:
    GtkController(WebKitWebContext* context, GtkWidget* parent) : parent_(parent) {
        // GObject sets parent_ to null when the parent goes, so setBounds and close can test it.
        // The registration holds the address of this member, so close must remove it before the
        // object dies.
        g_object_add_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
        content_ = webkit_user_content_manager_new();
        // Added first, so that it runs ahead of the scripts the host adds later and they can
        // already use the posting call.
        addScriptOnDocumentCreated(kPostMessageShim);
        webkit_user_content_manager_register_script_message_handler(content_, kMessageHandlerName);
        g_signal_connect(content_, (std::string("script-message-received::") + kMessageHandlerName).c_str(),
                         G_CALLBACK(onScriptMessage), this);

        view_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
        // A new widget starts with a floating reference. Sinking it gives this object a reference
        // of its own besides the container's, so view_ stays valid until close drops it, even if
        // the parent is destroyed earlier.
        g_object_ref_sink(view_);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
        // Layout and fixed containers place children by coordinates, which setBounds uses to move
        // the view; another container decides the position itself.
        if (GTK_IS_LAYOUT(parent_))
            gtk_layout_put(GTK_LAYOUT(parent_), GTK_WIDGET(view_), 0, 0);
        else if (GTK_IS_FIXED(parent_))
            gtk_fixed_put(GTK_FIXED(parent_), GTK_WIDGET(view_), 0, 0);
        else
            gtk_container_add(GTK_CONTAINER(parent_), GTK_WIDGET(view_));
    }
    ~GtkController() override { close(); }

    // ---- BrowserController ----
    void close() override {
        // A second call ends here, such as the destructor's after an explicit close.
        if (!view_) return;
        // Disconnected first, so that signals emitted while the widget is being destroyed no
        // longer reach this object.
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(content_, this);
        handlers_ = {};
        gtk_widget_destroy(GTK_WIDGET(view_));
        g_object_unref(view_);
        view_ = nullptr;
        g_object_unref(content_);
        content_ = nullptr;
        // A parent that has gone has already cleared parent_ and its registration. Otherwise the
        // registration must go now, or GObject would later write into freed memory.
        if (parent_) g_object_remove_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
        parent_ = nullptr;
    }
    void setVisible(bool visible) override {
        if (view_) gtk_widget_set_visible(GTK_WIDGET(view_), visible);
    }
    void setBounds(const BrowserBounds& b) override {
        if (!view_ || !parent_) return;
        // Physical pixels back to GTK's logical ones, divided once. The rectangle reaches
        // one pixel beyond the editor's size; a widget that large is clipped by the client
        // area, and WebKit then draws the page from the widget's bottom edge, a row below
        // the top. The widget takes the editor's own size.
        const double scale = std::max(1, gtk_widget_get_scale_factor(parent_));
        const int x = static_cast<int>(std::ceil(b.left / scale));
        const int y = static_cast<int>(std::ceil(b.top / scale));
        // With left 0 and scale 2, a right edge of 801 gives 800 / 2 = 400, and 802 gives 400.5,
        // rounded up to 401. Subtracting in double keeps extreme corners from overflowing 32 bits.
        const int w = static_cast<int>(std::ceil((static_cast<double>(b.right) - b.left - 1) / scale));
        const int h = static_cast<int>(std::ceil((static_cast<double>(b.bottom) - b.top - 1) / scale));
        if (GTK_IS_LAYOUT(parent_))
            gtk_layout_move(GTK_LAYOUT(parent_), GTK_WIDGET(view_), x, y);
        else if (GTK_IS_FIXED(parent_))
            gtk_fixed_move(GTK_FIXED(parent_), GTK_WIDGET(view_), x, y);
        // An empty or inverted rectangle still asks for one pixel; GTK would take -1 as no size
        // request at all.
        gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(w, 1), std::max(h, 1));
    }
    void setBoundsAndZoom(const BrowserBounds& bounds, double zoom) override {
        setBounds(bounds);
        // A zoom of zero or less leaves the current level alone, though the bounds have been
        // applied.
        if (view_ && zoom > 0.0) webkit_web_view_set_zoom_level(view_, zoom);
    }
    // The pointer is this object itself, so it lasts no longer than the controller. Fetch it again
    // rather than keep it across close, because calls such as executeScript need view_ to be set.
    BrowserWebView* webView() override { return view_ ? this : nullptr; }

    // ---- BrowserWebView ----
    void applySettings(const BrowserSettings& s) override {
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_javascript(settings, s.scriptsEnabled);
        webkit_settings_set_enable_developer_extras(settings, s.devToolsEnabled);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // These two are kept here as flags, and onScriptMessage and onContextMenu consult them for
        // each event, so a change takes effect at once.
        messagesEnabled_ = s.webMessagesEnabled;
        contextMenus_ = s.defaultContextMenusEnabled;
    }
    void addScriptOnDocumentCreated(const std::string& script) override {
        // The two null lists restrict no addresses, so the script runs in top-level documents
        // wherever they come from, but not in subframes.
        WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                        nullptr);
        webkit_user_content_manager_add_script(content_, user);
        webkit_user_script_unref(user);
    }
    void setPageHandlers(BrowserPageHandlers handlers) override { handlers_ = std::move(handlers); }
    void setTransparentBackground() override {
        const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    void navigateToLocalFile(const std::string& path) override {
        std::error_code ec;
        // The file need not exist: a missing one still navigates and then gets servePage's
        // not-found answer. For /opt/ui/index.html the root is /opt/ui and the URI path
        // /index.html.
        const fs::path file = fs::weakly_canonical(fs::absolute(path, ec), ec);
        if (ec || !file.has_filename()) return;
        const std::string root = file.parent_path().string();
        // Must be set before the load starts, because servePage looks the folder up on the view.
        // The copy is freed when a later navigation replaces it or the view goes.
        g_object_set_data_full(G_OBJECT(view_), kRootKey, g_strdup(root.c_str()), g_free);
        const std::string uri = pagePrefix() + percentEncodePath(file.filename().string());
        webkit_web_view_load_uri(view_, uri.c_str());
    }
    void executeScript(const std::string& script) override {
        // With no callback given, the script's result and its errors are dropped.
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

private:
    // Messages count only from our own page, never from a document that got in elsewhere.
    bool showingOwnPage() const {
        // Before the first load the view has no URI, and that counts as not our page.
        const char* uri = webkit_web_view_get_uri(view_);
        return uri && startsWith(uri, pagePrefix());
    }

    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<GtkController*>(data);
        if (!self->view_ || !self->messagesEnabled_ || !self->showingOwnPage() || !self->handlers_.messageReceived)
            return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // The message is serialised whatever its type, so a posted string arrives with its JSON
        // quotes. A null result is dropped.
        char* json = value ? jsc_value_to_json(value, 0) : nullptr;
        if (json) {
            const std::string text(json);
            g_free(json);
            auto handler = self->handlers_.messageReceived;  // the handler may close this view
            handler(text);
        }
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
        auto* self = static_cast<GtkController*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
            const std::string uri = raw ? raw : "";
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                // No window is ever made here; the handler may pass the link on.
                auto handler = self->handlers_.newWindowRequested;
                // Settled before the handler runs, so nothing is pending if the handler closes the
                // view. Its return value is not used here.
                webkit_policy_decision_ignore(decision);
                if (handler) handler(uri);
                return TRUE;
            }
            // The editor stays on its own pages.
            const bool own = startsWith(uri, pagePrefix()) || uri == "about:blank";
            // The handler is asked only about our own addresses and about:blank; other navigations
            // are cancelled without it.
            const bool cancelled = !own ||
                                   (self->handlers_.navigationStarting && self->handlers_.navigationStarting(uri));
            if (cancelled)
                webkit_policy_decision_ignore(decision);
            else
                webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // A response the view cannot display would have to become a download, so it is
            // reported as one and refused. Displayable types fall through to FALSE, which leaves
            // the decision to WebKit.
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
                const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
                auto handler = self->handlers_.downloadStarting;
                webkit_policy_decision_ignore(decision);  // nothing is downloaded
                if (handler) handler(raw ? raw : "");
                return TRUE;
            }
        }
        return FALSE;
    }

    // WebKit sends the finished event after a failed load too, following load-failed, so the flag
    // set there turns that completion into false. Clearing it at each start keeps an old failure
    // out of the next result.
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkController*>(data);
        if (event == WEBKIT_LOAD_STARTED) self->loadFailed_ = false;
        if (event == WEBKIT_LOAD_FINISHED && self->handlers_.navigationCompleted) {
            auto handler = self->handlers_.navigationCompleted;
            handler(!self->loadFailed_);
        }
    }

    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
        static_cast<GtkController*>(data)->loadFailed_ = true;
        // FALSE leaves WebKit's default handling of the failure in place.
        return FALSE;
    }

    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer data) {
        // TRUE tells WebKit to show no menu, hence the inversion.
        return static_cast<GtkController*>(data)->contextMenus_ ? FALSE : TRUE;
    }

    GtkWidget* parent_;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    BrowserPageHandlers handlers_;
    bool messagesEnabled_ = true;
    bool contextMenus_ = false;
    bool loadFailed_ = false;
};

class GtkEnvironment : public BrowserEnvironment {
public:
    // The context is borrowed; the map in contextForFolder keeps it alive for the process.
    explicit GtkEnvironment(WebKitWebContext* context) : context_(context) {}

    void createController(void* parentWindow, ControllerDone done) override {
        // The parent may go before the main loop gets here: watch it meanwhile.
        auto parent =
            std::make_shared<GtkWidget*>(GTK_IS_CONTAINER(parentWindow) ? GTK_WIDGET(parentWindow) : nullptr);
        // GObject writes null into the shared slot if the parent is destroyed first. The task
        // holds the slot too, so it outlives this call. A parent that is null or no container
        // leaves the slot null from the start and is reported as a failure.
        if (*parent) g_object_add_weak_pointer(G_OBJECT(*parent), reinterpret_cast<gpointer*>(parent.get()));
        WebKitWebContext* context = context_;
        post([parent, context, done = std::move(done)] {
            GtkWidget* widget = *parent;
            if (!widget) {
                done(false, nullptr);
                return;
            }
            // The slot is freed along with the task, so its registration must end here; the
            // controller makes one for its own member.
            g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(parent.get()));
            done(true, std::make_shared<GtkController>(context, widget));
        });
    }

private:
    WebKitWebContext* context_;
};

// Our own check stands in for the engine's, which makes its storage lazily and reports
// nothing: the folder must exist or be made, and be writable.
bool usableDataFolder(const std::string& folder) {
    // A relative path would depend on the process's current directory, so only absolute ones pass.
    if (folder.empty() || folder[0] != '/') return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The outcome of create_directories is not consulted, since what counts is that a directory is
    // there now. Creating files in it takes both write and search permission.
    return fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

// Decodes the path, resolves it and the root to real paths, and accepts only a regular file below
// the root; an empty string means refusal. Resolving first also settles dot segments: with root
// /opt/ui, /../x.js becomes /opt/x.js, which is outside.
std::string localPageFile(const std::string& root, const std::string& uriPath) {
    if (root.empty() || root[0] != '/' || uriPath.empty() || uriPath[0] != '/') return {};
    std::string decoded;
    for (size_t i = 0; i < uriPath.size(); ++i) {
        char c = uriPath[i];
        if (c == '%') {
            // Both digits must be there. In /a%4 the percent sign is at index 2 of 4 characters,
            // and 2 + 2 reaches the size, so it is refused; /a%41 has 5 and decodes to /aA.
            if (i + 2 >= uriPath.size()) return {};
            const int hi = hexValue(uriPath[i + 1]);
            const int lo = hexValue(uriPath[i + 2]);
            if (hi < 0 || lo < 0) return {};
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so that %00 and %5C are caught as well as the plain characters.
        if (c == '\0' || c == '\\') return {};
        decoded += c;
    }
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return {};
    // Resolving links too: a link inside the folder that leads out of it is refused.
    const fs::path target = fs::canonical(base / fs::path(decoded).relative_path(), ec);
    if (ec || !fs::is_regular_file(target, ec)) return {};
    // The added slash keeps out a sibling such as /opt/ui2/a.js, which would pass a bare prefix
    // test against /opt/ui. The root directory already ends in one.
    const std::string b = base.string() + (base.string().back() == '/' ? "" : "/");
    const std::string t = target.string();
    return startsWith(t, b) ? t : std::string();
}

void WebKitGtkRuntime::createEnvironment(const std::string& dataFolder, const BrowserEnvironmentOptions& /*options*/,
                                         EnvironmentDone done) {
    // The options have no counterpart in WebKit.
    post([dataFolder, done = std::move(done)] {
        // Checked before contextForFolder, which would otherwise keep a context for an unusable
        // folder until the process ends.
        if (!usableDataFolder(dataFolder)) {
            done(false, nullptr);
            return;
        }
        done(true, std::make_shared<GtkEnvironment>(contextForFolder(dataFolder)));
    });
}

float WebKitGtkRuntime::windowDpiScale(void* window) const {
    // A null handle, or one that is no GTK widget, counts as unscaled. Otherwise this is the
    // whole-number factor setBounds divides by: at 2, 400 logical pixels are 800 physical ones.
    if (!window || !GTK_IS_WIDGET(window)) return 1.0f;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return scale >= 1 ? static_cast<float>(scale) : 1.0f;
}

}  // namespace iplug
