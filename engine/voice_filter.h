#pragma once
// One filter of a voice with its own filter envelope: a source's filter A or B, or the
// voice's instance of a global filter.

#include "engine/envelope.h"
#include "engine/filter.h"

namespace velquorin {

struct VoiceFilter {
    Envelope envelope;
    Filter filter;
};

}  // namespace velquorin
