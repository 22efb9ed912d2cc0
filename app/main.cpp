// The standalone program: one instance per user, the framework's host object around the
// plug-in, the command line, audio and MIDI devices (kept closed in no-I/O mode), and a
// GTK main window with the editor.

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/device_settings.h"
#include "app/editor_frame.h"
#include "app/gtk_window_capture.h"
#include "app/rt_devices.h"
#include "app/screenshot_command.h"
#include "app/screenshot_schedule.h"
#include "app/single_instance.h"
#include "app/standalone_host.h"
#include "framework/app/iplug_app.h"
#include "framework/app/preferences_dialog.h"
#include "framework/app/preferences_model.h"
#include "framework/app/settings_ini.h"
#include "framework/core/timer.h"
#include "framework/webview/webkitgtk_runtime.h"
#include "platform/known_folders.h"
#include "platform/gtk/gtk_file_dialogs.h"
#include "platform/shell_open.h"
#include "plugin/modules.h"
#include "plugin/web_view_host.h"

namespace velquorin {
namespace {

// onCommand tells commands apart by value alone, so these must differ from each other and from
// kScreenshotCommand.
constexpr int kPreferencesCommand = 40006;
constexpr int kQuitCommand = 40007;

// The framework's timers, ticking from the GLib main loop.
class GlibTimerDriver final : public iplug::TimerDriver {
public:
    // Handles come from a counter of the driver's own, starting at 1, and the map leads from them
    // to GLib's source ids. The tick moves to the heap because it must outlive this call; GLib
    // deletes it through the destroy callback when the source is removed.
    int32_t start(int32_t intervalMs, Tick tick) override {
        const int32_t handle = next_++;
        auto* owned = new Tick(std::move(tick));
        const guint source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(intervalMs),
            [](gpointer data) -> gboolean {
                (*static_cast<Tick*>(data))();
                return G_SOURCE_CONTINUE;
            },
            owned, [](gpointer data) { delete static_cast<Tick*>(data); });
        sources_[handle] = source;
        return handle;
    }
    // A handle that is unknown or already stopped is ignored, which also keeps a stale source id
    // from reaching g_source_remove.
    void stop(int32_t handle) override {
        const auto it = sources_.find(handle);
        if (it == sources_.end()) return;
        g_source_remove(it->second);
        sources_.erase(it);
    }

private:
    int32_t next_ = 1;
    std::map<int32_t, guint> sources_;
};

// What the GTK callbacks share, reached through gApp. The host, the devices and the StandaloneHost
// refer to each other by raw pointer or reference, so run creates and destroys them in a fixed
// order.
struct App {
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<iplug::IPlugAPPHost> host;
    std::unique_ptr<RtDevices> devices;
    std::unique_ptr<StandaloneHost> standalone;
    iplug::AppSettings settings;
    std::string settingsPath;
    // The three widgets belong to GTK. The window's destroy handler sets them to null, and
    // callbacks that can run later test them first.
    GtkWidget* window = nullptr;
    GtkWidget* menuBar = nullptr;
    GtkWidget* client = nullptr;
    ScreenshotSchedule screenshot;
    int exitCode = 0;
};

// Points at the App on run's stack: set once GTK has started, and null again before run returns.
App* gApp = nullptr;

// An exception cannot cross GTK's C frames: each callback ends the program with code 1.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
        if (gApp != nullptr) gApp->exitCode = 1;
        // Leaving the main loop returns control to run, which tears everything down and returns
        // the exit code.
        gtk_main_quit();
    }
}

bool askYesNo(const std::string& text, const std::string& title) {
    // The text goes through "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(gApp->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the dialog without choosing gives another response and counts as no.
    return answer == GTK_RESPONSE_YES;
}

