/*
 * Builds a display name for a MIDI controller number from a fixed table of assigned names. Numbers
 * 32..63 have no entries of their own and borrow the name of the controller 32 below, with a
 * suffix. Whatever has no name gets a numbered one, so the result is never empty.
 */
#include "framework/vst3/midi_controller_names.h"

namespace iplug::vst3 {

namespace {

// nullptr where MIDI assigns no meaning; 32..63 are the low bytes of 0..31.
const char* assignedName(int c) {
    // clang-format off
    switch (c) {
        case 0: return "Bank Select";
        case 1: return "Modulation Wheel";
        case 2: return "Breath Controller";
        case 4: return "Foot Controller";
        case 5: return "Portamento Time";
        case 6: return "Data Entry";
        case 7: return "Channel Volume";
        case 8: return "Balance";
        case 10: return "Pan";
        case 11: return "Expression";
        case 12: return "Effect Control 1";
        case 13: return "Effect Control 2";
        case 16: return "General Purpose 1";
        case 17: return "General Purpose 2";
        case 18: return "General Purpose 3";
        case 19: return "General Purpose 4";
        case 64: return "Sustain Pedal";
        case 65: return "Portamento";
        case 66: return "Sostenuto";
        case 67: return "Soft Pedal";
        case 68: return "Legato Footswitch";
        case 69: return "Hold 2";
        case 70: return "Sound Variation";
        case 71: return "Resonance";
        case 72: return "Release Time";
        case 73: return "Attack Time";
        case 74: return "Cutoff";
        case 75: return "Decay Time";
        case 76: return "Vibrato Rate";
        case 77: return "Vibrato Depth";
        case 78: return "Vibrato Delay";
        case 79: return "Sound Controller 10";
        case 80: return "General Purpose 5";
        case 81: return "General Purpose 6";
        case 82: return "General Purpose 7";
        case 83: return "General Purpose 8";
        case 84: return "Portamento Control";
        case 88: return "High Resolution Velocity";
        case 91: return "Reverb Send";
        case 92: return "Tremolo Depth";
        case 93: return "Chorus Send";
        case 94: return "Celeste Depth";
        case 95: return "Phaser Depth";
        case 96: return "Data Increment";
        case 97: return "Data Decrement";
        case 98: return "NRPN LSB";
        case 99: return "NRPN MSB";
        case 100: return "RPN LSB";
        case 101: return "RPN MSB";
        case 120: return "All Sound Off";
        case 121: return "Reset All Controllers";
        case 122: return "Local Control";
        case 123: return "All Notes Off";
        case 124: return "Omni Mode Off";
        case 125: return "Omni Mode On";
        case 126: return "Mono Mode On";
        case 127: return "Poly Mode On";
        // Covers the gaps, such as 3 and 9, as well as 32..63 and numbers outside 0..127. The
        // caller must test for nullptr before making a string of the result.
        default: return nullptr;
    }
    // clang-format on
}

}  // namespace

// Three outcomes: 33 looks up 1 and gives "Modulation Wheel LSB"; 35 looks up 3, finds nothing and
// falls through to "Controller 35"; 74 is found directly as "Cutoff". The range test has to come
// first, because a direct lookup of 33 would find no name.
std::string midiControllerName(int controller) {
    if (controller >= 32 && controller < 64) {
        if (const char* high = assignedName(controller - 32)) return std::string(high) + " LSB";
    } else if (const char* name = assignedName(controller)) {
        return name;
    }
    return "Controller " + std::to_string(controller);
}

}  // namespace iplug::vst3
