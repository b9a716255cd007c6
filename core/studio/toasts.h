#pragma once
// The toast queue: every outcome the user should know of passes through here.
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "studio/random.h"

namespace brivana {

enum class ToastTone { Info, Success, Error };
NLOHMANN_JSON_SERIALIZE_ENUM(ToastTone, {{ToastTone::Info, "info"},
                                         {ToastTone::Success, "success"},
                                         {ToastTone::Error, "error"}})

struct ToastMessage {
  std::string id;
  std::string text;
  ToastTone tone = ToastTone::Info;
  bool operator==(const ToastMessage&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ToastMessage, id, text, tone)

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
