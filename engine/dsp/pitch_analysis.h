#pragma once
// Root pitch of a recording: a note named in its file name, or a measured fundamental.

#include <cstdint>
#include <string_view>

namespace velquorin {

// The last note written in a file name (e.g. "Piano C4.wav" -> 60, "Bass_F#2" -> 42,
// "Pad A-1" -> 9) as a MIDI note 0..127, or -1 when the name holds none. A note is a
// letter A-G that starts a word, an optional "#" or lower-case "b", an optional "-" and
// one digit that ends the word; a short extension is cut off first.
int32_t noteFromFileName(std::string_view fileName);

// Fundamental frequency of length samples at sampleRate, measured with the YIN method
// over lags for about 40 Hz to 2000 Hz; 0 when no pitch was found. The answer is always
// finite and positive when it is not 0.
float detectPitch(const float* samples, int32_t length, float sampleRate);

}  // namespace velquorin
