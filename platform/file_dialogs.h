#pragma once
// Modal open and save file dialogs that report through a callback. The dialog itself
// is a process-wide backend: the GTK chooser in the programs, a scripted one in tests.
// Whatever the backend does, the callback runs exactly once before the show function
// returns, with the chosen path or "" for a cancel or any failure, and is destroyed
// before the function returns.

#include <functional>
#include <string>
#include <vector>

namespace velquorin {

using FileDialogCallback = std::function<void(const std::string& path)>;

void showOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                        FileDialogCallback callback);
void showSaveFileDialog(const std::string& title, const std::string& defaultName, const std::string& extension,
                        FileDialogCallback callback);

// What a backend is asked to show.
struct FileDialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string title;
    std::string filterLabel;              // the one file-type filter's label
    std::string pattern;                  // "*.wav;*.flac", "" for an empty list
    std::vector<std::string> extensions;  // the pattern's extensions, without dots
    std::string defaultExtension;         // save only
    std::string defaultName;              // save only: the initial file name
};

// Shows one dialog modally and returns the chosen file-system path (UTF-8), or "" when
// the user cancelled or the dialog failed. Window messages and timers of the calling
// thread may keep running while it is open.
class FileDialogBackend {
public:
    virtual ~FileDialogBackend() = default;
    virtual std::string run(const FileDialogRequest& request) = 0;
};

// Installs the backend the show functions use and returns the previous one. With none
// installed every dialog fails, which reaches the callback as "". The backend must
// outlive its installation. UI thread only.
FileDialogBackend* setFileDialogBackend(FileDialogBackend* backend);

// The requests the show functions hand to the backend.
FileDialogRequest openFileDialogRequest(const std::string& title, const std::vector<std::string>& extensions);
FileDialogRequest saveFileDialogRequest(const std::string& title, const std::string& defaultName,
                                        const std::string& extension);

// A glob that matches the extension in any letter case ("wav" gives "*.[wW][aA][vV]"),
// for choosers whose patterns are case-sensitive.
std::string caseInsensitiveGlob(const std::string& extension);

// The path with "." + extension appended when its file name has no extension of its
// own; unchanged otherwise, and for an empty path or extension.
std::string applyDefaultExtension(const std::string& path, const std::string& extension);

}  // namespace velquorin
