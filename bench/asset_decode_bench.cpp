// The host's asset decoding over the real table, beside libbrotlidec decoding the same bytes
// in-process into a buffer it keeps: what any program serving brotli'd entries pays at least.
// Repetitions of the two interleave at random; the ratio pairs each repetition with the other's.
//   asset_decode_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "asset_table.h"

using namespace brivana::host;

namespace {

size_t tableBytes() {
  size_t bytes = 0;
  for (const auto& entry : studioAssets()) bytes += entry.originalSize;
  return bytes;
}

// As the scheme handler decodes an entry for each request.
void HostDecodeWholeTable(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& entry : studioAssets()) {
      auto body = decompress(entry);
      benchmark::DoNotOptimize(body);
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tableBytes()));
  state.counters["entries"] = static_cast<double>(studioAssets().size());
}

// The library alone: one-shot decoding into one buffer allocated once, no result object.
void LibraryDecodeWholeTable(benchmark::State& state) {
  size_t largest = 0;
  for (const auto& entry : studioAssets()) largest = std::max(largest, entry.originalSize);
  std::vector<uint8_t> out(largest);
  for (auto _ : state)
    for (const auto& entry : studioAssets()) {
      size_t size = out.size();
      if (BrotliDecoderDecompress(entry.size, entry.data, &size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS)
        state.SkipWithError("libbrotlidec refused an entry");
      benchmark::DoNotOptimize(out.data());
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tableBytes()));
}

void ServeEntryPageFallback(benchmark::State& state) {
  const AssetTable table(studioAssets());
  for (auto _ : state) benchmark::DoNotOptimize(table.serve("/no/such/path"));
}

// Prints as the console does, and keeps each repetition's time per round for the ratio.
class PairingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
  }
  void printRatio(const std::string& studio, const std::string& bare) const {
    const auto s = times_.find(studio), b = times_.find(bare);
    if (s == times_.end() || b == times_.end()) return;
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(s->second.size(), b->second.size()); ++i)
      ratios.push_back(s->second[i] / b->second[i]);
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    std::printf("host decode / library in-process: %.2fx (%.2f-%.2f) over %zu repetitions each\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size());
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("HostDecodeWholeTable", HostDecodeWholeTable)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5);
  benchmark::RegisterBenchmark("LibraryDecodeWholeTable", LibraryDecodeWholeTable)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5);
  benchmark::RegisterBenchmark("ServeEntryPageFallback", ServeEntryPageFallback)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  PairingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("HostDecodeWholeTable", "LibraryDecodeWholeTable");
  benchmark::Shutdown();
  return 0;
}
