#pragma once
// The studio's preferences: the stored settings record, the preferences dialog and its
// connection check.
#include <optional>
#include <string>

#include "protocol/generated/preferences.h"
#include "protocol/generated/view_model.h"
#include "preferences/settings.h"
#include "runtime/runtime.h"

namespace brivana {

class Account;

struct PreferencesState {
  bool settingsLoaded = false;
  StudioSettings settings;
  bool settingsOpen = false;
  // A new generation on every open and close recreates the dialog's view.
  int settingsDrawerGeneration = 0;
  bool connectionChecking = false;
  std::optional<std::string> connectionResult;
};

class Preferences {
 public:
  Preferences(Runtime& runtime, Account& account);
  const PreferencesState& state() const { return state_; }

  void onEvent(const protocol::SettingsSaved& e);
  void onEvent(const protocol::OpenSettings& e);
  void onEvent(const protocol::CloseSettings& e);
  void onEvent(const protocol::CheckConnection& e);

  // The record read from storage at start (none when nothing is stored).
  void loadStored(const std::optional<std::string>& storedText);
  // Another backend was chosen: stored at once, without a toast.
  void adoptServer(std::string vpsUrl);
  void closeDrawer();
  // Recreates the open dialog's view, so its working copy is read again.
  void renewDrawer() { ++state_.settingsDrawerGeneration; }

  void fillView(protocol::ViewModel& view) const;

 private:
  void store();
  void endConnectionCheck();
  void onConnectionCheckAnswer(std::uint64_t sequence, const protocol::HttpResponse& e);

  Runtime& runtime_;
  Account& account_;
  PreferencesState state_;
};

}  // namespace brivana
