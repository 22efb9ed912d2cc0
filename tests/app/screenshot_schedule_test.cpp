#include "app/screenshot_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace velquorin {
namespace {

using Action = ScreenshotSchedule::Action;

enum class Event { Delay, Drawn, Deadline };

// The picture comes once both the delay and the page's frame are there, in either order;
// a page that never draws is given up on at the deadline; nothing happens twice.
TEST(ScreenshotSchedule, CapturesOnceTheDelayAndTheFrameAreThereElseGivesUp) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<Action> actions;
    };
    const Case cases[] = {
        {"page draws late",
         {Event::Delay, Event::Drawn, Event::Deadline},
         {Action::Wait, Action::Capture, Action::Wait}},
        {"page draws early",
         {Event::Drawn, Event::Delay, Event::Deadline},
         {Action::Wait, Action::Capture, Action::Wait}},
        {"page never draws",
         {Event::Delay, Event::Deadline, Event::Drawn},
         {Action::Wait, Action::GiveUp, Action::Wait}},
        {"drawn twice",
         {Event::Drawn, Event::Drawn, Event::Delay, Event::Drawn},
         {Action::Wait, Action::Wait, Action::Capture, Action::Wait}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenshotSchedule schedule;
        std::vector<Action> actions;
        for (const Event e : c.events) {
            if (e == Event::Delay) actions.push_back(schedule.minimumDelayElapsed());
            if (e == Event::Drawn) actions.push_back(schedule.editorDrawn());
            if (e == Event::Deadline) actions.push_back(schedule.deadlinePassed());
        }
        EXPECT_EQ(actions, c.actions);
        EXPECT_TRUE(schedule.finished());
    }
}

}  // namespace
}  // namespace velquorin
