#pragma once
// Writing files that hold users' work so that no failure leaves a damaged one: the bytes
// go to a temporary file in the target's own folder, are flushed to disk, and only the
// complete file is renamed into place. The temporary name is short and does not depend
// on the target's name, so a target whose name is as long as the file system allows
// can still be written; it starts with a dot and ends in ".tmp", so no listing of
// presets, wavetables or samples takes it for one of its files.

#include <string>
#include <string_view>

namespace velquorin {

// Writes bytes to path, replacing any file there. mode is the new file's permission
// bits (before the umask). False when anything failed: the old file is then as it was
// and no temporary file is left.
bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0666);

// Copies the regular file at source to target, which must not exist yet: never
// overwrites, also when a file appears at target meanwhile. False when anything failed
// (a full disk, say): then nothing is left at target and no temporary file remains.
bool copyFileAtomically(const std::string& source, const std::string& target);

}  // namespace velquorin
