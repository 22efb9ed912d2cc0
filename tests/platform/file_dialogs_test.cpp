/*
 * Checks the dialog layer without opening a window: the requests built for open and save, the
 * callback contract, and the helpers for extensions and patterns. ScriptedFileDialogs stands in as
 * the backend while it is in scope, answers from a queue filled beforehand and records the
 * requests it gets. Tests therefore queue answers first, then call the show functions, then look
 * at the callback's result. The backend is shared state, so each test that changes it has to leave
 * the previous one in place.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_extensions.h"
#include "platform/file_dialogs.h"
#include "platform/scripted_file_dialogs.h"

namespace velquorin {
namespace {

TEST(AudioExtensions, AreTheFiveImportFormatsInOrderSharedByEveryCaller) {
    const std::vector<std::string> expected{"wav", "flac", "mp3", "m4a", "wma"};
    const std::vector<std::string>* seen[8] = {};
    std::vector<std::thread> threads;
    // Eight threads ask at about the same time, so a first call may overlap with others. Each
    // writes to its own slot, and the joins make the slots readable without a lock.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &supportedAudioExtensions(); });
    for (auto& t : threads) t.join();
    for (const auto* list : seen) {
        // Comparing addresses shows that callers share one list; equal contents alone would also
        // fit separate copies.
        ASSERT_EQ(list, &supportedAudioExtensions());
        EXPECT_EQ(*list, expected);
    }
}

TEST(FileDialogs, RequestsCarryOneFilterWithTheJoinedPattern) {
    struct Case {
        std::vector<std::string> extensions;
        std::string pattern;
    };
    // Covers one extension, several joined by semicolons, and an empty list, which gives an empty
    // pattern rather than a bare "*.".
    const Case cases[] = {
        {{"wav"}, "*.wav"},
        {supportedAudioExtensions(), "*.wav;*.flac;*.mp3;*.m4a;*.wma"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        const FileDialogRequest r = openFileDialogRequest("Import", c.extensions);
        EXPECT_EQ(r.kind, FileDialogRequest::Kind::Open);
        EXPECT_EQ(r.title, "Import");
        EXPECT_EQ(r.filterLabel, "Files");
        EXPECT_EQ(r.pattern, c.pattern);
        EXPECT_EQ(r.extensions, c.extensions);
    }
    for (const std::string ext : {"json", "velqpack"}) {
        const FileDialogRequest r = saveFileDialogRequest("Export", "My Pad", ext);
        EXPECT_EQ(r.kind, FileDialogRequest::Kind::Save);
        EXPECT_EQ(r.title, "Export");
        EXPECT_EQ(r.filterLabel, "Velquorin presets") << "the label does not follow the extension";
        EXPECT_EQ(r.pattern, "*." + ext);
        EXPECT_EQ(r.defaultExtension, ext);
        EXPECT_EQ(r.defaultName, "My Pad");
    }
}

// Runs one dialog of either kind through the show functions and records the callback.
struct Shown {
    int calls = 0;
    std::string path;
};

Shown show(bool save) {
    Shown shown;
    // Captures the local result by reference, which works because the show functions run the
    // callback before they return; a later call would write to a dead object.
    auto callback = [&shown](const std::string& path) {
        ++shown.calls;
        shown.path = path;
    };
    if (save) {
        showSaveFileDialog("Export", "Pad", "json", callback);
    } else {
        showOpenFileDialog("Import", {"wav"}, callback);
    }
    return shown;
}

TEST(FileDialogs, CallbackRunsExactlyOnceWithThePathOrEmpty) {
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        // Built anew for each kind, so the request count below starts from zero both times.
        ScriptedFileDialogs dialogs;
        dialogs.choose("/home/u/Pad.wav");
        dialogs.cancel();
        // Answers are used up in the order queued: a path, a cancel, then this exception, which
        // must not escape from the show function.
        dialogs.inside([](const FileDialogRequest&) -> std::string { throw std::runtime_error("gone"); });

        Shown chosen = show(save);
        EXPECT_EQ(chosen.calls, 1);
        EXPECT_EQ(chosen.path, "/home/u/Pad.wav");

        Shown cancelled = show(save);
        EXPECT_EQ(cancelled.calls, 1);
        EXPECT_EQ(cancelled.path, "");

        Shown failed = show(save);
        EXPECT_EQ(failed.calls, 1);
        EXPECT_EQ(failed.path, "") << "a failing dialog reads as a cancel";

        ASSERT_EQ(dialogs.requests().size(), 3u);
        EXPECT_EQ(dialogs.requests()[0].kind, save ? FileDialogRequest::Kind::Save : FileDialogRequest::Kind::Open);
    }
}

TEST(FileDialogs, WithoutABackendTheCallbackStillRunsOnceWithEmpty) {
    // Removes the backend for this test and keeps the old one to put back. The checks in between
    // are EXPECTs, so a failed one still reaches the restore.
    FileDialogBackend* previous = setFileDialogBackend(nullptr);
    for (const bool save : {false, true}) {
        Shown shown = show(save);
        EXPECT_EQ(shown.calls, 1);
        EXPECT_EQ(shown.path, "");
    }
    setFileDialogBackend(previous);
}

TEST(FileDialogs, CallbackIsDestroyedBeforeTheShowFunctionReturns) {
    ScriptedFileDialogs dialogs;
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    // Starts as true so that the test also fails if the code inside the dialog does not run at
    // all.
    bool destroyedBeforeCallback = true;
    dialogs.inside([&](const FileDialogRequest&) {
        destroyedBeforeCallback = watch.expired();
        return std::string("/x.wav");
    });
    // The pointer is moved into the callback, which leaves the test with just a weak reference.
    // Once the last copy of the callback is destroyed, the weak pointer expires.
    showOpenFileDialog("Import", {"wav"}, [held = std::move(sentinel)](const std::string&) {});
    EXPECT_FALSE(destroyedBeforeCallback) << "the callback lives while the dialog is open";
    EXPECT_TRUE(watch.expired()) << "and is gone once the dialog has returned";
}

TEST(FileDialogs, CodeRunningInsideTheDialogSeesTheCallbackNotYetCalled) {
    // A dialog is modal with a nested loop: timers and page messages run while it is
    // open, and the callback only comes after it closes.
    ScriptedFileDialogs dialogs;
    std::vector<std::string> log;
    dialogs.inside([&](const FileDialogRequest& r) {
        log.push_back("inside " + r.title);
        return std::string("/p.json");
    });
    showSaveFileDialog("Export", "Pad", "json", [&](const std::string& path) { log.push_back("done " + path); });
    // One log takes entries from both places, so its order proves that the dialog's code finished
    // before the callback started.
    EXPECT_EQ(log, (std::vector<std::string>{"inside Export", "done /p.json"}));
}

TEST(FileDialogs, ScriptedBackendPutsBackThePreviousOne) {
    ScriptedFileDialogs outer;
    outer.choose("/outer");
    {
        ScriptedFileDialogs inner;
        inner.choose("/inner");
        EXPECT_EQ(show(false).path, "/inner");
    }
    // The inner backend has gone out of scope, and the outer one must answer again with its queued
    // path still unused.
    EXPECT_EQ(show(false).path, "/outer");
    // The request made while the inner backend was active is not counted here.
    EXPECT_EQ(outer.requests().size(), 1u);
}

TEST(FileDialogs, GlobsMatchEveryLetterCase) {
    EXPECT_EQ(caseInsensitiveGlob("wav"), "*.[wW][aA][vV]");
    // A digit has no letter case, so it stands bare without brackets.
    EXPECT_EQ(caseInsensitiveGlob("mp3"), "*.[mM][pP]3");
    EXPECT_EQ(caseInsensitiveGlob(""), "*.");
}

TEST(FileDialogs, DefaultExtensionIsAddedOnlyToNamesWithoutOne) {
    struct Case {
        std::string path, ext, expected;
    };
    // The dot that counts must be in the last path component and not at its start: the one in
    // "v1.2" belongs to a folder, and the one in ".hidden" starts the name. A trailing dot is
    // completed to "Pad.json", not doubled. An empty path means a cancel and must stay empty, or
    // it would turn into a file called ".json".
    const Case cases[] = {
        {"/home/u/Pad", "json", "/home/u/Pad.json"},
        {"/home/u/Pad.json", "json", "/home/u/Pad.json"},
        {"/home/u/Pad.txt", "json", "/home/u/Pad.txt"},
        {"/home/u/v1.2/Pad", "json", "/home/u/v1.2/Pad.json"},
        {"/home/u/.hidden", "json", "/home/u/.hidden.json"},
        {"/home/u/Pad.", "json", "/home/u/Pad.json"},
        {"", "json", ""},
        {"/home/u/Pad", "", "/home/u/Pad"},
    };
    for (const Case& c : cases) EXPECT_EQ(applyDefaultExtension(c.path, c.ext), c.expected) << c.path;
}

}  // namespace
}  // namespace velquorin
