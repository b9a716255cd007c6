#include "runtime/toasts.h"

#include "runtime/text.h"

namespace brivana {

void ToastQueue::show(std::string text, ToastTone tone, double wallNow, SeededRandom& random,
                      std::string removalTimer, protocol::Commands& out) {
  ToastMessage toast;
  toast.id = wholeMilliseconds(wallNow) + "-" +
             random.fractionText();
  toast.text = std::move(text);
  toast.tone = tone;
  while (toasts_.size() >= kVisible) {
    // The dropped toast's removal timer has nothing left to remove.
    protocol::append(out, protocol::TimerCancel{removalTimers_.front()});
    toasts_.erase(toasts_.begin());
    removalTimers_.erase(removalTimers_.begin());
  }
  protocol::append(out, protocol::TimerStart{removalTimer, kLifetimeMs, false});
  toasts_.push_back(std::move(toast));
  removalTimers_.push_back(std::move(removalTimer));
}

void ToastQueue::onTimerFired(const std::string& removalTimer) {
  for (std::size_t i = 0; i < removalTimers_.size(); ++i)
    if (removalTimers_[i] == removalTimer) {
      toasts_.erase(toasts_.begin() + std::ptrdiff_t(i));
      removalTimers_.erase(removalTimers_.begin() + std::ptrdiff_t(i));
      return;
    }
}

}  // namespace brivana
