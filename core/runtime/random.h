#pragma once
// Deterministic random source seeded by the shell, so ids and room codes repeat in tests.
#include <cstdint>
#include <cstdio>
#include <string>

namespace brivana {
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed = 0) : state_(seed) {}
  void reseed(uint64_t seed) { state_ = seed; }

  // splitmix64: small, fast and good enough for ids and codes (nothing here is a secret).
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double fraction() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform in [0, bound) for bound > 0.
  uint64_t below(uint64_t bound) {
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t value;
    do value = next();
    while (value >= limit);
    return value % bound;
  }
  // A fraction written as a decimal, the way ids of the web platform show one.
  std::string fractionText() {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.16g", fraction());
    return buffer;
  }

 private:
  uint64_t state_;
};
}  // namespace brivana
