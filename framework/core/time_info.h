#pragma once
// The host's transport as the wrapper found it for the current block.

namespace iplug {

struct ITimeInfo {
    double tempo = 120.0;
    double ppqPos = 0.0;  // musical position in quarter notes
    double samplePos = 0.0;
    bool transportIsRunning = false;
};

}  // namespace iplug
