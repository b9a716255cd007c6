#pragma once
// The toast queue: every outcome the user should know of passes through here.
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "runtime/random.h"

namespace brivana {

using protocol::ToastMessage;
using protocol::ToastTone;

class ToastQueue {
 public:
  static constexpr double kLifetimeMs = 3400;
  static constexpr size_t kVisible = 3;
  // Keeps the two newest toasts and appends the new one; its removal is asked for as the timer
  // `removalTimer`.
  void show(std::string text, ToastTone tone, double wallNow, SeededRandom& random, std::string removalTimer,
            protocol::Commands& out);
  // Removes the toast whose removal timer this is, if it is still shown.
  void onTimerFired(const std::string& removalTimer);
  const std::vector<ToastMessage>& toasts() const { return toasts_; }

 private:
  std::vector<ToastMessage> toasts_;
  std::vector<std::string> removalTimers_;  // beside `toasts_`
};

}  // namespace brivana
