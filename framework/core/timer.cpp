#include "framework/core/timer.h"

#include <utility>

namespace iplug {

namespace {
TimerDriver* gDriver = nullptr;
}

void setTimerDriver(TimerDriver* driver) { gDriver = driver; }
TimerDriver* timerDriver() { return gDriver; }

std::mutex& timerLock() {
    static std::mutex lock;
    return lock;
}

Timer::Timer(std::function<void()> callback, int32_t intervalMs)
    : callback_(std::move(callback)), intervalMs_(intervalMs), driver_(gDriver) {
    if (driver_ != nullptr && intervalMs_ > 0) handle_ = driver_->start(intervalMs_, [this] { fire(); });
}

Timer::~Timer() { stop(); }

void Timer::stop() {
    if (handle_ != 0 && driver_ != nullptr) driver_->stop(handle_);
    handle_ = 0;
}

void Timer::fire() {
    std::unique_lock<std::mutex> lock(timerLock(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (callback_) callback_();
}

int32_t ManualTimerDriver::start(int32_t intervalMs, Tick tick) {
    const int32_t handle = nextHandle_++;
    entries_[handle] = Entry{intervalMs, now_ + intervalMs, std::make_shared<Tick>(std::move(tick))};
    return handle;
}

void ManualTimerDriver::stop(int32_t handle) { entries_.erase(handle); }

void ManualTimerDriver::advance(int64_t ms) {
    const int64_t end = now_ + ms;
    for (;;) {
        // The earliest due entry; the map's order (start order) breaks ties.
        auto next = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.due <= end && (next == entries_.end() || it->second.due < next->second.due)) next = it;
        if (next == entries_.end()) break;
        now_ = next->second.due;
        next->second.due += next->second.interval;
        // The tick may stop or start timers; keep the function alive while it runs.
        const std::shared_ptr<Tick> tick = next->second.tick;
        (*tick)();
    }
    // A tick that ran a nested advance may have moved the clock past end already.
    if (now_ < end) now_ = end;
}

}  // namespace iplug
