/*
 * Checks how a screenshot gets its file name and what the command does with the outcome of the
 * capture and the user's answer. No screen or dialog is involved: ServiceScript supplies fake
 * services with a fixed clock, folder and answers, and records each call. The tests run the
 * command with these services and compare the returned path and the records with what is expected.
 */
#include "app/screenshot_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquorin {
namespace {

std::tm fixedTime() {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so this date appears as 20261221_101503 in file
    // names.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;  // December
    t.tm_mday = 21;
    t.tm_hour = 10;
    t.tm_min = 15;
    t.tm_sec = 3;
    return t;
}

TEST(ScreenshotCommand, FileNameInTheTemporaryFolder) {
    EXPECT_EQ(screenshotFilePath("/tmp/", fixedTime()), "/tmp/Velquorin_screenshot_20261221_101503.png");
    EXPECT_EQ(screenshotFilePath("/home/u/t/", fixedTime()), "/home/u/t/Velquorin_screenshot_20261221_101503.png");
}

TEST(ScreenshotCommand, OverlongPathIsRefusedNotCut) {
    const std::string tail = "Velquorin_screenshot_20261221_101503.png";
    // The slash takes one character and the tail 40, so the whole path comes to exactly the
    // maximum. The folder gets no closing slash, as the name is appended to it directly.
    const std::string fits(kMaxScreenshotPathLength - tail.size() - 1, 'a');
    EXPECT_EQ(screenshotFilePath("/" + fits, fixedTime()).size(), kMaxScreenshotPathLength);
    EXPECT_EQ(screenshotFilePath("/" + fits + "a", fixedTime()), "");
}

// Records what the command asked of its services.
struct ServiceScript {
    bool captureSucceeds = true;
    bool answerYes = false;
    std::vector<std::string> captured;
    std::vector<std::string> questions;
    std::vector<std::string> errors;
    std::vector<std::string> opened;

    // The lambdas hold a pointer to this script, so it must outlive the services it hands out.
    ScreenshotServices services() {
        ScreenshotServices s;
        s.localTime = fixedTime;
        s.tempFolder = [] { return std::string("/tmp/x/"); };
        s.capture = [this](const std::string& path) {
            captured.push_back(path);
            return captureSucceeds;
        };
        s.askYesNo = [this](const std::string& text, const std::string& title) {
            // Title and text are joined into one string, so a single comparison checks both.
            questions.push_back(title + "|" + text);
            return answerYes;
        };
        s.showError = [this](const std::string& text, const std::string& title) {
            errors.push_back(title + "|" + text);
        };
        s.openFile = [this](const std::string& path) { opened.push_back(path); };
        return s;
    }
};

TEST(ScreenshotCommand, OutcomesOfCaptureAndAnswer) {
    const std::string path = "/tmp/x/Velquorin_screenshot_20261221_101503.png";
    const std::string question = "Screenshot Saved|Screenshot saved to:\n" + path + "\n\nOpen it?";
    struct Case {
        const char* name;
        bool captureSucceeds;
        bool answerYes;
        std::string result;
        std::vector<std::string> questions;
        std::vector<std::string> errors;
        std::vector<std::string> opened;
    };
    // The failed capture has answerYes set to show that the answer plays no part: no question is
    // asked and nothing is opened.
    const Case cases[] = {
        {"saved, opened", true, true, path, {question}, {}, {path}},
        {"saved, not opened", true, false, path, {question}, {}, {}},
        {"capture failed", false, true, "", {}, {"Error|Failed to save screenshot"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceScript script;
        script.captureSucceeds = c.captureSucceeds;
        script.answerYes = c.answerYes;
        EXPECT_EQ(runScreenshotCommand(script.services()), c.result);
        // One entry means one capture, even when it failed.
        EXPECT_EQ(script.captured, std::vector<std::string>{path});
        EXPECT_EQ(script.questions, c.questions);
        EXPECT_EQ(script.errors, c.errors);
        EXPECT_EQ(script.opened, c.opened);
    }
}

TEST(ScreenshotCommand, PathWithFormatCharactersIsShownAsItStands) {
    // The percent signs would be altered or read as conversions if the path were used as a printf
    // format.
    EXPECT_EQ(screenshotSavedMessage("/t/%s%n%%.png"), "Screenshot saved to:\n/t/%s%n%%.png\n\nOpen it?");
}

TEST(ScreenshotCommand, OverlongFolderFailsWithoutCapturing) {
    ServiceScript script;
    ScreenshotServices services = script.services();
    services.tempFolder = [] { return "/" + std::string(600, 'a') + "/"; };
    EXPECT_EQ(runScreenshotCommand(services), "");
    // The path is refused before the capture service is called, yet the user sees the same error
    // as for a failed capture.
    EXPECT_TRUE(script.captured.empty());
    EXPECT_EQ(script.errors, std::vector<std::string>{"Error|Failed to save screenshot"});
}

}  // namespace
}  // namespace velquorin
