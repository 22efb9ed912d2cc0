#pragma once
// Drives an engine the way the Instance does: host blocks with the note log and its time
// reset at each start, the transport given once per block, and key, pedal and parameter
// events between blocks. Collects every logged note with its time from the start.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"

namespace velquorin::test {

struct LoggedNote {
    int64_t time;  // samples since the script started
    int32_t note;
    bool on;
    float velocity;
};

class KeyboardScript {
public:
    KeyboardScript();

    Engine& engine() { return *engine_; }
    int64_t now() const { return now_; }

    // Events at the current time.
    void set(int32_t param, float value);
    void noteOn(int32_t key, float velocity = 0.8f);
    void noteOff(int32_t key);
    void pedal(bool down);
    void allNotesOff();

    // Host transport: while playing, the position runs on with the rendered time.
    void hostPlay(double tempo, double ppq);
    void hostStop();

    // Renders frames samples in host blocks of at most blockSize.
    void render(int64_t frames, int32_t blockSize = 64);

    const std::vector<LoggedNote>& log() const { return log_; }
    // The log so far, emptied.
    std::vector<LoggedNote> take();
    // Note-ons of the log so far, with their times, emptied.
    std::vector<LoggedNote> takeOns();

private:
    template <typename F>
    void event(F&& f);
    void harvest(int64_t blockStart);

    std::unique_ptr<Engine> engine_;
    std::vector<LoggedNote> log_;
    std::vector<float> left_, right_;
    int64_t now_ = 0;
    double tempo_ = 0.0;
    double ppq_ = 0.0;
    bool playing_ = false;
};

}  // namespace velquorin::test