void showError(const std::string& text, const std::string& title, const std::string& detail = {}) {
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(gApp->window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// One message for whatever failed to open; nothing when all did.
void reportDevices(const DeviceResult& result) {
    // The error texts are read from the devices now, so this must come before another attempt to
    // open them.
    const DeviceMessage message = deviceMessage(result, gApp->devices->audioError(), gApp->devices->midiError());
    if (!message.text.empty()) showError(message.text, "Error", message.detail);
}

void onCommand(int command) {
    if (command == kQuitCommand) {
        // Quitting goes through the window's destroy handler, which closes the editor and ends the
        // main loop.
        if (gApp->window != nullptr) gtk_widget_destroy(gApp->window);
    } else if (command == kScreenshotCommand) {
        ScreenshotServices services;
        services.localTime = currentLocalTime;
        services.tempFolder = tempFilesFolder;
        services.capture = [](const std::string& path) { return captureWindowToPng(gApp->client, path); };
        services.askYesNo = askYesNo;
        services.showError = [](const std::string& text, const std::string& title) { showError(text, title); };
        services.openFile = [](const std::string& path) { openWithShell(path); };
        runScreenshotCommand(services);
    } else if (command == kPreferencesCommand) {
        // The dialog lists through the guard, so with the devices off it shows drivers but no
        // devices or ports. applyPreferences gets the devices directly, since openDevices asks its
        // catalog only for drivers.
        GuardedCatalog catalog(*gApp->standalone, *gApp->devices);
        iplug::PreferencesModel model(gApp->settings, catalog);
        // A dialog that is not confirmed ends here: no settings are assigned, no device restarts
        // and no file is written.
        if (!iplug::runPreferencesDialog(GTK_WINDOW(gApp->window), model)) return;
        // Stored before the devices restart, so the next dialog starts from these choices even if
        // a device fails to open.
        gApp->settings = model.settings();
        const PreferencesResult result =
            applyPreferences(*gApp->standalone, *gApp->devices, *gApp->devices, gApp->settings, gApp->settingsPath);
        reportDevices(result.devices);
    }
}

void addMenuItem(GtkWidget* menu, const char* label, int command, GtkAccelGroup* accel, guint key,
                 GdkModifierType mods) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    // The command number travels inside the data pointer itself, so there is nothing to allocate
    // or free.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         guarded([&] { onCommand(GPOINTER_TO_INT(data)); });
                     }),
                     GINT_TO_POINTER(command));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// The menu bar's height in logical pixels, as it is laid out.
int menuBarHeight() {
    if (gApp->menuBar == nullptr) return 0;
    int minimum = 0;
    int natural = 0;
    // Asks for the preferred height, not the allocated one, so it works before the window has been
    // laid out.
    gtk_widget_get_preferred_height(gApp->menuBar, &minimum, &natural);
    return natural;
}

