#pragma once
// One note of a phrase that a tool plays through the engine (times in seconds).

namespace velquorin::tools {

struct NoteCommand {
    double time = 0.0;
    int key = 60;
    float velocity = 1.0f;
    double duration = 1.0;
};

}  // namespace velquorin::tools
