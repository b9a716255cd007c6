#pragma once
// The "Image to Video" workspace: a portrait and a script become a talking clip through one
// backend call; when the backend answers without a cloud video, the clip is rendered here as a
// Studio Preview. The form and the clips last for the run, across workspace switches.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/generated/talking_video.h"
#include "protocol/generated/view_model.h"
#include "runtime/runtime.h"
#include "voice/catalogue.h"

namespace brivana {

class Account;
struct VoiceState;
class Looks;
class Preferences;
class VoiceOutput;

namespace talking_video {

struct Limits {
  int maxLipSyncChars = 360;
  int maxLipSyncSeconds = 25;
  int maxRefVideoMb = 18;
  int maxRefVideoSeconds = 15;
  double refVideoToleranceSec = 0.5;
  int maxFixedLengthChars = 500;
  int maxClips = 8;
};
inline constexpr Limits kLimits{};
inline constexpr double kBytesPerMb = 1048576.0;

using protocol::TalkingVideoMode;

struct Model {
  std::string id;
  std::string label;
  std::string provider;
  TalkingVideoMode mode;
  bool supportsReferenceVideo;
  std::string tagline;
  int maxSeconds;
};

const std::vector<Model>& models();
// The catalogue entry, else the first (the default).
const Model& findModel(std::string_view id);
bool inCatalogue(std::string_view id);

struct Named {
  std::string id;
  std::string label;
  std::string hint;
};
const std::vector<Named>& styleThemes();
const std::vector<Named>& aspectRatios();
const std::vector<Named>& motionIntensities();
const std::vector<std::string>& demoScripts();

// Whitespace-separated words.
std::vector<std::string> words(std::string_view text);
// max(2, round(words / 2.4)), uncapped.
int estimateLipSyncSeconds(std::string_view script);
// The first `limit` characters (code points) of the text.
std::string cutToChars(std::string_view text, int limit);
int charCount(std::string_view text);

// A decoded speech clip: its length and its loudness per preview frame (RMS), when the audio is
// a WAV the core can read.
struct SpeechEnvelope {
  double durationSec = 0;
  std::vector<double> rmsPerFrame;
};
std::optional<SpeechEnvelope> wavEnvelope(const std::vector<std::uint8_t>& wav, int fps);
// The same from decoded samples of one channel.
SpeechEnvelope speechEnvelope(std::span<const float> samples, double sampleRate, int fps);

struct PreviewInput {
  std::string spokenText;
  std::optional<SpeechEnvelope> speech;  // none: no audio, or audio the core cannot read
  std::optional<double> audioSeconds;    // the audio's length when it is known otherwise
  bool burnCaptions = true;
  std::string aspectRatio = "16:9";
  std::string styleTheme = "natural";
  std::string motionIntensity = "natural";
};
// Size, length and every frame of a Studio Preview.
protocol::PreviewPlan planPreview(const PreviewInput& input, bool vp9Opus);

}  // namespace talking_video

struct PortraitSource {
  std::string id;
  std::string name;
  BlobId blob;
};

struct ReferenceClip {
  std::string name;
  BlobId blob;
  double durationSec = 0;
  double sizeMb = 0;
};

struct TalkingClip {
  std::string id;
  protocol::TalkingClipMode mode = protocol::TalkingClipMode::StudioPreview;
  std::string model;
  std::optional<BlobId> videoBlob;
  std::optional<std::string> videoUrl;
  std::string videoExt;
  BlobId portraitBlob;
  std::string sourceText;
  std::string spokenText;
  std::optional<std::string> targetLang;
  std::string voiceProvider;
  std::optional<BlobId> audioBlob;
  double durationSec = 0;
  bool usedReferenceVideo = false;
  std::string createdAt;
};

struct TalkingVideoState {
  // None until the user chooses: the portrait then follows the live studio's active uploaded
  // avatar, the voice the studio's current voice, and the custom voice whether one is registered.
  std::optional<PortraitSource> portrait;
  bool portraitChosen = false;
  std::optional<ReferenceClip> reference;
  std::string modelId = talking_video::models().front().id;
  std::string aspectRatio = "16:9";
  std::string styleTheme = "natural";
  std::string motionIntensity = "natural";
  int clipLength = 5;
  std::optional<std::string> voiceId;
  std::optional<bool> useCustomVoice;
  std::string script = talking_video::demoScripts().front();
  bool scriptCut = false;  // the last edit ran past the limit and was cut to it
  bool translateFirst = false;
  std::string sourceLang = "English";
  std::string targetLang = "Spanish";
  bool burnCaptions = true;
  bool busy = false;
  std::string progress;
  std::vector<TalkingClip> clips;  // newest first
  std::optional<std::string> selectedClipId;
};

class TalkingVideo {
 public:
  TalkingVideo(Runtime& runtime, const Account& account, const Looks& looks, const Preferences& preferences,
               const VoiceState& voice, VoiceOutput& voiceOutput);
  const TalkingVideoState& state() const { return state_; }

