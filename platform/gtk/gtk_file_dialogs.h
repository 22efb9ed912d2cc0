#pragma once
// The file dialogs of the programs: GTK's file chooser, run modally with its nested
// main loop, so that timers and window messages of the UI thread keep being handled.

#include "platform/file_dialogs.h"

namespace velquorin {

class GtkFileDialogs : public FileDialogBackend {
public:
    std::string run(const FileDialogRequest& request) override;
};

// Installs one process-wide GtkFileDialogs as the file-dialog backend. UI thread only.
void installGtkFileDialogs();

}  // namespace velquorin
