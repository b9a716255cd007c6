// The core's bookkeeping per demo frame, natively: the same session and frames that
// bench/core_dispatch.mjs sends the WebAssembly module, so the two figures compare. With
// "effects", the events are effect selections instead (one look update each, cycling the table).
// Usage: core_dispatch_bench SESSION.jsonl [FRAMES] [effects]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "studio/text_core.h"

namespace {

const char* const kEffects[] = {"fx-cyberpunk", "fx-anime", "fx-pixar", "fx-noir", "fx-golden", "fx-holo", "fx-none"};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SESSION.jsonl [FRAMES]\n", argv[0]);
    return 2;
  }
  const int frames = argc > 2 ? std::atoi(argv[2]) : 3000;
  const bool effects = argc > 3 && std::string(argv[3]) == "effects";
  brivana::TextCore core;
  std::ifstream session(argv[1]);
  for (std::string line; std::getline(session, line);)
    if (!line.empty()) core.dispatch(line);
  if (core.viewModel().find("\"isLive\":true") == std::string::npos) {
    std::fprintf(stderr, "the session did not end live: %s\n", core.viewModel().substr(0, 400).c_str());
    return 1;
  }

  // Frames as the demo painter reports them, 30 a second from 1 s on.
  std::vector<std::string> events;
  for (int i = 0; i < frames; ++i) {
    const double t = 1000 + i * (1000.0 / 30);
    const std::string times = "\"now\":" + std::to_string(t) + ",\"wallNow\":" + std::to_string(1.7e12 + t);
    events.push_back(effects ? "{\"type\":\"selectEffect\"," + times + ",\"effectId\":\"" + kEffects[i % 7] + "\"}"
                             : "{\"type\":\"demoFrame\"," + times + ",\"t\":" + std::to_string(t) + "}");
  }
  std::vector<double> us;
  us.reserve(events.size());
  double revision = core.revision();
  int viewReads = 0;
  std::size_t answered = 0;
  for (const auto& event : events) {
    const auto start = std::chrono::steady_clock::now();
    answered += core.dispatch(event).size();
    // As the shell does: the view model is read only when the revision moved.
    if (core.revision() != revision) {
      revision = core.revision();
      answered += core.viewModel().size();
      ++viewReads;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  // Printed so the answers cannot be optimised away.
  std::printf("native: %d %s, view model read %d times: %.2f us median, %.2f us p95 each, %zu bytes answered\n",
              frames, effects ? "effect selections" : "demo frames", viewReads, percentile(us, 50), percentile(us, 95),
              answered);
  return 0;
}
