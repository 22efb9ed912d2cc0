#pragma once
// The audio-file extensions the program imports, lower case and without dots.

#include <string>
#include <vector>

namespace velquorin {

// "wav", "flac", "mp3", "m4a", "wma", in this order. Built once per process on first
// use (safe under concurrent first calls) and shared by every caller.
const std::vector<std::string>& supportedAudioExtensions();

}  // namespace velquorin
