#pragma once
// The per-user folders the program uses, and safe creation of files and folders in a
// temporary folder that other users share.

#include <string>

namespace velquorin {

// Local application data: $XDG_DATA_HOME when it is absolute, else the home folder's
// ".local/share" ($HOME, then the account's home). "" only when no home is known.
// No trailing "/". Read from the environment on every call.
std::string localAppDataFolder();

// The temporary-files folder: $TMPDIR when it is absolute, else "/tmp"; always with a
// trailing "/".
std::string tempFilesFolder();

// Makes sure `path` is a folder of this user's own: created with mode 0700 when
// missing; an existing one counts only when it is a real folder (not a link) owned by
// this user. Its parent must exist.
bool createOwnedFolder(const std::string& path);

// Opens `path` for writing, emptied, without following a link at its last component:
// created with mode 0600 when missing; an existing one counts only when it is a regular
// file owned by this user. Returns the descriptor (close-on-exec), or -1.
int createOwnedFile(const std::string& path);

}  // namespace velquorin