void buildMainWindow(App& app) {
    iplug::IPlugAPP& plug = app.host->plug();
    const iplug::Config& config = plug.config();

    app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(app.window), "Velquorin");
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(app.window), accel);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(app.window), box);

    GtkWidget* menuBar = gtk_menu_bar_new();
    GtkWidget* fileItem = gtk_menu_item_new_with_mnemonic("_File");
    GtkWidget* fileMenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(fileMenu), accel);
    addMenuItem(fileMenu, "_Preferences...", kPreferencesCommand, accel, GDK_KEY_comma, GDK_CONTROL_MASK);
    addMenuItem(fileMenu, "_Quit", kQuitCommand, accel, 0, GdkModifierType(0));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(fileItem), fileMenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menuBar), fileItem);
    gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
    app.menuBar = menuBar;

    // Ctrl+Shift+S has no menu item: a window accelerator.
    GClosure* screenshot =
        g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType) -> gboolean {
                           guarded([] { onCommand(kScreenshotCommand); });
                           return TRUE;
                       }),
                       nullptr, nullptr);
    gtk_accel_group_connect(accel, GDK_KEY_S, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), GTK_ACCEL_VISIBLE,
                            screenshot);

    // The client area holds the editor at its logical size; GDK applies the scale.
    app.client = gtk_layout_new(nullptr, nullptr);
    // At first the request equals the editor's size, which makes the window open that large. It
    // also acts as a lower limit, so the idle callback at the end reduces it.
    gtk_widget_set_size_request(app.client, plug.editorWidth(), plug.editorHeight());
    gtk_box_pack_start(GTK_BOX(box), app.client, TRUE, TRUE, 0);
    // The editor's limits bound the client area; the window is taller by its menu bar
    // (which has a height only once shown).
    gtk_widget_show_all(box);
    const int menuHeight = menuBarHeight();
    GdkGeometry hints{};
    hints.min_width = config.plugMinWidth;
    // With an editor minimum of 400 and a menu bar of 25, the window's minimum height is 425.
    // Widths need no such addition.
    hints.min_height = config.plugMinHeight + menuHeight;
    hints.max_width = config.plugMaxWidth;
    hints.max_height = config.plugMaxHeight + menuHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(app.window), nullptr, &hints,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_set_position(GTK_WINDOW(app.window), GTK_WIN_POS_CENTER);

    // Connected before the window is shown, so the plug-in can receive a size before openWindow
    // has been called.
    g_signal_connect(app.client, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer) {
                         guarded([&] { gApp->host->plug().onParentWindowResize(a->width, a->height); });
                     }),
                     nullptr);
    g_signal_connect(app.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         guarded([] {
                             // The pointers are cleared before the editor closes, so that code
                             // reached from closeWindow finds no window to work on.
                             gApp->window = nullptr;
                             gApp->menuBar = nullptr;
                             gApp->client = nullptr;
                             gApp->host->plug().closeWindow();
                         });
                         gtk_main_quit();
                     }),
                     nullptr);

    // The editor asks for another size: the client area takes it, the window grows by
    // its menu bar.
    app.host->setWindowResize([](int32_t width, int32_t height) {
        if (gApp->window == nullptr) return false;
        // An editor of 1000 by 600 under a menu bar of 25 asks for a window of 1000 by 625.
        gtk_window_resize(GTK_WINDOW(gApp->window), width, height + menuBarHeight());
        return true;
    });

    // The window is shown first, so the client widget is realized by the time the editor is placed
    // into it.
    gtk_widget_show_all(app.window);
    plug.openWindow(app.client);
    // The window opened at the editor's size; from now on it may shrink to the editor's
    // minimum.
    g_idle_add(
        [](gpointer) -> gboolean {
            guarded([] {
                // The window may already be gone when the idle callback runs.
                if (gApp->client == nullptr || gApp->window == nullptr) return;
                const iplug::Config& c = gApp->host->plug().config();
                gtk_widget_set_size_request(gApp->client, c.plugMinWidth, c.plugMinHeight);
            });
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// The unattended screenshot: the picture, or none when the editor never drew; either way
// the program then ends normally.
void act(ScreenshotSchedule::Action action) {
    // Called after the minimum delay, at the deadline and when the editor has drawn. The schedule
    // decides which of these calls acts; Wait leaves the matter to a later one.
    if (action == ScreenshotSchedule::Action::Wait) return;
    if (action == ScreenshotSchedule::Action::Capture) {
        captureWindowToPng(gApp->client, gApp->standalone->screenshotPath);
    } else {
        std::fprintf(stderr, "Velquorin: the editor did not draw within %u s; no screenshot was taken\n",
                     ScreenshotSchedule::kDeadlineMs / 1000);
    }
    // Destroying the window ends the main loop through its destroy handler, and exitCode stays 0.
    if (gApp->window != nullptr) gtk_widget_destroy(gApp->window);
}

// Two one-shot timers that only report to the schedule. They start after the window is built, so
// the time spent on start-up does not count towards the deadline.
void startScreenshotSchedule() {
    g_timeout_add(
        ScreenshotSchedule::kMinimumDelayMs,
        [](gpointer) -> gboolean {
            guarded([] { act(gApp->screenshot.minimumDelayElapsed()); });
            return G_SOURCE_REMOVE;
        },
        nullptr);
    g_timeout_add(
        ScreenshotSchedule::kDeadlineMs,
        [](gpointer) -> gboolean {
            guarded([] { act(gApp->screenshot.deadlinePassed()); });
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void startSingleInstanceWatch(App& app) {
    // A negative descriptor means there is nothing to listen on, and the program runs without the
    // watch.
    if (app.instance->listenFd() < 0) return;
    g_unix_fd_add(
        app.instance->listenFd(), G_IO_IN,
        [](gint, GIOCondition, gpointer) -> gboolean {
            guarded([] {
                // takePresentRequests stands first so that it is called even when no window is
                // left; the watch fires again for as long as the descriptor stays readable.
                if (gApp->instance->takePresentRequests() && gApp->window != nullptr)
                    gtk_window_present(GTK_WINDOW(gApp->window));
            });
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}

int run(int argc, char** argv) {
    App app;
    // Comes before GTK starts, so a second instance can leave without opening the display.
    app.instance = SingleInstance::acquire(singleInstanceFolder(), "Velquorin");
    if (app.instance->role() == SingleInstance::Role::Second) {
        // The command line of a second instance is ignored.
        app.instance->askFirstToPresent();
        return 0;
    }
    // GTK removes the options it knows from argc and argv, so parseCommandLine later sees only the
    // rest.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "Velquorin: cannot open the display\n");
        return 1;
    }
    gApp = &app;
    GlibTimerDriver timers;
    // Installed before the host object is created, so that timers started during its construction
    // already have a driver. The driver has to outlive the host.
    iplug::setTimerDriver(&timers);
    installGtkFileDialogs();
    // The editor's web view runs on WebKitGTK; every web view the framework makes gets a
    // host of its own over the one browser engine.
    iplug::WebKitGtkRuntime browser;
    // The factory holds a reference to the local browser, so it is cleared below before run
    // returns.
    iplug::setWebViewRuntimeFactory([&browser](iplug::WebViewRuntime::Client& client) {
        return std::unique_ptr<iplug::WebViewRuntime>(std::make_unique<WebViewHost>(client, browser));
    });

    try {
        app.host = std::make_unique<iplug::IPlugAPPHost>(&velqCreateStandalonePlugin);
        const CommandLineOptions options = parseCommandLine(argc, argv);

        iplug::IPlugAPPHost* host = app.host.get();
        // MIDI runs both ways: input from the devices to the host through this callback, output
        // from the host to the devices through setMidiOutput. Both sides hold raw pointers.
        app.devices = std::make_unique<RtDevices>([host](const iplug::IMidiMsg& m) { host->midiInput(m); });
        RtDevices* devices = app.devices.get();
        app.host->setMidiOutput([devices](const iplug::IMidiMsg& m) { devices->sendMidi(m); });
        app.standalone = std::make_unique<StandaloneHost>(
            *app.devices, [host](double rate) { host->startAudio(rate); },
            [host](double** outputs, int nChannels, int nFrames) {
                host->processAudio(outputs, nChannels, nFrames);
            });
        // Both values must be set before openDevices, because the host's guards are asked during
        // the opening.
        app.standalone->noIoMode = options.noIoMode;
        app.standalone->screenshotPath = options.screenshotPath;

        // The file is read even with the devices off, so that the preferences dialog
        // shows what a normal run would open.
        app.settingsPath = iplug::settingsIniPath();
        app.settings = iplug::readSettingsIni(app.settingsPath);
        // The result is only kept here; reporting it needs the main window as the dialog's parent,
        // so that waits until the window is built.
        const DeviceResult opened = openDevices(*app.standalone, *app.devices, *app.devices, app.settings);

        // The unattended screenshot waits for the page: it hears when the page has loaded.
        if (!options.screenshotPath.empty())
            app.host->setEditorLoaded([] {
                guarded([] {
                    // A page that loads after the schedule has finished starts no further wait.
                    if (gApp->screenshot.finished()) return;
                    // The inner guarded is needed because the callback runs later from a GLib
                    // callback of its own, when the outer one has long returned.
                    afterEditorFrame(gApp->client, [] { guarded([] { act(gApp->screenshot.editorDrawn()); }); });
                });
            });
        // This opens the editor, so the editor-loaded callback has to be in place before it.
        buildMainWindow(app);
        startSingleInstanceWatch(app);
        reportDevices(opened);

        if (!options.screenshotPath.empty()) startScreenshotSchedule();
    } catch (const std::exception&) {
        // A failed start skips the main loop but still goes through the teardown below.
        app.exitCode = 1;
    }

    if (app.exitCode == 0) gtk_main();

    // The window still exists after a failed start or an exception in a callback. It is destroyed
    // while the host object is alive, because its destroy handler calls closeWindow on the
    // plug-in.
    if (app.window != nullptr) gtk_widget_destroy(app.window);
    if (app.devices) app.devices->destroyAudio();
    // Devices first: their threads call into the host object.
    app.standalone.reset();
    // The StandaloneHost was given a reference to the devices and is therefore already gone; the
    // host object follows last, since the devices' MIDI callback points to it.
    app.devices.reset();
    app.host.reset();
    // Cleared after the host object, which may still stop timers or release web views while it is
    // destroyed, and before the local driver and browser go out of scope.
    iplug::setTimerDriver(nullptr);
    iplug::setWebViewRuntimeFactory(nullptr);
    gApp = nullptr;
    return app.exitCode;
}

}  // namespace
}  // namespace velquorin

int main(int argc, char** argv) {
    // Catches what run throws outside its own try block, such as a failure while acquiring the
    // instance.
    try {
        return velquorin::run(argc, argv);
    } catch (const std::exception&) {
        return 1;
    }
}
