#pragma once
// Looks: how the live character looks and the live updates that change it on the connected
// engine. Effects and the scene prompt compose one prompt; personas and the uploaded avatar
// library choose the face (and with it the look text and the voice); the virtual background is a
// room's description or a photo. The library is stored under its own key, each picture
// downscaled by the shell before it is kept.
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engines/engine_name.h"
#include "looks/look_state.h"
#include "protocol/generated/looks.h"
#include "protocol/generated/studio.h"
#include "protocol/generated/view_model.h"
#include "runtime/runtime.h"

namespace brivana {

class LiveSession;
class Preferences;
class LiveVoice;

namespace looks {
struct LiveEffect;
struct VirtualBackground;
}  // namespace looks

// Uploads are kept no larger than this on their long side, as JPEG: twelve phone photos stored
// whole would not fit the web view's storage, and engines refuse pictures past their limits.
inline constexpr int kStoredPictureMaxSide = 1024;
inline constexpr const char* kStoredPictureType = "image/jpeg";
inline constexpr double kStoredPictureQuality = 0.88;

class Looks {
 public:
  Looks(Runtime& runtime, LiveSession& live, const Preferences& preferences, LiveVoice& liveVoice);
  const LookState& state() const { return state_; }
  // The chosen effect, and the scene prompt composed of the look text and that effect: what the
  // engines and the demo renderer are given.
  const looks::LiveEffect& selectedEffect() const;
  std::string composedPrompt() const;

  void onEvent(const protocol::SelectEffect& e);
  void onEvent(const protocol::ChangePrompt& e);
  void onEvent(const protocol::ApplyPrompt& e);
  void onEvent(const protocol::EnginePromptUpdated& e);
  void onEvent(const protocol::SelectPreset& e);
  void onEvent(const protocol::SelectUploadedAvatar& e);
  void onEvent(const protocol::MoveUploadedAvatar& e);
  void onEvent(const protocol::RemoveUploadedAvatar& e);
  void onEvent(const protocol::UploadAvatar& e);
  void onEvent(const protocol::PictureEncoded& e);
  void onEvent(const protocol::EngineAvatarUpdated& e);
  void onEvent(const protocol::ToggleBackgroundPanel& e);
  void onEvent(const protocol::ChangeBackgroundCategory& e);
  void onEvent(const protocol::ChooseBackground& e);
  void onEvent(const protocol::SwitchBackgroundOff& e);
  void onEvent(const protocol::UploadBackground& e);
  void onEvent(const protocol::EngineBackgroundUpdated& e);

  // The stored library, read at start: each decodable picture moves into the blob table (and to
  // the shell); the pictures of a list it replaces are released.
  void loadStored(const std::optional<std::string>& storedText);
  // The outcome of a library write.
  void stored(const protocol::StorageWritten& e);

  // The effect becomes the active one and goes to the connected engine (Alt+digit too).
  void selectEffect(const looks::LiveEffect& effect);
  // A voice chosen for the active uploaded portrait is remembered with it and stored.
  void setActivePortraitVoice(const voice::RegionalVoice& voice);

  void fillView(protocol::ViewModel& view) const;

 private:
  // What an engine's answer to a live update announces.
  struct Announcement {
    std::string success;
    std::string failure;
    bool errorMessageFirst = false;  // the engine's own message, when it has one, over `failure`
  };
  struct PendingUpload {
    BlobId file;
    std::string name;
  };

  // The announcement of an engine's answer, once: none when nothing waits for it or it comes
  // from an earlier session.
  std::optional<Announcement> takeAnnouncement(int call, int generation);
  void announce(const Announcement& announcement, bool ok);
  std::optional<engines::EngineName> connectedEngine() const;
  int generation() const;
  int nextCall() { return ++call_; }
  // The connected engine when it takes prompt updates.
  std::optional<engines::EngineName> promptTakingEngine() const;
  void sendPrompt(engines::EngineName engine, Announcement announcement);
  void switchBackground(bool enabled, const looks::VirtualBackground& room);
  void selectUploaded(const UploadedAvatar& avatar);
  void swapLiveAvatar(const std::string& name, bool uploaded);
  void addUploaded(UploadedAvatar avatar);
  void releasePicture(const UploadedAvatar& avatar);
  void releaseCustomBackground();
  void save();

  Runtime& runtime_;
  LiveSession& live_;
  const Preferences& preferences_;
  LiveVoice& liveVoice_;
  LookState state_;
  int call_ = 0;
  std::map<int, Announcement> announcements_;  // by call number
  std::optional<int> backgroundCall_;  // the live background update in flight
  std::map<std::string, PendingUpload> uploads_;  // pictures being encoded, by request id
  uint64_t uploadSequence_ = 0;
  // The library as it is in storage, by id, and the writes not yet answered, in order.
  std::set<std::string> storedIds_;
  std::deque<std::vector<std::string>> writes_;
  // Portraits storage could not take: kept for this run, left out of the stored list.
  std::set<std::string> unkept_;
};

}  // namespace brivana
