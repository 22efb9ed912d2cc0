#pragma once
// Names of the 128 MIDI controllers, as hosts show the controller parameters.

#include <string>

namespace iplug::vst3 {

// "Modulation Wheel" for 1, "Sustain Pedal" for 64, "Controller 3" for an unassigned number.
std::string midiControllerName(int controller);

}  // namespace iplug::vst3
