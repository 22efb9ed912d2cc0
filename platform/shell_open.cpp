/*
 * Turns a target into a URI and passes it to the installed launcher, or to GIO when none is
 * installed. Targets that give no URI stop before either is reached.
 */
#include "platform/shell_open.h"

#include <gio/gio.h>

#include <utility>

namespace velquorin {
namespace {

// An empty function means the GIO default; tests swap this shared object.
ShellLauncher& installedLauncher() {
    static ShellLauncher launcher;
    return launcher;
}

// GIO starts the handler from its desktop entry with the URI as one argument; no shell
// ever sees the text.
void launchDefaultHandler(const std::string& uri) {
    GError* error = nullptr;
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    // GIO allocates the error, so it is freed here although its content is dropped.
    if (error != nullptr) g_error_free(error);
}

}  // namespace

std::string shellUriFor(const std::string& target) {
    if (target.empty()) return {};
    if (target.front() == '/') {
        gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
        if (uri == nullptr) return {};
        std::string result(uri);
        g_free(uri);
        return result;
    }
    // The scheme only serves as a test; "notes.txt" has none and is ignored.
    gchar* scheme = g_uri_parse_scheme(target.c_str());
    if (scheme == nullptr) return {};
    g_free(scheme);
    return target;
}

void openWithShell(const std::string& target) {
    const std::string uri = shellUriFor(target);
    if (uri.empty()) return;
    const ShellLauncher& launcher = installedLauncher();
    if (launcher) {
        launcher(uri);
    } else {
        launchDefaultHandler(uri);
    }
}

ShellLauncher setShellLauncher(ShellLauncher launcher) {
    return std::exchange(installedLauncher(), std::move(launcher));
}

}  // namespace velquorin
