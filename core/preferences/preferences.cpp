#include "preferences/preferences.h"

#include <vector>

#include "account/account.h"
#include "backend/backend.h"

namespace brivana {

namespace {
constexpr const char* kConnectionCheckOwner = "connectionCheck";

// The settings drawer's chips: which capabilities the backend's providers make available.
std::vector<protocol::ProviderChip> providerChips(const protocol::ProviderFlags& p) {
  return {{"Live Avatar", p.fal || p.decart},
          {"Translation", p.openai || p.gemini},
          {"Voice Engine", p.cartesia || p.elevenlabs},
          {"Pro Video", p.fal}};
}
}  // namespace

Preferences::Preferences(Runtime& runtime, Account& account) : runtime_(runtime), account_(account) {
  runtime_.requests().own(kConnectionCheckOwner, [this](std::uint64_t n, const protocol::HttpResponse& e) {
    onConnectionCheckAnswer(n, e);
  });
}

void Preferences::loadStored(const std::optional<std::string>& storedText) {
  state_.settings = loadSettings(storedText);
  state_.settingsLoaded = true;
  account_.probeSignUp();
}

void Preferences::onEvent(const protocol::SettingsSaved& e) {
  const std::string before = state_.settings.vpsUrl;
  state_.settings = settingsFromJson(e.settings);
  store();
  runtime_.toast("Preferences saved", ToastTone::Success);
  if (state_.settings.vpsUrl != before) account_.serverChanged();
}

void Preferences::adoptServer(std::string vpsUrl) {
  state_.settings.vpsUrl = std::move(vpsUrl);
  store();
}

void Preferences::store() {
  runtime_.emit(protocol::StorageWrite{kSettingsStorageKey, saveSettingsText(state_.settings)});
}

void Preferences::onEvent(const protocol::OpenSettings&) {
  state_.settingsOpen = true;
  ++state_.settingsDrawerGeneration;
  endConnectionCheck();
}

void Preferences::onEvent(const protocol::CloseSettings&) { closeDrawer(); }

void Preferences::closeDrawer() {
  state_.settingsOpen = false;
  ++state_.settingsDrawerGeneration;
  endConnectionCheck();
}

// Opening or closing the dialog abandons a running check: its answer has nobody to tell.
void Preferences::endConnectionCheck() {
  runtime_.requests().supersede(kConnectionCheckOwner);
  state_.connectionChecking = false;
  state_.connectionResult.reset();
}

void Preferences::onEvent(const protocol::CheckConnection&) {
  if (state_.connectionChecking) return;
  state_.connectionChecking = true;
  state_.connectionResult.reset();
  runtime_.emit(backend::request<protocol::endpoints::Health>(runtime_.requests().next(kConnectionCheckOwner),
                                                             state_.settings.vpsUrl, std::nullopt));
  // What the backend offers may have changed since sign-in: the provider chips show it now.
  account_.refreshProviders();
}

void Preferences::onConnectionCheckAnswer(std::uint64_t sequence, const protocol::HttpResponse& e) {
  // Only the latest check is waited for; the dialog may have been recreated meanwhile (a
  // sign-in to another server does that) and still shows it.
  if (!runtime_.requests().isNewest(kConnectionCheckOwner, sequence)) return;
  state_.connectionChecking = false;
  auto body = parseJson(e.body);
  if (e.networkError || !backend::isSuccessStatus(e.status) || !body) {
    state_.connectionResult = "Server unreachable";
    return;
  }
  const Json* ok = body->is_object() && body->contains("ok") ? &(*body)["ok"] : nullptr;
  const bool truthy = ok && !ok->is_null() && !(ok->is_boolean() && !ok->get<bool>()) &&
                      !(ok->is_number() && ok->get<double>() == 0) &&
                      !(ok->is_string() && ok->get<std::string>().empty());
  state_.connectionResult = truthy ? "Connected to Brivana Cloud" : "Unexpected response";
}

void Preferences::fillView(protocol::ViewModel& v) const {
  v.settingsLoaded = state_.settingsLoaded;
  v.settings = state_.settings;
  v.settingsOpen = state_.settingsOpen;
  v.settingsDrawer.generation = state_.settingsDrawerGeneration;
  v.settingsDrawer.checking = state_.connectionChecking;
  v.settingsDrawer.connectionResult = state_.connectionResult;
  v.settingsDrawer.chips = providerChips(account_.state().providers);
}

}  // namespace brivana
