/*
 * Queries the processor at run time to pick the lane count.
 */
#include "engine/dsp/lanes.h"

namespace velquorin {

int32_t laneWidth() {
#if defined(__x86_64__) && defined(__GNUC__)
    // Initialised on first call, thread-safely.
    static const int32_t width = __builtin_cpu_supports("avx2") ? 8 : 4;
    return width;
#else
    return 4;
#endif
}

}  // namespace velquorin
