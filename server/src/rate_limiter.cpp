#include "rate_limiter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brivana::server {

RateLimiter::RateLimiter(double capacity, double refillPerSecond, std::size_t maxKeys)
    : capacity_(capacity), refillPerMs_(refillPerSecond / 1000.0), maxKeys_(std::max<std::size_t>(maxKeys, 1)) {}

void RateLimiter::refill(Bucket& b, std::int64_t nowMs) const {
  if (nowMs > b.updatedMs) {
    b.tokens = std::min(capacity_, b.tokens + double(nowMs - b.updatedMs) * refillPerMs_);
    b.updatedMs = nowMs;
  }
}

void RateLimiter::prune(std::int64_t nowMs) {
  // Full buckets carry no information: dropping them is free.
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    refill(it->second, nowMs);
    it = it->second.tokens >= capacity_ ? buckets_.erase(it) : std::next(it);
  }
  if (buckets_.size() < maxKeys_) return;
  // Still full of active keys: forget the least recently touched half.
  std::vector<std::int64_t> times;
  times.reserve(buckets_.size());
  for (const auto& [_, b] : buckets_) times.push_back(b.updatedMs);
  auto mid = times.begin() + std::ptrdiff_t(times.size() / 2);
  std::nth_element(times.begin(), mid, times.end());
  const std::int64_t cutoff = *mid;
  for (auto it = buckets_.begin(); it != buckets_.end();)
    it = it->second.updatedMs <= cutoff ? buckets_.erase(it) : std::next(it);
}

bool RateLimiter::take(const std::string& key, std::int64_t nowMs, std::int64_t* retryAfterMs) {
  return check(key, nowMs, retryAfterMs, true);
}

bool RateLimiter::available(const std::string& key, std::int64_t nowMs, std::int64_t* retryAfterMs) {
  return check(key, nowMs, retryAfterMs, false);
}

bool RateLimiter::check(const std::string& key, std::int64_t nowMs, std::int64_t* retryAfterMs, bool consume) {
  std::lock_guard guard(mutex_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (!consume) return true;  // an unknown key has a full bucket
    if (buckets_.size() >= maxKeys_) prune(nowMs);
    it = buckets_.emplace(key, Bucket{capacity_, nowMs}).first;
  }
  Bucket& b = it->second;
  refill(b, nowMs);
  if (b.tokens >= 1.0) {
    if (consume) b.tokens -= 1.0;
    return true;
  }
  if (retryAfterMs) {
    *retryAfterMs = refillPerMs_ > 0 ? std::int64_t(std::ceil((1.0 - b.tokens) / refillPerMs_)) : INT64_MAX;
  }
  return false;
}

}  // namespace brivana::server
