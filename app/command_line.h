#pragma once
// The standalone program's command line: a screenshot mode and a mode without audio and
// MIDI devices.

#include <string>
#include <vector>

namespace velquorin {

struct CommandLineOptions {
    // No audio or MIDI device is opened.
    bool noIoMode = false;
    // Target file of an unattended screenshot; when not empty, no-I/O mode holds as well.
    std::string screenshotPath;
};

// Reads the arguments after the program name, in order: "--screenshot" takes the next
// argument, whatever it is, as the screenshot path (nothing when there is none); "--no-io"
// sets no-I/O mode; every other argument, and every empty one, is ignored.
CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments);
CommandLineOptions parseCommandLine(int argc, const char* const* argv);

// True when the devices stay closed: no-I/O mode, or a screenshot was asked for.
bool devicesDisabled(const CommandLineOptions& options);

}  // namespace velquorin
