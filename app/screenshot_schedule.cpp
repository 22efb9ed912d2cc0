/*
 * Answers Capture once both the delay and the drawing have been reported, in either order, unless
 * the deadline comes first; finished_ then turns every later event into Wait.
 */
#include "app/screenshot_schedule.h"

namespace velquorin {

ScreenshotSchedule::Action ScreenshotSchedule::minimumDelayElapsed() {
    delayElapsed_ = true;
    return next();
}

ScreenshotSchedule::Action ScreenshotSchedule::editorDrawn() {
    drawn_ = true;
    return next();
}

ScreenshotSchedule::Action ScreenshotSchedule::deadlinePassed() {
    if (finished_) return Action::Wait;
    finished_ = true;
    return Action::GiveUp;
}

ScreenshotSchedule::Action ScreenshotSchedule::next() {
    if (finished_ || !delayElapsed_ || !drawn_) return Action::Wait;
    finished_ = true;
    return Action::Capture;
}

}  // namespace velquorin
