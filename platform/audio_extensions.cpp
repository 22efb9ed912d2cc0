/*
 * Keeps the importable extensions in one function-local list and hands callers a reference to it.
 */
#include "platform/audio_extensions.h"

namespace velquorin {

const std::vector<std::string>& supportedAudioExtensions() {
    static const std::vector<std::string> extensions{"wav", "flac", "mp3", "m4a", "wma"};
    return extensions;
}

}  // namespace velquorin
