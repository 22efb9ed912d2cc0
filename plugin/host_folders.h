#pragma once
// The folders the plug-in reports to the Instance: the per-user data folder's base and the
// installed resources folder. A small Linux form that stands in until the platform layer
// offers its own lookups; the Host operations switch to those then.

#include <string>

namespace velquorin {

// The per-user local application-data folder: $XDG_DATA_HOME when it is absolute, else
// ".local/share" in the home folder ($HOME when absolute, else the account's home).
// "" when none of them can be found.
std::string localAppDataFolder();

// The file that holds this code: the program itself in the standalone, else the shared
// module the code was loaded from (the program when it is linked in).
std::string moduleFileOfThisCode(bool standalone);

// "Resources" beside the module file, or one level up, whichever holds web/index.html as a
// regular file; else Tandrel/Velquorin in the first absolute entry of $XDG_DATA_DIRS
// (/usr/local/share when unset), returned without checking it; "" when there is none.
std::string resourcesFolderFor(const std::string& moduleFile);

}  // namespace velquorin
