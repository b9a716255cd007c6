#include "studio/studio_context.h"

#include "studio/studio_app.h"

namespace brivana {

namespace {
constexpr const char* kToastOwner = "toast";
}

StudioContext::StudioContext(StudioApp& app) : app_(app) {
  timers_.own(kToastOwner, [this](std::uint64_t, const protocol::TimerFired& e) { toasts_.onTimerFired(e.id); });
}

void StudioContext::toast(std::string text, ToastTone tone) {
  toasts_.show(std::move(text), tone, wallNow_, random_, timers_.next(kToastOwner), *out_);
}

Layout& StudioContext::layout() { return app_.layout_; }
const Layout& StudioContext::layout() const { return app_.layout_; }
Preferences& StudioContext::preferences() { return app_.preferences_; }
const Preferences& StudioContext::preferences() const { return app_.preferences_; }
Account& StudioContext::account() { return app_.account_; }
const Account& StudioContext::account() const { return app_.account_; }
Recording& StudioContext::recording() { return app_.recording_; }
const Recording& StudioContext::recording() const { return app_.recording_; }

const RootState& StudioContext::rootState() const { return app_.state_; }

void StudioContext::stopAll() { app_.applyStopAll(); }
void StudioContext::endBackendSession() { app_.applyEndBackendSession(); }
void StudioContext::preferCloudEngine() { app_.state_.engineMode = EngineMode::Decart; }
void StudioContext::selectEffect(const looks::LiveEffect& effect) { app_.selectEffect(effect); }

}  // namespace brivana
