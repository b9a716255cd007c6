// Throughput of the host's asset decoding over the real table.
//   asset_decode_bench [benchmark flags]     measure
//   asset_decode_bench --dump DIR            write each entry's compressed bytes to DIR/N.br
//                                             (so the brotli command line decodes the same bytes)
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "asset_table.h"

using namespace brivana::host;

namespace {

void DecodeWholeTable(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& entry : studioAssets()) {
      auto body = decompress(entry);
      benchmark::DoNotOptimize(body);
      bytes += entry.originalSize;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["entries"] = static_cast<double>(studioAssets().size());
}
BENCHMARK(DecodeWholeTable)->Unit(benchmark::kMillisecond);

void ServeEntryPageFallback(benchmark::State& state) {
  const AssetTable table(studioAssets());
  for (auto _ : state) benchmark::DoNotOptimize(table.serve("/no/such/path"));
}
BENCHMARK(ServeEntryPageFallback)->Unit(benchmark::kMicrosecond);

int dump(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  size_t index = 0, raw = 0;
  for (const auto& entry : studioAssets()) {
    std::ofstream out(dir / (std::to_string(index++) + ".br"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(entry.data), static_cast<std::streamsize>(entry.size));
    raw += entry.originalSize;
  }
  std::cout << raw << "\n";  // decompressed bytes, for the caller's throughput figure
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return dump(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
