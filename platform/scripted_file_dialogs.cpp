/*
 * Answers dialog requests from a queue of functions. Scripted paths and cancels are stored as
 * steps too, so run has one way to answer: record the request, take the oldest step, call it.
 */
#include "platform/scripted_file_dialogs.h"

#include <utility>

namespace velquorin {

ScriptedFileDialogs::ScriptedFileDialogs() : previous_(setFileDialogBackend(this)) {}

// Objects with overlapping lifetimes must end in reverse order, because each puts back the pointer
// it found.
ScriptedFileDialogs::~ScriptedFileDialogs() { setFileDialogBackend(previous_); }

void ScriptedFileDialogs::choose(std::string path) {
    script_.push_back([path = std::move(path)](const FileDialogRequest&) { return path; });
}

void ScriptedFileDialogs::cancel() {
    script_.push_back([](const FileDialogRequest&) { return std::string(); });
}

void ScriptedFileDialogs::inside(Step step) { script_.push_back(std::move(step)); }

std::string ScriptedFileDialogs::run(const FileDialogRequest& request) {
    requests_.push_back(request);
    if (script_.empty()) return {};
    // The step leaves the queue before it runs, so a dialog opened inside it takes the next step
    // instead of this one again.
    Step step = std::move(script_.front());
    script_.pop_front();
    return step ? step(request) : std::string();
}

}  // namespace velquorin
