/*
 * Plays keys, pedal and host transport into an engine and gathers its notes on one continuous
 * timeline. Rendering and events both clear the engine's note log, run the engine, then harvest
 * the log, turning times within a block into times since the start.
 */
#include "tests/support/keyboard_script.h"

#include <algorithm>

namespace velquorin::test {

KeyboardScript::KeyboardScript() : engine_(std::make_unique<Engine>()) {}

template <typename F>
void KeyboardScript::event(F&& f) {
    // An event between blocks opens a block of its own at the current time.
    engine_->noteLogCount = 0;
    engine_->noteTime = 0;
    f(*engine_);
    harvest(now_);
}

void KeyboardScript::harvest(int64_t blockStart) {
    // The count is capped at the log's capacity so the loop stays inside the array.
    const int32_t n = std::min(engine_->noteLogCount, kNoteLogCapacity);
    for (int32_t i = 0; i < n; ++i) {
        const NoteEvent& e = engine_->noteLog[i];
        log_.push_back({blockStart + e.time, e.note, e.on, e.velocity});
    }
    engine_->noteLogCount = 0;
}

void KeyboardScript::set(int32_t param, float value) { engine_->setParam(param, value); }
void KeyboardScript::noteOn(int32_t key, float velocity) {
    event([&](Engine& e) { e.noteOn(key, velocity); });
}
void KeyboardScript::noteOff(int32_t key) {
    event([&](Engine& e) { e.noteOff(key); });
}
void KeyboardScript::pedal(bool down) {
    event([&](Engine& e) { e.setSustain(down); });
}
void KeyboardScript::allNotesOff() {
    event([](Engine& e) { e.allNotesOff(); });
}

void KeyboardScript::hostPlay(double tempo, double ppq) {
    tempo_ = tempo;
    ppq_ = ppq;
    playing_ = true;
}

// Tempo and position are kept and still passed to the engine, but the position stops advancing.
void KeyboardScript::hostStop() { playing_ = false; }

void KeyboardScript::render(int64_t frames, int32_t blockSize) {
    left_.resize(static_cast<size_t>(blockSize));
    right_.resize(static_cast<size_t>(blockSize));
    while (frames > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, blockSize));
        engine_->noteLogCount = 0;
        engine_->noteTime = 0;
        engine_->setTransport(tempo_, ppq_, playing_);
        engine_->process(left_.data(), right_.data(), n, 0);
        harvest(now_);
        now_ += n;
        frames -= n;
        // Advances in quarter notes: 480 frames at 48000 Hz and tempo 120 add 0.01 * 120 / 60 =
        // 0.02.
        if (playing_) ppq_ += n / static_cast<double>(engine_->sampleRate) * tempo_ / 60.0;
    }
}

std::vector<LoggedNote> KeyboardScript::take() {
    std::vector<LoggedNote> out;
    out.swap(log_);
    return out;
}

std::vector<LoggedNote> KeyboardScript::takeOns() {
    // Note-offs are discarded along with the rest of the log, so a later take does not return
    // them.
    std::vector<LoggedNote> out;
    for (const LoggedNote& n : log_)
        if (n.on) out.push_back(n);
    log_.clear();
    return out;
}

}  // namespace velquorin::test
