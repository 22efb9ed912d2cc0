// Audio-thread block processing: MIDI decoding, sample-accurate splitting of the block
// at event offsets, MIDI out and the feeds for the editor. Nothing here allocates,
// locks or blocks.

#include <algorithm>
#include <cmath>
#include <concepts>

#include "instance/float_mode_guard.h"
#include "instance/instance.h"

namespace velquorin {

namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kPolyPressure = 0xA0;
constexpr uint8_t kController = 0xB0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kPitchBend = 0xE0;

constexpr uint8_t kModWheelController = 1;
constexpr uint8_t kSustainController = 64;
constexpr uint8_t kAllSoundOffController = 120;
constexpr uint8_t kAllNotesOffController = 123;

constexpr float kBendRangeSemitones = 2.0f;

// Stable in-place insertion sort by offset. Inputs are short and nearly sorted, and
// std::stable_sort may allocate.
void sortByOffset(MidiEvent* events, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        const MidiEvent e = events[i];
        int32_t j = i;
        while (j > 0 && events[j - 1].offset > e.offset) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = e;
    }
}

// Whether a received message that passed the channel filter goes on to MIDI out.
// Notes are not passed on (the engine's own notes go out instead). Only what is a whole
// message in a three-byte record goes: not data bytes without a status, nor the start or
// end of system-exclusive data, nor the undefined system-common statuses 0xF4 and 0xF5.
// Time code, song position, song select, tune request and real-time messages go.
bool passesOn(uint8_t status) {
    if (status < 0x80) return false;
    if (status >= 0xF0) return status != 0xF0 && status != 0xF7 && status != 0xF4 && status != 0xF5;
    const uint8_t kind = status & 0xF0;
    return kind != kNoteOff && kind != kNoteOn;
}

float unitFromData(uint8_t data) { return std::clamp(static_cast<float>(data) / 127.0f, 0.0f, 1.0f); }

int32_t noteVelocityByte(float velocity) {
    const float v = velocity * 127.0f;
    if (!(v >= 1.0f)) return 1;  // also catches NaN
    if (v >= 127.0f) return 127;
    return static_cast<int32_t>(std::lroundf(v));
}

}  // namespace

// The block's MIDI out buffer; messages beyond its capacity are dropped.
struct Instance::OutWriter {
    MidiEvent* events;
    int32_t capacity;
    int32_t count = 0;

    bool add(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2) {
        if (count >= capacity) return false;
        events[count++] = MidiEvent{offset, status, data1, data2, 0};
        return true;
    }
};

void Instance::setSampleRate(double sampleRate, int /*blockSize*/) {
    engine.prepare(sampleRate);
    // From the rate the engine took: it keeps its old rate for an unusable one.
    const double steps = std::round(static_cast<double>(engine.sampleRate) / 12000.0);
    scopeStep = static_cast<int32_t>(std::clamp(steps, 1.0, 1.0e6));
    // Preparing silenced every voice; the next block ends the notes sent before.
    releaseAfterReset_.store(true, std::memory_order_release);
}

void Instance::sendLoggedNotes(OutWriter& out, int32_t frames) {
    const int32_t last = std::max(frames - 1, 0);
    const int32_t count = std::clamp(engine.noteLogCount, 0, kNoteLogCapacity);
    for (; noteLogSent_ < count; ++noteLogSent_) {
        const NoteEvent& e = engine.noteLog[noteLogSent_];
        const int32_t offset = std::clamp(e.time, 0, last);
        const uint8_t note = static_cast<uint8_t>(e.note & 0xFF);
        const bool sent = e.on ? out.add(offset, kNoteOn, note, static_cast<uint8_t>(noteVelocityByte(e.velocity)))
                               : out.add(offset, kNoteOff, note, 0);
        if (!sent || note > 127) continue;
        const uint64_t bit = uint64_t{1} << (note & 63);
        if (e.on)
            sentNotes_[note >> 6] |= bit;
        else
            sentNotes_[note >> 6] &= ~bit;
    }
}

void Instance::releaseSentNotes(OutWriter& out, int32_t offset) {
    for (int32_t note = 0; note < 128; ++note) {
        const uint64_t bit = uint64_t{1} << (note & 63);
        if (!(sentNotes_[note >> 6] & bit)) continue;
        // A note-off that does not fit stays owed to the next release.
        if (out.add(offset, kNoteOff, static_cast<uint8_t>(note), 0)) sentNotes_[note >> 6] &= ~bit;
    }
}

