#pragma once
// One process-wide lock held around the construction of every plug-in object, so that the
// first object of a process builds the shared tables alone.

#include <mutex>

namespace iplug {

std::mutex& creationLock();

}  // namespace iplug
