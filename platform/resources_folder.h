#pragma once
// Finding the installed resources folder (the editor page and the factory samples).

#include <string>

namespace velquorin {

// The absolute file name of the program or shared module that holds `address`; the
// program file for nullptr. "" when it cannot be found.
std::string moduleFileOf(const void* address);

// The resources folder for the module that holds `moduleAddress` (nullptr: the
// program): see findResourcesFolderForModuleFile.
std::string findResourcesFolder(const void* moduleAddress);

// With d the folder of `moduleFile`: "d/Resources", then "Resources" in the parent of
// d, the first that holds "web/index.html"; else the fallback folder, unchecked.
std::string findResourcesFolderForModuleFile(const std::string& moduleFile);

// The install prefix's share folder + "/Tandrel/Velquorin", or "" when the build has
// no absolute install prefix.
std::string fallbackResourcesFolder();

}  // namespace velquorin