  void onEvent(const protocol::TalkingVideoPortraitFile& e);
  void onEvent(const protocol::TalkingVideoPickPersona& e);
  void onEvent(const protocol::TalkingVideoPersonaLoaded& e);
  void onEvent(const protocol::TalkingVideoUseStudioAvatar& e);
  void onEvent(const protocol::TalkingVideoRemovePortrait& e);
  void onEvent(const protocol::TalkingVideoReferenceFile& e);
  void onEvent(const protocol::TalkingVideoReferenceProbed& e);
  void onEvent(const protocol::TalkingVideoRemoveReference& e);
  void onEvent(const protocol::TalkingVideoSelectModel& e);
  void onEvent(const protocol::TalkingVideoChoose& e);
  void onEvent(const protocol::TalkingVideoSetFlag& e);
  void onEvent(const protocol::TalkingVideoSelectGender& e);
  void onEvent(const protocol::TalkingVideoScript& e);
  void onEvent(const protocol::TalkingVideoUseTemplate& e);
  void onEvent(const protocol::TalkingVideoGenerate& e);
  void onEvent(const protocol::TalkingVideoSubmitted& e);
  void onEvent(const protocol::TalkingVideoSpeechDecoded& e);
  void onEvent(const protocol::TalkingVideoReplay& e);
  void onEvent(const protocol::TalkingVideoAudition& e);
  void onEvent(const protocol::TalkingVideoPreviewProgress& e);
  void onEvent(const protocol::TalkingVideoPreviewRendered& e);
  void onEvent(const protocol::TalkingVideoSelectClip& e);
  void onEvent(const protocol::TalkingVideoDownloadClip& e);
  void onEvent(const protocol::TalkingVideoClipSaved& e);

  // ---- derived values ----
  const talking_video::Model& model() const { return talking_video::findModel(state_.modelId); }
  bool referenceMode() const;
  bool fixedLengthMode() const;
  int scriptLimit() const;
  std::string scriptNotice() const;
  // The portrait Generate sends: the chosen one, else the studio's active uploaded avatar.
  std::optional<PortraitSource> effectivePortrait() const;
  const voice::RegionalVoice& chosenVoice() const;
  bool customVoiceOn() const;
  bool cloudReady() const;

  void fillView(protocol::ViewModel& view) const;

 private:
  // What a clip in the making needs once the backend has answered.
  struct PendingClip {
    std::string label;
    std::string renderingText;  // the progress once the request has left
    std::string requestId;
    std::string modelId;
    PortraitSource portrait;
    std::optional<std::string> targetLang;
    std::string aspectRatio, styleTheme, motionIntensity;
    bool burnCaptions = true;
    // Filled from the backend's answer while the preview renders.
    std::string jobId;
    TalkingClip clip;
    std::optional<double> backendSeconds;  // the answer's durationSec, when it gave one
    int durationMs = 0;
  };

  void onGenerated(std::uint64_t sequence, const protocol::HttpResponse& e);
  // The Studio Preview of the pending clip, its length and mouth following the speech when known.
  void renderPreview(const std::optional<talking_video::SpeechEnvelope>& speech);
  // A clip without audio of its own is read aloud by the platform's speech.
  void readAloud(const TalkingClip& clip);
  void finishClip(TalkingClip clip, bool cloud, std::string label);
  void fail(const std::string& message);
  void setPortrait(PortraitSource portrait);
  void setReference(std::optional<ReferenceClip> reference);
  // Blobs the workspace holds, counted by reference: a portrait can be the form's and several
  // clips' at once. A blob is released when its last holder lets go.
  void hold(const BlobId& blob);
  void letGo(const BlobId& blob);
  void letGo(const std::optional<BlobId>& blob) {
    if (blob) letGo(*blob);
  }
  const TalkingClip* selectedClip() const;

  Runtime& runtime_;
  const Account& account_;
  const Looks& looks_;
  const Preferences& preferences_;
  const VoiceState& voice_;
  VoiceOutput& voiceOutput_;
  TalkingVideoState state_;
  std::optional<PendingClip> pending_;
  // A reference video whose length is being read.
  std::optional<ReferenceClip> probing_;
  std::map<BlobId, int> held_;
  std::map<std::string, std::string> downloads_;  // download id → clip id
  int downloadCount_ = 0;
  int jobCount_ = 0;
};

}  // namespace brivana
