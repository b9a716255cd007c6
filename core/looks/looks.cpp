#include "looks/looks.h"

#include <algorithm>

#include "looks/backgrounds.h"
#include "looks/effects.h"
#include "live/live_session.h"
#include "preferences/preferences.h"
#include "preferences/settings.h"
#include "runtime/text.h"
#include "voice/live_voice.h"
#include "voice/voice_state.h"

namespace brivana {

namespace {

using engines::EngineName;

constexpr const char* kPictureOwner = "picture";

std::string randomBase36(SeededRandom& random, int count) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  for (int i = 0; i < count; ++i) text += kDigits[random.below(36)];
  return text;
}

bool isPictureFile(const std::string& contentType, double size) {
  return contentType.starts_with("image/") && size > 0;
}

void giveVoice(UploadedAvatar& avatar, const voice::RegionalVoice& voice) {
  avatar.voiceGender = voice.gender;
  avatar.cartesiaVoiceId = voice.cartesiaVoiceId;
  avatar.elevenVoiceId = voice.elevenVoiceId;
  avatar.voiceLabel = voice.name;
  avatar.voiceRegion = voice.region;
  avatar.voiceAccentSearch = voice.accentSearch;
}

}  // namespace

Looks::Looks(Runtime& runtime, LiveSession& live, const Preferences& preferences, LiveVoice& liveVoice)
    : runtime_(runtime), live_(live), preferences_(preferences), liveVoice_(liveVoice) {}

std::optional<EngineName> Looks::connectedEngine() const { return live_.connectedEngine(); }
int Looks::generation() const { return live_.generation(); }

const looks::LiveEffect& Looks::selectedEffect() const { return looks::effectOrDefault(state_.selectedEffectId); }

std::string Looks::composedPrompt() const { return looks::composePrompt(state_.prompt, &selectedEffect()); }

// ---- effects and the scene prompt ----

void Looks::onEvent(const protocol::SelectEffect& e) {
  for (const auto& effect : looks::liveEffects())
    if (effect.id == e.effectId) return selectEffect(effect);
}

void Looks::selectEffect(const looks::LiveEffect& effect) {
  state_.selectedEffectId = effect.id;
  live_.lookChanged();
  const std::string active = "Effect active: " + effect.name + " (" + effect.shortcut + ")";
  if (const auto engine = promptTakingEngine()) {
    sendPrompt(*engine, {active, "Could not update live effect on stream"});
  } else {
    runtime_.toast("Effect selected: " + effect.name, ToastTone::Info);
  }
}

void Looks::onEvent(const protocol::ChangePrompt& e) { state_.prompt = e.prompt; }

void Looks::onEvent(const protocol::ApplyPrompt&) {
  live_.lookChanged();
  if (const auto engine = promptTakingEngine()) {
    sendPrompt(*engine, {"Applied custom scene & effect live", "Could not update live stream prompt"});
  } else {
    runtime_.toast("Custom look saved for next live session", ToastTone::Info);
  }
}

std::optional<EngineName> Looks::promptTakingEngine() const {
  const auto engine = connectedEngine();
  if (!engine || engines::descriptorOf(*engine).promptUpdates == engines::PromptUpdates::None) return std::nullopt;
  return engine;
}

// An engine that takes prompts without confirming them is announced at once; a confirmed one
// when it answers.
void Looks::sendPrompt(EngineName engine, Announcement announcement) {
  const int call = nextCall();
  live_.sendEngineUpdate(protocol::EngineUpdatePrompt{engine, generation(), call, composedPrompt(),
                                             preferences_.state().settings.enhancePrompt});
  if (engines::descriptorOf(engine).promptUpdates == engines::PromptUpdates::Unconfirmed) {
    runtime_.toast(announcement.success, ToastTone::Success);
  } else {
    announcements_[call] = std::move(announcement);
  }
}

std::optional<Looks::Announcement> Looks::takeAnnouncement(int call, int generation) {
  auto found = announcements_.find(call);
  if (found == announcements_.end()) return std::nullopt;
  Announcement announcement = std::move(found->second);
  announcements_.erase(found);
  // An answer from an earlier session is not news any more.
  if (generation != this->generation()) return std::nullopt;
  return announcement;
}

void Looks::announce(const Announcement& announcement, bool ok) {
  runtime_.toast(ok ? announcement.success : announcement.failure, ok ? ToastTone::Success : ToastTone::Error);
}

void Looks::onEvent(const protocol::EnginePromptUpdated& e) {
  if (auto announcement = takeAnnouncement(e.call, e.generation)) announce(*announcement, e.ok);
}

