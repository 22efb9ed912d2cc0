/*
 * Builds a file name from the local time, has the main window captured into it and tells the user
 * the outcome. Clock, folder, capture and dialogs all come in through ScreenshotServices.
 */
#include "app/screenshot_command.h"

namespace velquorin {

std::string screenshotFilePath(const std::string& tempFolder, const std::tm& localTime) {
    char stamp[64];
    // strftime() returns 0 when the text does not fit, and the contents of stamp are then
    // undefined.
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &localTime) == 0) return {};
    std::string path = tempFolder + "Velquorin" + "_screenshot_" + stamp + ".png";
    if (path.size() > kMaxScreenshotPathLength) return {};
    return path;
}

std::string screenshotSavedMessage(const std::string& path) {
    // Built by concatenation: the path is data, never a format.
    return "Screenshot saved to:\n" + path + "\n\nOpen it?";
}

std::string runScreenshotCommand(const ScreenshotServices& services) {
    const std::string path = screenshotFilePath(services.tempFolder(), services.localTime());
    // The empty path is tested first, so capture() is never called without a file name.
    if (path.empty() || !services.capture(path)) {
        services.showError("Failed to save screenshot", "Error");
        return {};
    }
    if (services.askYesNo(screenshotSavedMessage(path), "Screenshot Saved")) services.openFile(path);
    return path;
}

std::tm currentLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace velquorin
