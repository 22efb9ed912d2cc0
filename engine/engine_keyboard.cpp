// The engine's keyboard: keys, sustain pedal, the Hold latch, chord mode, the
// arpeggiator's note list, clock and settings, the host transport, and the note log
// through which every note started or ended goes out as MIDI.

#include <algorithm>
#include <cmath>

#include "engine/keyboard/chord.h"
#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/params/param_values.h"

namespace velquorin {

namespace {

bool validKey(int32_t key) { return static_cast<uint32_t>(key) < 128u; }

template <size_t N>
void clearFlags(bool (&flags)[N]) {
    std::fill(std::begin(flags), std::end(flags), false);
}

}  // namespace

void Engine::logNote(int32_t note, bool on, float velocity) {
    if (static_cast<uint32_t>(noteLogCount) >= static_cast<uint32_t>(kNoteLogCapacity)) return;
    noteLog[noteLogCount++] = NoteEvent{noteTime, note, on, velocity};
}

void Engine::noteOn(int32_t key, float velocity) {
    if (!validKey(key)) return;
    keyVelocity[key] = velocity > 0.0f ? std::min(velocity, 1.0f) : 0.0f;  // NaN counts as 0

    bool anyDown = false;
    for (bool down : keyDown) anyDown = anyDown || down;
    bool anySounding = false;
    for (const Voice& voice : voices) anySounding = anySounding || voice.state != Voice::Free;
    if (!anyDown && !hostPlaying && !anySounding) {
        // The first key into silence starts the slicer's pattern from its first step.
        slicer.retrigger();
    }

    const bool hold = isOn(values[param::arpHold]);
    if (!arpActive && hold) {
        // A new phrase ends the keys that Hold kept sounding.
        if (!anyDown) releaseLatched();
        latched[key] = false;
    }
    keyDown[key] = true;

    if (arpActive) {
        if (hold && !anyDown) clearFlags(arpKeys);  // a new phrase replaces the held one
        arpKeys[key] = true;
        rebuildHeldNotes();
    } else {
        startNote(key, true);
    }
}

void Engine::noteOff(int32_t key) {
    if (!validKey(key)) return;
    keyDown[key] = false;
    const bool hold = isOn(values[param::arpHold]);
    if (arpActive) {
        if (!hold) arpKeys[key] = false;
        rebuildHeldNotes();
        return;
    }
    if (hold) {
        latched[key] = true;  // its voices keep sounding
        return;
    }
    releaseNote(key);
}

void Engine::setSustain(bool down) {
    sustain = down;
    if (down) return;
    for (Voice& voice : voices)
        if (!voice.gate && voice.state != Voice::Free) voice.release();
}

void Engine::allNotesOff() {
    sustain = false;
    clearFlags(keyDown);
    clearFlags(latched);
    clearFlags(arpKeys);
    clearFlags(chordNotes);
    clearFlags(inPlay);
    arpeggiator.reset();
    arpSoundingCount = 0;
    for (Voice& voice : voices) {
        voice.gate = false;
        if (voice.state != Voice::Free) voice.release();
    }
}

void Engine::startNote(int32_t key, bool expandChord) {
    // One note-on per key, also for a chord.
    logNote(key, true, keyVelocity[key]);
    if (!expandChord || values[param::chordOn] < 0.5f) {
        startVoice(key, key);
    } else {
        int32_t intervals[kMaxChordNotes];
        const int32_t n = buildChord(choice(values[param::chordType]), values[param::chordQuality] >= 0.5f,
                                     isOn(values[param::chordBass]), intervals);
        for (int32_t i = 0; i < n; ++i) startVoice(key, key + intervals[i]);  // notes off the keyboard start nothing
    }
    lastNote = key;
}

void Engine::releaseLatched() {
    for (int32_t k = 0; k < 128; ++k) {
        if (!latched[k]) continue;
        latched[k] = false;
        if (keyDown[k]) continue;
        logNote(k, false, 0.0f);
        for (Voice& voice : voices) {
            if (voice.key != k) continue;
            voice.gate = false;
            if (!sustain && voice.state != Voice::Free) voice.release();
        }
    }
}

int32_t Engine::currentChordSignature() const {
    if (values[param::chordOn] < 0.5f) return -1;
    return 4 * choice(values[param::chordType]) + (values[param::chordQuality] >= 0.5f ? 3 : 1) +
           (isOn(values[param::chordBass]) ? 1 : 0);
}

void Engine::rebuildHeldNotes() {
    Arpeggiator& arp = arpeggiator;
    chordSignature = currentChordSignature();
    int32_t intervals[kMaxChordNotes] = {0};
    int32_t intervalCount = 1;
    if (chordSignature >= 0)
        intervalCount = buildChord(choice(values[param::chordType]), values[param::chordQuality] >= 0.5f,
                                   isOn(values[param::chordBass]), intervals);

    // Wanted: every note the feeding keys expand to. Covered: produced by a key that is
    // physically down.
    bool wanted[128] = {};
    bool covered[128] = {};
    for (int32_t k = 0; k < 128; ++k) {
        if (!arpKeys[k]) continue;
        for (int32_t i = 0; i < intervalCount; ++i) {
            const int32_t n = k + intervals[i];
            if (!validKey(n)) continue;
            wanted[n] = true;
            if (keyDown[k]) covered[n] = true;
            if (!keyDown[n]) keyVelocity[n] = keyVelocity[k];
        }
    }

    auto setPresent = [&](int32_t n, bool on) {
        if (arp.present[n] == on) return;
        arp.present[n] = on;
        arp.presentCount += on ? 1 : -1;
    };

    for (int32_t n = 0; n < 128; ++n) {
        if (!chordNotes[n] || wanted[n]) continue;
        setPresent(n, false);
        arp.removeNote(n);
        inPlay[n] = false;
        chordNotes[n] = false;
    }
    for (int32_t n = 0; n < 128; ++n) {
        if (!wanted[n] || chordNotes[n]) continue;
        setPresent(n, true);
        arp.append(n);
        chordNotes[n] = true;
        inPlay[n] = true;
    }
    for (int32_t n = 0; n < 128; ++n) {
        if (!chordNotes[n]) continue;
        if (!covered[n] && inPlay[n]) {
            // No held key produces it any more; with Hold it stays in the list.
            inPlay[n] = false;
            if (arp.present[n]) {
                setPresent(n, false);
                if (!arp.latch) arp.removeNote(n);
            }
        } else if (covered[n] && !inPlay[n]) {
            setPresent(n, true);
            arp.append(n);
            inPlay[n] = true;
        }
    }
}

void Engine::runArpClock() {
    Arpeggiator& arp = arpeggiator;
    // Only an absurd host tempo could push the position out of the range of step
    // indices; start the clock again rather than compute with it.
    if (!(std::fabs(arp.position) < 1e15)) arp.restartClock();
    const double stepIndex = std::floor(arp.position);
    const int64_t g = static_cast<int64_t>(stepIndex);
    const double frac = arp.position - stepIndex;
    // Odd steps start late by half the swing, as a fraction of a step.
    const double h = (g & 1) != 0 ? static_cast<double>(arp.swing) * 0.5 : 0.0;

    ArpStep out;
    if (arp.noteOn &&
        (g != arp.lastStep || frac >= static_cast<double>(arp.gate) * (1.0 - h) + h || arp.length == 0)) {
        out.endPrevious = true;
        arp.noteOn = false;
    }
    if (arp.length > 0 && g != arp.lastStep && frac >= h) {
        arp.lastStep = g;
        arp.noteOn = true;
        out.play = true;
        arp.nextStep(out);
    }

    if (out.endPrevious) {
        for (int32_t i = 0; i < arpSoundingCount; ++i) releaseNote(arpSounding[i]);
        arpSoundingCount = 0;
    }
    if (!out.play) return;

    auto play = [&](int32_t source) {
        const int32_t n = source + out.octaveOffset;
        if (n > 127 || arpSoundingCount >= kArpNoteCapacity) return;
        if (!keyDown[n]) keyVelocity[n] = keyVelocity[source];
        logNote(n, true, keyVelocity[n]);
        startVoice(n, n);
        lastNote = n;
        arpSounding[arpSoundingCount++] = n;
    };
    if (arp.mode == kArpChord) {
        for (int32_t i = 0; i < arp.length; ++i) play(arp.notes[i]);
    } else {
        play(out.note);
    }
}

void Engine::updateArpeggiator() {
    Arpeggiator& arp = arpeggiator;
    const bool hold = isOn(values[param::arpHold]);

    // The settings stand while no parameter, the tempo or the rate moves.
    if (!controlMemo.arpSettings.same(static_cast<int32_t>(paramGeneration), hostTempo, sampleRate)) {
        arp.mode = std::clamp(choice(values[param::arpMode]), kArpUp, kArpChord);
        arp.octaves = std::max(1, choice(values[param::arpOctaves]) + 1);
        arp.gate = values[param::arpGate];
        arp.swing = values[param::arpSwing];
        arp.stepBeats = kNoteBeats[std::clamp(choice(values[param::arpRate]), 0, kArpRateCount - 1)];
        const double tempo = hostTempo > 0.0f ? hostTempo : values[param::slicerTempo];
        arp.increment = tempo / 60.0 / arp.stepBeats / static_cast<double>(sampleRate);
    }

    // Hold switched off: notes kept only by the latch leave the list.
    if (arp.latch && !hold) {
        for (int32_t i = arp.length - 1; i >= 0; --i)
            if (!arp.present[arp.notes[i]]) arp.removeNote(arp.notes[i]);
    }
    arp.latch = hold;

    if (prevHold && !hold) {
        if (!arpActive) {
            releaseLatched();
        } else {
            for (int32_t k = 0; k < 128; ++k)
                if (!keyDown[k]) arpKeys[k] = false;
            rebuildHeldNotes();
        }
    }
    prevHold = hold;

    const bool arpOn = isOn(values[param::arpOn]);
    if (arpOn && !arpActive) {
        // The keys sounding as plain notes end and feed the arpeggio instead.
        arp.reset();
        clearFlags(arpKeys);
        clearFlags(chordNotes);
        clearFlags(inPlay);
        for (int32_t k = 0; k < 128; ++k) {
            if (!keyDown[k]) continue;
            releaseNote(k);
            arpKeys[k] = true;
        }
        for (int32_t k = 0; k < 128; ++k) {
            if (!latched[k]) continue;
            latched[k] = false;
            releaseNote(k);
            arpKeys[k] = true;
        }
        arpActive = true;
        rebuildHeldNotes();
        if (hostPlaying) arp.followHost(hostPosition);
    } else if (!arpOn && arpActive) {
        // The arpeggio stops; the keys still held sound again as plain notes (or chords).
        for (int32_t i = 0; i < arpSoundingCount; ++i) releaseNote(arpSounding[i]);
        arpSoundingCount = 0;
        for (int32_t k = 0; k < 128; ++k)
            if (keyDown[k]) startNote(k, true);
        clearFlags(arpKeys);
        clearFlags(chordNotes);
        clearFlags(inPlay);
        arpActive = false;
    }

    // A chord change re-forms the list while it plays.
    if (arpActive && currentChordSignature() != chordSignature) rebuildHeldNotes();
}

void Engine::setTransport(double tempo, double ppqPosition, bool playing) {
    // A tempo that is not a finite positive number counts as none.
    const bool hasTempo = std::isfinite(tempo) && tempo > 0.0;
    hostTempo = hasTempo ? static_cast<float>(tempo) : 0.0f;
    hostPosition = ppqPosition;
    if (playing && hasTempo) {
        hostPlaying = true;
        arpeggiator.followHost(ppqPosition);
        // The slicer takes its tempo and its place in the pattern from the host.
        setupSlicer();
        slicer.followHost(ppqPosition);
    } else {
        hostPlaying = false;
        arpeggiator.synced = false;  // runs free from where it is
    }
}

void Engine::activeNotes(uint64_t& low, uint64_t& high) const {
    low = 0;
    high = 0;
    for (const Voice& voice : voices) {
        if (voice.state == Voice::Free || voice.state == Voice::Releasing) continue;
        const int32_t n = voice.note;
        if (!validKey(n)) continue;
        if (n < 64)
            low |= uint64_t{1} << n;
        else
            high |= uint64_t{1} << (n - 64);
    }
}

}  // namespace velquorin
