#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace brivana::server {

// Token buckets keyed by text (client address, email). Thread-safe; time is passed in
// so tests need no clock. The key table is capped so attacker-chosen keys cannot grow it.
class RateLimiter {
 public:
  RateLimiter(double capacity, double refillPerSecond, std::size_t maxKeys = 10000);

  // Takes one token; false when the bucket is empty. `retryAfterMs` then says when one is back.
  bool take(const std::string& key, std::int64_t nowMs, std::int64_t* retryAfterMs = nullptr);
  // Whether `take` would succeed, without taking.
  bool available(const std::string& key, std::int64_t nowMs, std::int64_t* retryAfterMs = nullptr);

 private:
  struct Bucket {
    double tokens;
    std::int64_t updatedMs;
  };
  void refill(Bucket& b, std::int64_t nowMs) const;
  bool check(const std::string& key, std::int64_t nowMs, std::int64_t* retryAfterMs, bool consume);
  void prune(std::int64_t nowMs);

  double capacity_;
  double refillPerMs_;
  std::size_t maxKeys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace brivana::server
