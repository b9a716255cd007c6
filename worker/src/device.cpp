#include "device.h"

#include <sched.h>

#include <fstream>
#include <thread>

#include <opencv2/core/utility.hpp>

namespace brivana::worker {

namespace {

std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) break;
    const auto begin = line.find_first_not_of(" \t", colon + 1);
    if (begin != std::string::npos) return line.substr(begin);
  }
  return "processor";
}

}  // namespace

unsigned usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void fitOpenCvThreads() {
  cv::setNumThreads(int(usableCores()));
}

std::string deviceName() {
  const auto cores = usableCores();
  return "CPU · " + cpuModel() + " · " + std::to_string(cores) + (cores == 1 ? " core" : " cores");
}

}  // namespace brivana::worker
