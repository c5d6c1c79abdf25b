// A stop asked for by the user (or the run that owns a job), seen through a
// flag that any layer may be handed: one test for it everywhere, so that
// every wait and transfer ends alike.
#pragma once

#include <atomic>

namespace platform {

// True when flag is given and set.
inline bool stop_requested(const std::atomic<bool>* flag) {
    return flag != nullptr && flag->load();
}

}  // namespace platform