int Instance::processBlock(float* outL, float* outR, int frames, MidiEvent* midiIn, int midiInCount, double tempo,
                           double ppqPosition, bool playing, MidiEvent* midiOut, int midiOutCapacity) {
    FloatModeGuard floatMode;

    frames = std::max(frames, 0);
    if (!midiIn) midiInCount = 0;
    midiInCount = std::max(midiInCount, 0);
    OutWriter out{midiOut, midiOut ? std::max(midiOutCapacity, 0) : 0};
    const int32_t lastFrame = std::max(frames - 1, 0);

    // A negative or not-a-number position counts as not playing.
    engine.setTransport(tempo, ppqPosition, playing && ppqPosition >= 0.0);

    // A note started before the first stretch is rendered is stamped 0.
    engine.noteLogCount = 0;
    engine.noteTime = 0;
    noteLogSent_ = 0;

    sortByOffset(midiIn, midiInCount);

    // Notes sent before a reset were silenced with it; end them downstream too.
    if (releaseAfterReset_.exchange(false, std::memory_order_acq_rel)) releaseSentNotes(out, 0);

    if (channelChanged.exchange(false, std::memory_order_acq_rel)) {
        engine.allNotesOff();
        releaseSentNotes(out, 0);
    }

    const int32_t channel = midiChannel.load(std::memory_order_relaxed);
    int32_t done = 0;

    for (int32_t i = 0; i < midiInCount; ++i) {
        MidiEvent& m = midiIn[i];
        const uint8_t status = m.status;
        const bool channelMessage = status >= 0x80 && status < 0xF0;
        if (channel >= 1 && channel <= 16 && channelMessage && (status & 0x0F) + 1 != channel) continue;

        m.offset = std::clamp(m.offset, 0, frames);
        if (m.offset > done) {
            engine.process(outL + done, outR + done, m.offset - done, done);
            done = m.offset;
        }

        const uint8_t kind = status & 0xF0;
        if (channelMessage) {
            switch (kind) {
                case kNoteOff:
                    engine.noteOff(m.data1);
                    break;
                case kNoteOn:
                    if (m.data2 == 0)
                        engine.noteOff(m.data1);
                    else
                        engine.noteOn(m.data1, static_cast<float>(m.data2) / 127.0f);
                    break;
                case kPitchBend: {
                    const int32_t value = m.data2 * 128 + m.data1 - 8192;
                    engine.pitchBend = static_cast<float>(value) / 8192.0f * kBendRangeSemitones;
                    break;
                }
                case kController:
                    if (m.data1 == kSustainController) {
                        engine.setSustain(m.data2 >= 64);
                    } else if (m.data1 == kModWheelController) {
                        engine.modWheel = unitFromData(m.data2);
                    } else if (m.data1 == kAllSoundOffController || m.data1 == kAllNotesOffController) {
                        engine.allNotesOff();
                        // Notes logged so far go out first, then the ends of all that sound.
                        sendLoggedNotes(out, frames);
                        releaseSentNotes(out, std::min(m.offset, lastFrame));
                    }
                    break;
                case kChannelPressure:
                    engine.aftertouch = unitFromData(m.data1);
                    break;
                case kPolyPressure:
                    engine.aftertouch = unitFromData(m.data2);
                    break;
                default:
                    break;
            }
        }

        if (passesOn(status)) out.add(std::min(m.offset, lastFrame), status, m.data1, m.data2);
    }

    if (done < frames) engine.process(outL + done, outR + done, frames - done, done);

    sendLoggedNotes(out, frames);
    // Passed-on messages and the engine's notes interleave in time.
    sortByOffset(out.events, out.count);

    uint64_t low = 0;
    uint64_t high = 0;
    engine.activeNotes(low, high);
    activeNotesLow.store(low, std::memory_order_relaxed);
    activeNotesHigh.store(high, std::memory_order_relaxed);

    for (int32_t s = 0; s < kSourceSlots; ++s) {
        float positions[kPlayheadsPerSource] = {};
        const int32_t n =
            std::clamp(engine.samplePlayheads(s, positions, kPlayheadsPerSource), 0, kPlayheadsPerSource);
        for (int32_t k = 0; k < n; ++k) playheads[s][k].store(positions[k], std::memory_order_relaxed);
        playheadCounts[s].store(n, std::memory_order_relaxed);
    }

    const int32_t mode = scopeMode.load(std::memory_order_relaxed);
    if (mode == 2)
        for (int32_t i = 0; i < frames; ++i) spectrumRing.push((outL[i] + outR[i]) * 0.5f);
    if (mode == 1 || (mode == 2 && scopeWithSpectrum.load(std::memory_order_relaxed)))
        for (int32_t p = scopePhase; p < frames; p += scopeStep) scopeRing.push(ScopePoint{outL[p], outR[p]});
    // The decimation runs on across blocks without a seam, in every mode.
    scopePhase = (scopeStep - frames % scopeStep + scopePhase) % scopeStep;

    if (meterOn.load(std::memory_order_relaxed)) meterAccumulators.addBlock(outL, outR, frames);

    blocksCompleted.fetch_add(1, std::memory_order_release);
    return out.count;
}

}  // namespace velquorin