// ---- personas and the uploaded avatar library ----

void Looks::onEvent(const protocol::SelectPreset& e) {
  const auto* persona = voice::findPersona(e.personaId);
  if (!persona) return;
  state_.activeAvatarId.reset();
  state_.selectedPresetId = persona->id;
  liveVoice_.lookChosen(voice::findVoiceByCartesiaId(persona->cartesiaVoiceId));
  state_.prompt = persona->prompt;
  live_.lookChanged();
  swapLiveAvatar(persona->name, false);
}

void Looks::onEvent(const protocol::SelectUploadedAvatar& e) {
  for (const auto& avatar : state_.uploadedAvatars)
    if (avatar.id == e.avatarId) return selectUploaded(avatar);
}

void Looks::selectUploaded(const UploadedAvatar& avatar) {
  state_.activeAvatarId = avatar.id;
  state_.selectedPresetId.reset();
  liveVoice_.lookChosen(
      avatar.cartesiaVoiceId.empty() ? nullptr : voice::findVoiceByCartesiaId(avatar.cartesiaVoiceId));
  state_.prompt = kUploadedAvatarLookText;
  live_.lookChanged();
  swapLiveAvatar(avatar.name, true);
}

// The new face on the connected engine, announced as its record says.
void Looks::swapLiveAvatar(const std::string& name, bool uploaded) {
  const auto engine = connectedEngine();
  const auto* swaps = engine ? &engines::descriptorOf(*engine).avatarSwaps : nullptr;
  if (!swaps || !*swaps) {
    if (uploaded) runtime_.toast("Active avatar: " + name, ToastTone::Success);
    return;
  }
  const int call = nextCall();
  protocol::EngineUpdateAvatar update{*engine, generation(), call, avatarImageSource(state_, runtime_.origin()),
                                      (*swaps)->withPrompt ? std::optional(composedPrompt()) : std::nullopt,
                                      preferences_.state().settings.enhancePrompt};
  const auto& texts = uploaded ? (*swaps)->uploaded : (*swaps)->persona;
  Announcement announcement{texts.successPrefix + name, texts.failure, (*swaps)->errorMessageFirst};
  if (texts.atOnce) {
    runtime_.toast(announcement.success, ToastTone::Success);
  } else {
    announcements_[call] = std::move(announcement);
  }
  // Sent once its announcement is in place: the cloud stream may answer at once.
  live_.sendEngineUpdate(std::move(update));
}

void Looks::onEvent(const protocol::EngineAvatarUpdated& e) {
  auto announcement = takeAnnouncement(e.call, e.generation);
  if (!announcement) return;
  if (announcement->errorMessageFirst && !e.error.empty()) announcement->failure = e.error;
  // A swap that is not waited for is announced either way.
  announce(*announcement, e.ok || announcement->failure.empty());
}

void Looks::onEvent(const protocol::UploadAvatar& e) {
  if (!isPictureFile(e.contentType, e.size)) {
    runtime_.releaseBlob(e.file);
    return;
  }
  const std::string requestId = std::string(kPictureOwner) + ":" + std::to_string(++uploadSequence_);
  uploads_[requestId] = {e.file, e.name};
  runtime_.emit(protocol::PictureEncode{requestId, e.file, kStoredPictureMaxSide, kStoredPictureType,
                                        kStoredPictureQuality});
}

void Looks::onEvent(const protocol::PictureEncoded& e) {
  auto found = uploads_.find(e.requestId);
  if (found == uploads_.end()) return;
  const PendingUpload upload = std::move(found->second);
  uploads_.erase(found);
  const auto bytes = runtime_.eventBytes();
  // The picture kept is the encoded copy; the file as chosen (of any size) is not needed again.
  runtime_.releaseBlob(upload.file);
  if (!e.ok || bytes.empty() || !e.contentType.starts_with("image/")) {
    runtime_.toast("Could not read " + upload.name + " as a picture", ToastTone::Error);
    return;
  }
  UploadedAvatar avatar;
  avatar.id = "av-" + wholeMilliseconds(runtime_.wallNow()) + "-" + randomBase36(runtime_.random(), 4);
  avatar.name = upload.name;
  avatar.picture = runtime_.publishBlob({e.contentType, {bytes.begin(), bytes.end()}});
  giveVoice(avatar, selectedRegionalVoice(liveVoice_.state()));
  addUploaded(std::move(avatar));
}

