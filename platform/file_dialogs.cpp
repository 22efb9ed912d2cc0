/*
 * Builds a request from a title, a name and extensions, hands it to the installed backend and
 * passes the answer to the caller's callback. Both show functions use the public request builders
 * and meet in runDialog, which reads the shared backend pointer once per dialog. The path helpers
 * at the end touch no shared state and serve a backend that needs case-insensitive filters or must
 * complete a typed save name.
 */
#include "platform/file_dialogs.h"

#include <atomic>
#include <cctype>
#include <utility>

namespace velquorin {
namespace {

// Not owned: exchanging the pointer destroys nothing, so whoever installs a backend keeps it
// alive.
std::atomic<FileDialogBackend*> gBackend{nullptr};

void runDialog(const FileDialogRequest& request, FileDialogCallback callback) {
    // The callback is moved here so that it is destroyed before the show function
    // returns, whatever the backend does.
    FileDialogCallback done = std::move(callback);
    std::string path;
    if (FileDialogBackend* backend = gBackend.load()) {
        try {
            path = backend->run(request);
        } catch (...) {
            // A throwing backend ends as an empty path, the same as a cancel, so the callback
            // below still runs.
            path.clear();
        }
    }
    // Calling an empty std::function would throw, hence the test. The call sits outside the try
    // block, so an exception from the callback reaches the caller of the show function.
    if (done) done(path);
}

}  // namespace

FileDialogBackend* setFileDialogBackend(FileDialogBackend* backend) { return gBackend.exchange(backend); }

FileDialogRequest openFileDialogRequest(const std::string& title, const std::vector<std::string>& extensions) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.title = title;
    request.filterLabel = "Files";
    request.extensions = extensions;
    for (size_t i = 0; i < extensions.size(); ++i) {
        // The separator goes before every entry but the first, so an empty list leaves the pattern
        // empty.
        if (i > 0) request.pattern += ";";
        request.pattern += "*." + extensions[i];
    }
    return request;
}

FileDialogRequest saveFileDialogRequest(const std::string& title, const std::string& defaultName,
                                        const std::string& extension) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.title = title;
    request.filterLabel = "Velquorin presets";
    request.pattern = "*." + extension;
    request.extensions = {extension};
    request.defaultExtension = extension;
    request.defaultName = defaultName;
    return request;
}

void showOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                        FileDialogCallback callback) {
    runDialog(openFileDialogRequest(title, extensions), std::move(callback));
}

void showSaveFileDialog(const std::string& title, const std::string& defaultName, const std::string& extension,
                        FileDialogCallback callback) {
    runDialog(saveFileDialogRequest(title, defaultName, extension), std::move(callback));
}

std::string caseInsensitiveGlob(const std::string& extension) {
    std::string glob = "*.";
    for (const char c : extension) {
        // The character functions are undefined for negative values, which a plain char of a
        // non-ASCII byte can have.
        const auto u = static_cast<unsigned char>(c);
        // Only letters get a bracket pair; other characters are copied, so "mp3" gives
        // "*.[mM][pP]3".
        if (std::isalpha(u)) {
            glob += '[';
            glob += static_cast<char>(std::tolower(u));
            glob += static_cast<char>(std::toupper(u));
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

std::string applyDefaultExtension(const std::string& path, const std::string& extension) {
    if (path.empty() || extension.empty()) return path;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path that ends in "/" names no file, so there is nothing to extend.
    if (name.empty()) return path;
    // A leading dot names a hidden file, not an extension.
    const size_t dot = name.find_last_of('.');
    // With "wav", "lead.wav" has its dot at 4 and text after it and stays as it is, while ".lead"
    // has its dot at 0 and becomes ".lead.wav".
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) return path;
    // The name already brings the dot: "lead." becomes "lead.wav", not "lead..wav".
    if (!name.empty() && name.back() == '.') return path + extension;
    return path + "." + extension;
}

}  // namespace velquorin
