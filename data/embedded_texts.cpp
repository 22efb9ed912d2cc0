// The build stamp and the release notes. The example presets are generated into
// data/example_presets.cpp.

#include "data/embedded_texts.h"

namespace velquorin {

namespace {

// Ten digits in five pairs, largest unit first: in this value 26 is the year, the 16 near the end
// the hour and the closing 24 the minute. Because each field has a fixed width with a leading zero
// where needed, comparing two stamps as plain text also orders them by time within one century.
// The value is a literal, so compiling the same source again gives the same stamp.
constexpr std::string_view kBuildStamp = "2611261624";

// A raw string literal: quotes, backslashes and parentheses in the notes need no escaping, and the
// text ends only at a closing parenthesis followed by md and a quote, a sequence the notes must
// therefore not contain. The heading follows the opening parenthesis directly, since a line break
// there would put an empty line first. The break before the closing delimiter supplies the final
// line feed that the header promises. Indentation is part of the text too: two spaces continue a
// Markdown list item. The view's length is counted up to the first null character.
constexpr std::string_view kChangelog = R"md(# Changelog

All notable changes to Velquorin are listed here, newest first. The format follows
Keep a Changelog, and version numbers follow Semantic Versioning: a major release may
change how saved sounds or projects load, a minor release adds features and keeps
everything saved before it loading as it did, and a patch release only fixes faults.

## 1.2.0 - 2026-11-26

### Added
- Lo-fi chain: wow, flutter, bit and rate crushing, tape (drive, hiss, dropouts, cassette
  or VHS machine) and vinyl (crackle, noise, wear), each placed before the ensemble,
  after the phaser or at the output.
- Slow pitch drift, smooth or stepped, for a gently detuned analogue feel.
- Air source: white, pink, breath and grain noise, with colour and key tracking.
- Factory samples: 63 recorded instruments and sounds, from balafon and cello to gongs
  and radio recordings of space, played one-shot, looped or as grains.
- 99 factory presets built on the factory samples, and a Lo-fi example preset.
- Wave previews in the editor for every wave choice, with all eight frames of each
  built-in wavetable.
- Playheads for sample and grain playback in the editor.

### Changed
- The factory list now holds 283 presets in 18 categories.
- Every voice runs its own copy of filters A and B on its own mix of sources, so the
  filter envelopes follow each note.
- Modulation display values are sent at most every 40 ms, which keeps large sessions
  responsive.

### Fixed
- Sample files with invalid sample values (NaN or infinity) are cleaned on import
  instead of silencing the whole output.
- A replaced wavetable or sample stays alive until no audio block can still read it,
  also while the host has stopped processing.
- A resonator whose model is switched while it rings falls silent when its sound has
  ended, whichever model rang before.

## 1.1.1 - 2026-08-27

### Fixed
- Changing the MIDI channel in the standalone program, resetting the plug-in or an
  all-notes-off message ends every note that was sent out, so no note hangs downstream.
- MIDI passed on to the output is in time order and always inside the block.
- A waveguide string keeps its pitch when BBD or Invert is switched while it rings.
- The root note of a sample is found reliably at high sample rates.

### Changed
- Page requests with numbers out of range (notes, channels, sources, macros) are
  clamped before use.

## 1.1.0 - 2026-07-08

### Added
- Resonator source: a 32-mode modal bank or a waveguide string, excited by impulse,
  noise, mallet, pluck, blow, particle or bow, or by another source.
- FM source: six operators on ten algorithms, with harmonic, free and fixed ratios,
  feedback, detune and an envelope for the modulators.
- Phase-distortion source: eight shapes, an optional second shape, skew, resonance and
  envelopes for amount and resonance.
- Sixteen-step slicer with 13 named patterns, synced to the host tempo or its own.
- Shimmer and spring reverbs beside the hall, and a freeze switch.
- Eight macros, each driving up to 16 controls, toggles and choices included.
- User wavetables: WAV files in the Wavetables folder become band-limited tables.
- User samples: WAV, FLAC, MP3, M4A and WMA files in the Samples folder, with root
  detection and loop analysis.

### Changed
- The modulation matrix has eight rows; with the four LFOs and two envelopes that
  makes 14 modulation slots.
- Key and velocity zones for every source.

### Fixed
- Phase values that round up to a full cycle wrap to zero instead of clicking.

## 1.0.1 - 2026-04-20

### Fixed
- The first note after loading a project sounds even before the first block has been
  rendered.
- Releasing the sustain pedal no longer restarts the release of a voice that is
  already fading out.
- A preset name made only of characters that file names cannot hold is refused
  instead of saving a file without a name.

### Changed
- The editor keeps its own settings in Settings.json in the user data folder.

## 1.0.0 - 2026-03-12

### Added
- First release, as a VST3 plug-in, a CLAP plug-in and a standalone program.
- 16 voices, each with up to eight sources: computed waves, 33 built-in wavetables
  and noise.
- Two filters per source and filters A and B per voice, with ten filter types,
  envelopes and two filter LFOs each.
- Four LFOs, two modulation envelopes and a modulation matrix.
- Chord mode, an arpeggiator with seven modes, glide, vibrato and pitch sweep.
- Ensemble and chorus with optional BBD character, phaser, tempo-synced delay and
  hall reverb.
- A web editor with scope, spectrum and meters.
- User presets, grouped in packs, with export and import.
)md";

}  // namespace

// Hands out a pointer and a length into static storage, so nothing is copied or allocated and the
// view stays valid for the whole run. The constant is initialised at compile time, which lets
// other static initialisers call this before main starts.
std::string_view buildStamp() { return kBuildStamp; }

// The view covers the whole text, from the heading to the last line feed. Callers should take the
// length from the view instead of searching for a terminator, which the string_view type does not
// promise. The characters are read-only, so a caller that wants to alter the notes needs its own
// copy.
std::string_view changelogText() { return kChangelog; }

}  // namespace velquorin
