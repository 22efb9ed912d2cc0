#pragma once
// When the unattended screenshot is taken: once the editor has drawn its page, and never
// before the minimum delay after the window opened. A page that has not drawn by the
// deadline is given up on: no picture, since an empty window is not the editor.

#include <cstdint>

namespace velquorin {

class ScreenshotSchedule {
public:
    static constexpr uint32_t kMinimumDelayMs = 500;
    static constexpr uint32_t kDeadlineMs = 10000;

    enum class Action { Wait, Capture, GiveUp };

    // Each event gives what to do now; after a Capture or a GiveUp every event gives Wait.
    Action minimumDelayElapsed();
    Action editorDrawn();
    Action deadlinePassed();

    bool finished() const { return finished_; }

private:
    Action next();

    bool delayElapsed_ = false;
    bool drawn_ = false;
    bool finished_ = false;
};

}  // namespace velquorin
