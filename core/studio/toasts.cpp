#include "studio/toasts.h"

#include "studio/text.h"

namespace brivana {

void ToastQueue::show(std::string text, ToastTone tone, double wallNow, SeededRandom& random,
                      protocol::Commands& out) {
  ToastMessage toast;
  toast.id = wholeMilliseconds(wallNow) + "-" +
             random.fractionText();
  toast.text = std::move(text);
  toast.tone = tone;
  while (toasts_.size() >= kVisible) {
    // The dropped toast's removal timer has nothing left to remove.
    out.push_back(protocol::TimerCancel{std::string(kTimerPrefix) + toasts_.front().id});
    toasts_.erase(toasts_.begin());
  }
  out.push_back(protocol::TimerStart{std::string(kTimerPrefix) + toast.id, kLifetimeMs, false});
  toasts_.push_back(std::move(toast));
}

bool ToastQueue::onTimerFired(const std::string& timerId) {
  if (!timerId.starts_with(kTimerPrefix)) return false;
  const std::string id = timerId.substr(kTimerPrefix.size());
  std::erase_if(toasts_, [&](const ToastMessage& t) { return t.id == id; });
  return true;
}

}  // namespace brivana
