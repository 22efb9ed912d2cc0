#pragma once
// Tells when the editor's page is on screen. The page having loaded is not enough: the
// browser draws it afterwards, in its own process, and the window shows the frame later
// still.

#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace velquorin {

// Runs done on the UI thread once the web view inside client has rendered two animation
// frames of its page and the window's client area then shows it: the web view's part of
// the area is no longer one plain colour (the empty view's background) and looks the same
// on two paints in a row. Without a web view, done runs after the next paint. done is not
// run when client goes away first.
void afterEditorFrame(GtkWidget* client, std::function<void()> done);

}  // namespace velquorin
