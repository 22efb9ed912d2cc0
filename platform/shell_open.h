#pragma once
// Opening a path or a link with the desktop's default handler.

#include <functional>
#include <string>

namespace velquorin {

// Opens `target` (UTF-8) with its default application. An absolute path is opened as a
// file URI, a text with a URI scheme as it stands; anything else is ignored. Nothing
// goes through a shell, and the outcome is not reported.
void openWithShell(const std::string& target);

// The URI that openWithShell hands to the launcher for `target`, or "" when it would
// ignore the target.
std::string shellUriFor(const std::string& target);

// What launches a URI. The default asks GIO for the URI's default handler. Tests
// install a recorder; an empty launcher puts the default back. Returns the previous
// launcher (empty for the default). UI thread only.
using ShellLauncher = std::function<void(const std::string& uri)>;
ShellLauncher setShellLauncher(ShellLauncher launcher);

}  // namespace velquorin
