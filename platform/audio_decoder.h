#pragma once
// The system audio decoder: FFmpeg's demuxers and decoders, restricted to local files.

#include <string>
#include <vector>

namespace velquorin {

// Decodes the first audio stream of the file at `path` (UTF-8) into at most two
// channels of 32-bit float at the file's own rate, at most rate x maxSeconds frames per
// channel. Only plain local files are opened: no URL protocols, no device or pipe, and
// only the container formats of the supported extensions. Non-finite samples become 0.
// On success `sampleRate` is set and true returned (at least 4 frames); on failure
// `error` holds one of the decoder's error texts. `channels` is replaced once the
// format is known, so it may be left as empty lists on failure.
bool decodeWithMediaFoundation(const std::string& path, double maxSeconds, std::vector<std::vector<float>>& channels,
                               float& sampleRate, std::string& error);

}  // namespace velquorin
