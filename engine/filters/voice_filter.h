#pragma once
// One filter of a voice with its own filter envelope: a source's filter A or B, or the
// voice's instance of a global filter.

#include "engine/modulation/envelope.h"
#include "engine/filters/filter.h"

namespace velquorin {

struct VoiceFilter {
    Envelope envelope;
    Filter filter;
};

}  // namespace velquorin
