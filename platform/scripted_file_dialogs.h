#pragma once
// A file-dialog backend for tests: records every request and answers each from a
// script (a path, a cancel, or code that runs while the dialog is "open"). It installs
// itself for its lifetime and puts back the backend it replaced.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_dialogs.h"

namespace velquorin {

class ScriptedFileDialogs : public FileDialogBackend {
public:
    using Step = std::function<std::string(const FileDialogRequest& request)>;

    ScriptedFileDialogs();
    ~ScriptedFileDialogs() override;
    ScriptedFileDialogs(const ScriptedFileDialogs&) = delete;
    ScriptedFileDialogs& operator=(const ScriptedFileDialogs&) = delete;

    // The next dialog returns this path.
    void choose(std::string path);
    // The next dialog is cancelled.
    void cancel();
    // The next dialog runs this code inside it and returns what the code returns.
    void inside(Step step);

    // Every request shown so far, oldest first. A dialog with nothing scripted is
    // cancelled.
    const std::vector<FileDialogRequest>& requests() const { return requests_; }

    std::string run(const FileDialogRequest& request) override;

private:
    FileDialogBackend* previous_ = nullptr;
    std::deque<Step> script_;
    std::vector<FileDialogRequest> requests_;
};

}  // namespace velquorin
