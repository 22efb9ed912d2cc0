#pragma once
// The screenshot command (Ctrl+Shift+S): captures the main window into a time-stamped PNG
// in the temporary-files folder and tells the user where it went.

#include <ctime>
#include <functional>
#include <string>

namespace velquorin {

inline constexpr int kScreenshotCommand = 40029;
inline constexpr size_t kMaxScreenshotPathLength = 512;

// "<folder>Velquorin_screenshot_<YYYYmmdd_HHMMSS>.png"; the folder carries its trailing
// separator. "" when the path would be longer than kMaxScreenshotPathLength characters
// (a cut path would name another file).
std::string screenshotFilePath(const std::string& tempFolder, const std::tm& localTime);

// The message shown after a successful capture.
std::string screenshotSavedMessage(const std::string& path);

struct ScreenshotServices {
    std::function<std::tm()> localTime;
    std::function<std::string()> tempFolder;
    std::function<bool(const std::string& path)> capture;
    // A question with Yes and No; true for Yes.
    std::function<bool(const std::string& text, const std::string& title)> askYesNo;
    // A message with an OK button.
    std::function<void(const std::string& text, const std::string& title)> showError;
    std::function<void(const std::string& path)> openFile;
};

// Runs the command once; returns the file written, or "" when it failed.
std::string runScreenshotCommand(const ScreenshotServices& services);

// The local time now (localtime_r, so TZ applies).
std::tm currentLocalTime();

}  // namespace velquorin
