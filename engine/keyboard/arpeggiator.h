#pragma once
// The arpeggiator: a list of notes in order of arrival, played one step at a time in one
// of seven orders over up to four octaves. The engine runs its clock and feeds its list.

#include <cstdint>

#include "engine/params/note_values.h"

namespace velquorin {

inline constexpr int32_t kArpNoteCapacity = 48;
inline constexpr int32_t kArpRateCount = kNoteValueCount;

// Modes ("Up|Down|Up Down|Down Up|Random|As played|Chord").
inline constexpr int32_t kArpUp = 0;
inline constexpr int32_t kArpDown = 1;
inline constexpr int32_t kArpUpDown = 2;
inline constexpr int32_t kArpDownUp = 3;
inline constexpr int32_t kArpRandom = 4;
inline constexpr int32_t kArpAsPlayed = 5;
inline constexpr int32_t kArpChord = 6;

inline constexpr uint32_t kArpRandomSeed = 195948557u;


struct ArpStep {
    bool endPrevious = false;  // the notes of the previous step end
    bool play = false;         // a new step starts
    int32_t octaveOffset = 0;  // semitones added to the step's note(s)
    int32_t note = 0;          // the step's note (all list notes in Chord mode)
};

struct Arpeggiator {
    uint8_t notes[kArpNoteCapacity] = {};  // in order of arrival
    bool present[128] = {};                // list notes that a held key still produces
    int32_t length = 0;
    int32_t presentCount = 0;
    int32_t mode = kArpUp;
    int32_t octaves = 1;      // 1..4
    int32_t step = 0;         // steps taken since the clock was reset
    float gate = 0.0f;        // sounding fraction of a step, 0.05..1
    float swing = 0.0f;       // 0..1: odd steps start late by half of it
    bool latch = false;       // Hold: notes whose keys are released stay in the list
    bool synced = false;      // the position follows the host
    bool noteOn = false;      // the current step's notes sound
    double position = 0.0;    // in steps
    double increment = 0.0;   // steps per sample
    double stepBeats = 0.25;  // quarter notes per step
    int64_t lastStep = -1;    // index of the step last started; -1 none
    uint32_t random = kArpRandomSeed;

    // Fills the octave offset and note of the next step and counts the step.
    void nextStep(ArpStep& out);
    // Removes the first occurrence of note, keeping the order of the others.
    void removeNote(int32_t note);
    // Appends note unless it is listed already or the list is full. Into an empty list
    // that does not follow the host, the clock restarts first, so a new phrase begins
    // with its first step.
    void append(int32_t note);
    // Empties the list and restarts the clock.
    void reset();
    // Puts the position on the host's, given in quarter notes. A jump of more than half a
    // step starts the current step again at once; a smaller difference only re-aligns.
    void followHost(double ppq);
    // Restarts the clock: position 0, no step started, nothing sounding.
    void restartClock();
};

}  // namespace velquorin
