#pragma once
// The studio core's root: owns the root state and turns each event into commands.
#include <string>

#include "protocol/protocol.h"
#include "studio/random.h"
#include "studio/root_state.h"

namespace brivana {

class StudioApp {
 public:
  protocol::Commands dispatch(const protocol::Event& event);
  // What the views render: compact, no catalogues, no secrets.
  Json viewModel() const;
  const RootState& state() const { return state_; }

  // ---- operations other modules call; each returns the commands it needs run ----
  protocol::Commands showToast(std::string text, ToastTone tone = ToastTone::Info);
  // Flags from the backend sign-in. Any cloud provider switches to the cloud engine; the
  // studio never switches back to the demo on its own.
  protocol::Commands deliverProviders(const ProviderFlags& providers);
  // The sign-in chose another backend: stored at once, without a toast.
  protocol::Commands changeBaseUrl(std::string vpsUrl);
  // Sign-out: everything live stops, the peer room is left and the token forgotten.
  protocol::Commands endBackendSession();
  protocol::Commands stopAll();

 private:
  void onEvent(const protocol::Start& e);
  void onEvent(const protocol::StorageLoaded& e);
  void onEvent(const protocol::TimerFired& e);
  void onEvent(const protocol::HttpResponse& e);
  void onEvent(const protocol::SettingsSaved& e);
  void storeSettings();
  void toast(std::string text, ToastTone tone);
  void applyProviders(const ProviderFlags& providers);
  void applyBaseUrl(std::string vpsUrl);
  void applyStopAll();
  void applyEndBackendSession();

  // Runs an operation with the command list it appends to: the list of the dispatch that is
  // running, or a fresh one that is returned.
  template <typename F>
  protocol::Commands collect(F&& operation) {
    if (out_) {
      operation();
      return {};
    }
    protocol::Commands commands;
    out_ = &commands;
    operation();
    out_ = nullptr;
    return commands;
  }

  RootState state_;
  SeededRandom random_;
  std::string origin_;
  protocol::Commands* out_ = nullptr;
  double wallNow_ = 0;  // of the event being handled
};

}  // namespace brivana