// Newest first; a thirteenth falls off the end.
void Looks::addUploaded(UploadedAvatar avatar) {
  auto& list = state_.uploadedAvatars;
  list.insert(list.begin(), std::move(avatar));
  while (list.size() > kMaxUploadedAvatars) {
    releasePicture(list.back());
    unkept_.erase(list.back().id);
    list.pop_back();
  }
  save();
  selectUploaded(list.front());
}

void Looks::onEvent(const protocol::MoveUploadedAvatar& e) {
  auto& list = state_.uploadedAvatars;
  const auto found = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.id == e.avatarId; });
  if (found == list.end()) return;
  const long from = found - list.begin();
  const long to = from + e.step;
  if (to < 0 || to >= static_cast<long>(list.size())) return;
  if (to < from) {
    std::rotate(list.begin() + to, list.begin() + from, list.begin() + from + 1);
  } else {
    std::rotate(list.begin() + from, list.begin() + from + 1, list.begin() + to + 1);
  }
  save();
}

void Looks::onEvent(const protocol::RemoveUploadedAvatar& e) {
  auto& list = state_.uploadedAvatars;
  const auto found = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.id == e.avatarId; });
  if (found == list.end()) return;
  const bool wasActive = state_.activeAvatarId == found->id;
  releasePicture(*found);
  unkept_.erase(found->id);
  list.erase(found);
  save();
  if (wasActive) {
    // The look text and the voice stay as they are; only the face goes back to the first persona.
    state_.activeAvatarId.reset();
    state_.selectedPresetId = voice::personas().front().id;
    live_.lookChanged();
    const auto engine = connectedEngine();
    const auto& swaps = engine ? engines::descriptorOf(*engine).avatarSwaps : std::nullopt;
    if (swaps && swaps->clearedOnRemove)
      live_.sendEngineUpdate(protocol::EngineUpdateAvatar{
          *engine, generation(), nextCall(), std::nullopt, std::nullopt,
          preferences_.state().settings.enhancePrompt});
  }
  runtime_.toast("Removed uploaded avatar", ToastTone::Info);
}

void Looks::setActivePortraitVoice(const voice::RegionalVoice& voice) {
  auto found = std::find_if(state_.uploadedAvatars.begin(), state_.uploadedAvatars.end(),
                            [&](const auto& a) { return a.id == state_.activeAvatarId; });
  if (found == state_.uploadedAvatars.end()) return;
  giveVoice(*found, voice);
  save();
}

void Looks::releasePicture(const UploadedAvatar& avatar) {
  if (avatar.picture) runtime_.releaseBlob(*avatar.picture);
}

// ---- storage ----

void Looks::loadStored(const std::optional<std::string>& storedText) {
  for (const auto& avatar : state_.uploadedAvatars) releasePicture(avatar);
  state_.uploadedAvatars = readUploadedAvatars(storedText);
  storedIds_.clear();
  unkept_.clear();
  // The picture is held once, in the blob table. One whose data URL does not decode has no
  // picture and keeps its text as it was stored.
  for (auto& avatar : state_.uploadedAvatars) {
    storedIds_.insert(avatar.id);
    if (auto picture = decodeDataUrl(avatar.storedDataUrl)) {
      avatar.picture = runtime_.publishBlob(std::move(*picture));
      avatar.storedDataUrl.clear();
    }
  }
}

// Portraits storage refused stay out of every later write, so the list already stored keeps
// its entries rather than losing them to a newcomer that cannot be kept.
void Looks::save() {
  std::vector<UploadedAvatar> kept;
  std::vector<std::string> ids;
  for (const auto& avatar : state_.uploadedAvatars)
    if (!unkept_.count(avatar.id)) {
      kept.push_back(avatar);
      ids.push_back(avatar.id);
    }
  writes_.push_back(std::move(ids));
  runtime_.emit(protocol::StorageWrite{kUploadedAvatarsStorageKey, uploadedAvatarsText(kept, runtime_.blobs()), true});
}

void Looks::stored(const protocol::StorageWritten& e) {
  if (writes_.empty()) return;
  const std::vector<std::string> ids = std::move(writes_.front());
  writes_.pop_front();
  if (e.ok) {
    storedIds_ = {ids.begin(), ids.end()};
    return;
  }
  std::string names;
  for (const auto& avatar : state_.uploadedAvatars) {
    const bool written = std::find(ids.begin(), ids.end(), avatar.id) != ids.end();
    if (!written || storedIds_.count(avatar.id) || unkept_.count(avatar.id)) continue;
    unkept_.insert(avatar.id);
    names += (names.empty() ? "" : ", ") + avatar.name;
  }
  runtime_.toast(names.empty() ? "Could not save your avatar library: the studio's storage is full"
                               : "Could not keep " + names +
                                     " for next time: the studio's storage is full. It stays until you close the studio.",
                 ToastTone::Error);
}

