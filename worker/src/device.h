#pragma once

#include <string>

namespace brivana::worker {

// The processor this worker computes on, as the studio names it to the user, e.g.
// "CPU · AMD EPYC 7B13 · 2 cores". Nothing here uses a GPU.
std::string deviceName();

// The cores this process may run on (taskset narrows them), not all the machine has.
unsigned usableCores();

// Sizes OpenCV's own thread pool to the usable cores: left to itself it may count the machine's,
// and its threads then crowd the few cores the worker was given.
void fitOpenCvThreads();

}  // namespace brivana::worker
