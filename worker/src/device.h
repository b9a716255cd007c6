#pragma once

#include <string>

namespace brivana::worker {

// The processor this worker computes on, as the studio names it to the user, e.g.
// "CPU · AMD EPYC 7B13 · 2 cores". Nothing here uses a GPU.
std::string deviceName();

}  // namespace brivana::worker
