#pragma once
// The toast queue: every outcome the user should know of passes through here.
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "studio/random.h"

namespace brivana {

using protocol::ToastMessage;
using protocol::ToastTone;

class ToastQueue {
 public:
  static constexpr double kLifetimeMs = 3400;
  static constexpr size_t kVisible = 3;
  static constexpr std::string_view kTimerPrefix = "toast:";

  // Keeps the two newest toasts and appends the new one; its removal is asked for as a timer.
  void show(std::string text, ToastTone tone, double wallNow, SeededRandom& random,
            protocol::Commands& out);
  // Handles the queue's own timers; false for any other timer id.
  bool onTimerFired(const std::string& timerId);
  const std::vector<ToastMessage>& toasts() const { return toasts_; }

 private:
  std::vector<ToastMessage> toasts_;
};

}  // namespace brivana
