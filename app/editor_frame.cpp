/*
 * Waits until a web view's pixels have settled, then calls back once. A script waits for two
 * animation frames in the page; then afterNextPaint, look and lookAgainSoon form a loop that
 * paints, captures and compares until two looks agree. One heap-allocated Watch carries the state:
 * each step releases it to a GLib callback as a raw pointer, and the callback takes ownership
 * again. When the client widget is gone, the Watch is dropped and the loop ends without the
 * callback.
 */
#include "app/editor_frame.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/gtk_window_capture.h"

namespace velquorin {
namespace {

// The second animation frame starts once the first has been rendered.
constexpr const char* kTwoFrames =
    "await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });"
    "return true;";

// Time between two looks at the client area.
constexpr guint kLookIntervalMs = 30;

// The state of one wait. It has one owner at a time and must stay at one address, because GObject
// keeps the address of its client field.
struct Watch {
    GtkWidget* client = nullptr;  // cleared when the widget goes
    std::function<void()> done;
    bool needsWebView = true;
    std::vector<uint8_t> lastLook;
    // Set only while the after-paint handler is connected; the Watch holds a reference on it for
    // that time.
    GdkFrameClock* clock = nullptr;
    gulong paintHandler = 0;

    Watch(GtkWidget* c, std::function<void()> d) : client(c), done(std::move(d)) {
        g_object_add_weak_pointer(G_OBJECT(client), reinterpret_cast<gpointer*>(&client));
    }
    ~Watch() {
        stopPaintWatch();
        // Without this, GObject would later write null into the freed Watch.
        if (client != nullptr) g_object_remove_weak_pointer(G_OBJECT(client), reinterpret_cast<gpointer*>(&client));
    }
    // Does nothing when no handler is connected, so the destructor can call it after the paint
    // callback already has. The handler is disconnected before the reference that keeps the clock
    // alive is given up.
    void stopPaintWatch() {
        if (clock == nullptr) return;
        g_signal_handler_disconnect(clock, paintHandler);
        g_object_unref(clock);
        clock = nullptr;
    }
};

// Looks at direct children only. The list is freed here, but the widgets in it still belong to the
// container.
GtkWidget* webViewIn(GtkWidget* client) {
    if (!GTK_IS_CONTAINER(client)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(client));
    GtkWidget* view = nullptr;
    for (GList* c = children; c != nullptr && view == nullptr; c = c->next)
        if (WEBKIT_IS_WEB_VIEW(c->data)) view = GTK_WIDGET(c->data);
    g_list_free(children);
    return view;
}

// The pixels of the web view's part of the client area, or nothing when that part is
// still one plain colour.
std::vector<uint8_t> lookAtWebView(GtkWidget* client, GtkWidget* view) {
    CapturedImage image;
    if (!captureClientArea(client, image)) return {};
    const int scale = gtk_widget_get_scale_factor(client);
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    int x0 = 0;
    int y0 = 0;
    // An allocation is relative to the GDK window the view is placed in, whereas the image starts
    // at the client's corner. If the translation fails, the allocation's own position is used.
    if (gtk_widget_translate_coordinates(view, client, 0, 0, &x0, &y0)) {
        a.x = x0;
        a.y = y0;
    }
    // Widget sizes are logical and the image is in device pixels. At scale 2, a view at x 10 and
    // 800 wide covers 20 to 1620; in an image 1600 wide the right edge is clamped to 1600.
    const int left = std::clamp(a.x * scale, 0, image.width);
    const int top = std::clamp(a.y * scale, 0, image.height);
    const int right = std::clamp((a.x + a.width) * scale, 0, image.width);
    const int bottom = std::clamp((a.y + a.height) * scale, 0, image.height);
    if (right <= left || bottom <= top) return {};
    const size_t row = static_cast<size_t>(right - left) * 4u;
    std::vector<uint8_t> part(row * static_cast<size_t>(bottom - top));
    for (int y = top; y < bottom; ++y)
        std::memcpy(part.data() + row * static_cast<size_t>(y - top),
                    image.pixels.data() +
                        (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(left)) * 4u,
                    row);
    // Every pixel is compared with the first one; a single difference is enough to count as
    // content.
    for (size_t i = 4; i < part.size(); i += 4)
        if (std::memcmp(part.data() + i, part.data(), 4) != 0) return part;
    return {};
}

void lookAgainSoon(std::unique_ptr<Watch> watch);

// After a paint: done when the view shows the same page as at the last look.
void look(std::unique_ptr<Watch> watch) {
    // Returning destroys the Watch, and done is not called.
    if (watch->client == nullptr) return;
    GtkWidget* view = webViewIn(watch->client);
    if (!watch->needsWebView || view == nullptr) {
        if (watch->done) watch->done();
        return;
    }
    std::vector<uint8_t> now = lookAtWebView(watch->client, view);
    // The first look has nothing to match, so at least two are needed. A blank look empties
    // lastLook again: for the looks A, blank, A, A, done runs at the fourth.
    if (!now.empty() && now == watch->lastLook) {
        if (watch->done) watch->done();
        return;
    }
    watch->lastLook = std::move(now);
    lookAgainSoon(std::move(watch));
}

// The client area paints again, and the look comes right after, while the layout is
// still the one painted.
void afterNextPaint(std::unique_ptr<Watch> watch) {
    if (watch->client == nullptr) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(watch->client);
    if (clock == nullptr) return;
    // The extra reference keeps the clock valid for the disconnect even if the widget goes first.
    watch->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    Watch* raw = watch.release();
    raw->paintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                             auto* w = static_cast<Watch*>(data);
                                             // Disconnecting at the first paint gives one look per
                                             // call; a second paint would queue the same Watch
                                             // again, and both idle callbacks would delete it.
                                             w->stopPaintWatch();
                                             // The look runs from the main loop, after the clock's
                                             // signal has returned, since it draws the widget and
                                             // may call done, which can destroy the window. The
                                             // high priority puts it ahead of GTK's next layout
                                             // and redraw.
                                             g_idle_add_full(
                                                 G_PRIORITY_HIGH,
                                                 [](gpointer d) -> gboolean {
                                                     look(std::unique_ptr<Watch>(static_cast<Watch*>(d)));
                                                     return G_SOURCE_REMOVE;
                                                 },
                                                 w, nullptr);
                                         }),
                                         raw);
    // A page that stands still would cause no paint by itself, so one is requested.
    gtk_widget_queue_draw(raw->client);
}

// The pause gives the browser process time to deliver a newer frame before the next comparison.
void lookAgainSoon(std::unique_ptr<Watch> watch) {
    g_timeout_add(
        kLookIntervalMs,
        [](gpointer d) -> gboolean {
            afterNextPaint(std::unique_ptr<Watch>(static_cast<Watch*>(d)));
            return G_SOURCE_REMOVE;
        },
        watch.release());
}

}  // namespace

void afterEditorFrame(GtkWidget* client, std::function<void()> done) {
    if (client == nullptr) return;
    auto watch = std::make_unique<Watch>(client, std::move(done));
    GtkWidget* view = webViewIn(client);
    if (view == nullptr) {
        watch->needsWebView = false;
        afterNextPaint(std::move(watch));
        return;
    }
    // The script is the body of an async function, so the callback comes when its promise settles,
    // not when the call returns. The Watch belongs to the callback from here on.
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view), kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Watch> owned(static_cast<Watch*>(data));
            // A page that cannot run the script is still looked at.
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) g_object_unref(value);
            if (error != nullptr) g_error_free(error);
            afterNextPaint(std::move(owned));
        },
        watch.release());
}

}  // namespace velquorin
