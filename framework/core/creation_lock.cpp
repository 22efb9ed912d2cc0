/*
 * Hands every caller the same mutex, constructed during the first call.
 */
#include "framework/core/creation_lock.h"

namespace iplug {

std::mutex& creationLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace iplug
