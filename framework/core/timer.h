#pragma once
// Periodic callbacks on the UI thread. Timers run on a process-wide driver: the program
// installs one that ticks from its main loop, tests install ManualTimerDriver and move its
// clock by hand. Every timer callback runs under one process-wide lock; a tick that finds
// the lock held (a callback that runs a nested loop) is skipped, so no tick ever waits.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace iplug {

class TimerDriver {
public:
    using Tick = std::function<void()>;
    virtual ~TimerDriver() = default;
    // Calls tick every intervalMs milliseconds until stop(handle); returns a handle > 0.
    virtual int32_t start(int32_t intervalMs, Tick tick) = 0;
    virtual void stop(int32_t handle) = 0;
};

// The driver new timers start on (nullptr: timers do not run). UI thread only.
void setTimerDriver(TimerDriver* driver);
TimerDriver* timerDriver();

// Held around every timer callback.
std::mutex& timerLock();

class Timer {
public:
    // Starts at once on the current driver, if there is one.
    Timer(std::function<void()> callback, int32_t intervalMs);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void stop();
    bool running() const { return handle_ != 0; }
    int32_t intervalMs() const { return intervalMs_; }

private:
    void fire();

    std::function<void()> callback_;
    int32_t intervalMs_;
    TimerDriver* driver_ = nullptr;
    int32_t handle_ = 0;
};

// A driver whose clock only moves when advance() is called; ticks fire in time order
// (timers due at the same moment in the order they were started).
class ManualTimerDriver : public TimerDriver {
public:
    int32_t start(int32_t intervalMs, Tick tick) override;
    void stop(int32_t handle) override;

    void advance(int64_t ms);
    int64_t now() const { return now_; }
    int32_t activeCount() const { return static_cast<int32_t>(entries_.size()); }

private:
    struct Entry {
        int64_t interval;
        int64_t due;
        std::shared_ptr<Tick> tick;
    };
    std::map<int32_t, Entry> entries_;
    int64_t now_ = 0;
    int32_t nextHandle_ = 1;
};

// Installs a driver for the lifetime of a scope and restores the previous one after it.
class ScopedTimerDriver {
public:
    explicit ScopedTimerDriver(TimerDriver& driver) : previous_(timerDriver()) { setTimerDriver(&driver); }
    ~ScopedTimerDriver() { setTimerDriver(previous_); }
    ScopedTimerDriver(const ScopedTimerDriver&) = delete;
    ScopedTimerDriver& operator=(const ScopedTimerDriver&) = delete;

private:
    TimerDriver* previous_;
};

}  // namespace iplug