// ---- the virtual background ----

void Looks::onEvent(const protocol::ToggleBackgroundPanel&) {
  if (!state_.backgroundApplying) state_.backgroundPanelOpen = !state_.backgroundPanelOpen;
}

void Looks::onEvent(const protocol::ChangeBackgroundCategory& e) {
  if (looks::findBackgroundCategory(e.category)) state_.backgroundCategory = e.category;
}

void Looks::onEvent(const protocol::ChooseBackground& e) {
  const auto* room = looks::findBackground(e.backgroundId);
  if (!room || state_.backgroundApplying) return;
  state_.selectedBackgroundId = room->id;
  releaseCustomBackground();
  state_.backgroundEnabled = true;
  switchBackground(true, *room);
}

void Looks::onEvent(const protocol::SwitchBackgroundOff&) {
  if (state_.backgroundApplying) return;
  state_.backgroundEnabled = false;
  switchBackground(false, looks::backgroundOrDefault(state_.selectedBackgroundId));
}

void Looks::onEvent(const protocol::UploadBackground& e) {
  if (!isPictureFile(e.contentType, e.size) || state_.backgroundApplying) {
    runtime_.releaseBlob(e.file);
    return;
  }
  releaseCustomBackground();
  state_.customBackground = CustomBackground{e.name, e.file};
  state_.backgroundEnabled = true;
  switchBackground(true, looks::backgroundOrDefault(state_.selectedBackgroundId));
}

void Looks::releaseCustomBackground() {
  if (state_.customBackground) runtime_.releaseBlob(state_.customBackground->picture);
  state_.customBackground.reset();
}

// Only an engine that renders backgrounds takes one live; any other choice waits for the next Go Live.
void Looks::switchBackground(bool enabled, const looks::VirtualBackground& room) {
  const auto& custom = state_.customBackground;
  const std::string name = custom ? custom->name : room.name;
  const auto engine = connectedEngine();
  if (!engine || !engines::descriptorOf(*engine).takesBackground) {
    runtime_.toast(enabled ? "Virtual background set: " + name + " (applies on Go Live)"
                           : "Virtual background off — using your real room",
                   ToastTone::Info);
    return;
  }
  state_.backgroundApplying = true;
  runtime_.toast(enabled ? "Switching live background to " + name + "…" : "Restoring your real room background…",
                 ToastTone::Info);
  const int call = nextCall();
  backgroundCall_ = call;
  announcements_[call] = {enabled ? "Background active: " + name : "Real room background restored",
                          "Could not update live background right now"};
  live_.sendEngineUpdate(protocol::EngineUpdateBackground{
      *engine, generation(), call, enabled && !custom ? std::optional(room.prompt) : std::nullopt,
      enabled && custom ? std::optional(custom->picture) : std::nullopt});
}

void Looks::onEvent(const protocol::EngineBackgroundUpdated& e) {
  if (e.call != backgroundCall_) return;
  backgroundCall_.reset();
  state_.backgroundApplying = false;
  if (auto announcement = takeAnnouncement(e.call, e.generation)) announce(*announcement, e.ok);
}

// ---- the view ----

void Looks::fillView(protocol::ViewModel& v) const {
  v.selectedPresetId = state_.selectedPresetId;
  v.selectedEffectId = state_.selectedEffectId;
  v.prompt = state_.prompt;
  for (const auto& a : state_.uploadedAvatars)
    v.looks.uploadedAvatars.push_back({a.id, a.name, a.picture, a.voiceGender, a.voiceLabel, a.voiceRegion});
  v.looks.activeAvatarId = activeUploadedAvatar(state_) ? state_.activeAvatarId : std::nullopt;
  auto& b = v.looks.background;
  b.enabled = state_.backgroundEnabled;
  b.panelOpen = state_.backgroundPanelOpen;
  b.applying = state_.backgroundApplying;
  b.category = state_.backgroundCategory;
  b.selectedId = state_.selectedBackgroundId;
  b.customName = state_.customBackground ? std::optional(state_.customBackground->name) : std::nullopt;
  b.pillText = state_.backgroundApplying ? "Applying BG…" : "Background: " + backgroundLabel(state_);
  b.uploadText = state_.customBackground
                     ? "Custom: " + std::string(firstCodePoints(state_.customBackground->name, 12))
                     : "Upload Room Photo";
}

}  // namespace brivana
