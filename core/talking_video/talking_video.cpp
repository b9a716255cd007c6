#include "talking_video/talking_video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "backend/backend.h"
#include "looks/looks.h"
#include "account/account.h"
#include "preferences/preferences.h"
#include "runtime/text.h"
#include "voice/voice_output.h"
#include "voice/voice_state.h"

namespace brivana {

namespace talking_video {

const std::vector<Model>& models() {
  static const std::vector<Model> table{
      {"fal-ai/bytedance/omnihuman/v1.5", "OmniHuman v1.5", "ByteDance", TalkingVideoMode::LipSync, false,
       "Photorealistic lip-sync talking avatar (exact face, hair & clothes)", 25},
      {"fal-ai/kling-video/ai-avatar/v2/pro", "Kling AI Avatar v2 Pro", "Kuaishou", TalkingVideoMode::LipSync, true,
       "Cinema-grade lip-sync avatar with custom scene & expression control", 25},
      {"fal-ai/kling-video/ai-avatar/v2/standard", "Kling AI Avatar v2 Fast", "Kuaishou", TalkingVideoMode::LipSync,
       true, "Faster lip-sync talking avatar for rapid social clips", 25},
      {"kling/v4/reference-to-video", "Kling v4 Reference Motion", "Kuaishou", TalkingVideoMode::ReferenceV2v, true,
       "Copy real body motion & camera choreography from your reference video", 10},
      {"alibaba/wan-3.0/image-to-video", "Alibaba Wan 3.0", "Alibaba", TalkingVideoMode::CinemaI2v, true,
       "Next-gen cinematic motion, reference video transfer & native audio", 10},
      {"bytedance/seedance-2.5/image-to-video", "ByteDance Seedance 2.5", "ByteDance", TalkingVideoMode::CinemaI2v,
       true, "Ultra-realistic physics, lighting & reference-guided character video", 10},
  };
  return table;
}

const Model& findModel(std::string_view id) {
  for (const auto& m : models())
    if (m.id == id) return m;
  return models().front();
}

bool inCatalogue(std::string_view id) {
  return std::any_of(models().begin(), models().end(), [&](const Model& m) { return m.id == id; });
}

const std::vector<Named>& styleThemes() {
  static const std::vector<Named> table{{"natural", "Natural Studio", ""},   {"cinematic", "Cinematic Film", ""},
                                        {"broadcast", "Broadcast News", ""}, {"podcast", "Warm Podcast", ""},
                                        {"cyberpunk", "Cyberpunk Neon", ""}, {"editorial", "Editorial", ""}};
  return table;
}

const std::vector<Named>& aspectRatios() {
  static const std::vector<Named> table{
      {"16:9", "Landscape", "16:9"}, {"9:16", "Portrait", "9:16"}, {"1:1", "Square", "1:1"}};
  return table;
}

const std::vector<Named>& motionIntensities() {
  static const std::vector<Named> table{{"subtle", "Subtle (Calm)", ""},
                                        {"natural", "Natural (Balanced)", ""},
                                        {"expressive", "Expressive (Animated)", ""}};
  return table;
}

const std::vector<std::string>& demoScripts() {
  static const std::vector<std::string> table{
      "Welcome to Brivana! This portrait was turned into a realistic talking video straight from a single image "
      "and script.",
      "Hi everyone, thanks for joining today. Let me walk you through our latest update in less than ten seconds.",
      "Hello from our international studio\u2014powered by live voice translation and custom voice cloning.",
  };
  return table;
}

namespace {

const Named* findNamed(const std::vector<Named>& table, std::string_view id) {
  for (const auto& n : table)
    if (n.id == id) return &n;
  return nullptr;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

int estimateLipSyncSeconds(std::string_view script) {
  return std::max(2, static_cast<int>(std::lround(double(words(trimmed(script)).size()) / 2.4)));
}

int charCount(std::string_view text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string cutToChars(std::string_view text, int limit) {
  int seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

namespace {

std::uint32_t readLe(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + std::size_t(i)];
  return v;
}

}  // namespace

// RIFF/WAVE with 16-bit PCM or 32-bit float samples: what the reference backend speaks in.
std::optional<SpeechEnvelope> wavEnvelope(const std::vector<std::uint8_t>& wav, int fps) {
  if (wav.size() < 12 || std::string(wav.begin(), wav.begin() + 4) != "RIFF" ||
      std::string(wav.begin() + 8, wav.begin() + 12) != "WAVE")
    return std::nullopt;
  int format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::size_t dataAt = 0, dataSize = 0;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::string id(wav.begin() + long(at), wav.begin() + long(at) + 4);
    const std::size_t size = readLe(wav, at + 4, 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= wav.size()) {
      format = int(readLe(wav, body, 2));
      channels = int(readLe(wav, body + 2, 2));
      rate = readLe(wav, body + 4, 4);
      bits = int(readLe(wav, body + 14, 2));
    } else if (id == "data") {
      dataAt = body;
      dataSize = std::min(size, wav.size() - body);  // a stream's header may not know its length
      break;
    }
    at = body + size + (size & 1);
  }
  const bool pcm16 = format == 1 && bits == 16, float32 = format == 3 && bits == 32;
  if (!(pcm16 || float32) || channels < 1 || rate < 1000 || dataAt == 0) return std::nullopt;
  const std::size_t frameBytes = std::size_t(channels) * std::size_t(bits / 8);
  const std::size_t count = dataSize / frameBytes;
  std::vector<float> first(count);  // the first channel stands for all
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = dataAt + i * frameBytes;
    if (pcm16) {
      first[i] = static_cast<float>(static_cast<std::int16_t>(readLe(wav, at, 2)) / 32768.0);
    } else {
      const std::uint32_t bitsOf = readLe(wav, at, 4);
      std::memcpy(&first[i], &bitsOf, sizeof(float));
    }
  }
  return speechEnvelope(first, rate, fps);
}

SpeechEnvelope speechEnvelope(std::span<const float> samples, double sampleRate, int fps) {
  SpeechEnvelope out;
  out.durationSec = double(samples.size()) / sampleRate;
  const std::size_t perFrame = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate / fps));
  for (std::size_t start = 0; start < samples.size(); start += perFrame) {
    const std::size_t end = std::min(samples.size(), start + perFrame);
    double sum = 0;
    for (std::size_t i = start; i < end; ++i) {
      const double s = std::isfinite(samples[i]) ? samples[i] : 0;
      sum += s * s;
    }
    out.rmsPerFrame.push_back(std::sqrt(sum / double(end - start)));
  }
  return out;
}

namespace {

constexpr int kFps = 25;
constexpr double kQuietLevel = 0.12;

struct Size {
  int width, height;
};
// "720p": the short side is 720 pixels.
Size previewSize(std::string_view aspect) {
  if (aspect == "9:16") return {720, 1280};
  if (aspect == "1:1") return {720, 720};
  return {1280, 720};
}

double motionScale(std::string_view motion) {
  if (motion == "subtle") return 0.5;
  if (motion == "expressive") return 1.6;
  return 1.0;
}

protocol::PreviewLook lookOf(std::string_view style) {
  const std::string backdrop = "blur(28px) brightness(0.42)";
  if (style == "cinematic") return {backdrop, "contrast(1.08) saturate(0.9) sepia(0.12)", "rgba(255, 170, 80, 0.08)", "#FFB340", true};
  if (style == "broadcast") return {backdrop, "contrast(1.05) saturate(1.05)", "", "#FF453A", false};
  if (style == "podcast") return {backdrop, "saturate(1.05) sepia(0.18)", "rgba(255, 150, 70, 0.10)", "#FF9F0A", false};
  if (style == "cyberpunk") return {backdrop, "contrast(1.12) saturate(1.35) hue-rotate(-12deg)", "rgba(191, 90, 242, 0.14)", "#BF5AF2", false};
  if (style == "editorial") return {backdrop, "grayscale(0.7) contrast(1.1)", "", "#F3F4F6", false};
  return {backdrop, "", "", "#0A84FF", false};
}

}  // namespace

protocol::PreviewPlan planPreview(const PreviewInput& in, bool vp9Opus) {
  const auto spoken = words(in.spokenText);
  const double n = double(spoken.size());
  double seconds = std::clamp(n / 2.4 + 0.8, 3.2, 18.0);
  const std::optional<double> audio = in.speech ? std::optional(in.speech->durationSec) : in.audioSeconds;
  if (audio && std::isfinite(*audio) && *audio > 0.5) seconds = std::min(30.0, *audio + 0.4);

  protocol::PreviewPlan plan;
  const Size size = previewSize(in.aspectRatio);
  plan.width = size.width;
  plan.height = size.height;
  plan.fps = kFps;
  plan.durationMs = static_cast<int>(std::lround(seconds * 1000));
  plan.mimeType = vp9Opus ? "video/webm;codecs=vp9,opus" : "video/webm";
  plan.look = lookOf(in.styleTheme);
  if (in.burnCaptions) plan.words = spoken;
  // Where the mouth sits in a front-facing head-and-shoulders portrait, as the personas are drawn.
  plan.mouthX = 0.5;
  plan.mouthY = 0.6;
  plan.mouthWidth = 0.085;

  // Loudness against the clip's own loudest moment, so a quiet voice still moves the mouth.
  double loudest = 0;
  if (in.speech)
    for (double r : in.speech->rmsPerFrame) loudest = std::max(loudest, r);
  const double m = motionScale(in.motionIntensity);
  const int frameCount = static_cast<int>(std::ceil(plan.durationMs * kFps / 1000.0));
  double level = kQuietLevel;
  for (int k = 0; k < frameCount; ++k) {
    const double t = double(k) / kFps;
    const double p = std::min(1.0, t / seconds);
    double target;
    if (in.speech) {
      const auto& rms = in.speech->rmsPerFrame;
      target = std::size_t(k) < rms.size() && loudest > 0 ? std::clamp(rms[std::size_t(k)] / (0.8 * loudest), kQuietLevel, 1.0)
                                                            : kQuietLevel;
    } else {
      // No envelope to follow: a speech-like flutter while the words last.
      target = t < seconds - 0.4 ? 0.25 + 0.7 * std::abs(std::sin(9.5 * t) * std::cos(4.2 * t)) : kQuietLevel;
    }
    // Opens at once, closes over a few frames, as a jaw does.
    level = std::max(target, level * 0.5 + target * 0.5);
    if (level - target < 0.01) level = target;
    protocol::PreviewFrame f;
    f.level = level;
    f.mouth = (level - kQuietLevel) / (1 - kQuietLevel);
    f.zoom = 1.03 + 0.014 * m * std::sin(1.1 * t) + 0.025 * p;
    f.driftX = 8 * m * std::sin(0.75 * t);
    f.driftY = 5 * m * std::cos(0.9 * t) + 4 * m * f.mouth;  // a small nod on stressed syllables
    f.tilt = 1.2 * m * std::sin(0.6 * t) + 0.8 * m * f.mouth * std::sin(3.1 * t);
    f.captionWords = in.burnCaptions && n > 0
                         ? std::max(1, std::min(int(n), static_cast<int>(std::ceil(p * n * 1.08))))
                         : 0;
    plan.frames.push_back(f);
  }
  return plan;
}

}  // namespace talking_video

namespace tv = talking_video;

namespace {

constexpr const char* kGenerateOwner = "talkingVideo";

// ISO 8601 in UTC from wall-clock milliseconds (days to a civil date after Howard Hinnant).
std::string isoTime(double wallMs) {
  const long long ms = std::stoll(wholeMilliseconds(wallMs));
  long long days = ms / 86400000, rest = ms % 86400000;
  days += 719468;
  const long long era = days / 146097, doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1, mo = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (mo <= 2);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", y, mo, d, rest / 3600000,
                rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
  return buf;
}

std::string modeLabel(const tv::Model& m) {
  return m.mode == tv::TalkingVideoMode::ReferenceV2v ? "Ref Motion"
         : m.mode == tv::TalkingVideoMode::LipSync    ? "Lip-Sync"
                                                      : "Cinema";
}

}  // namespace

TalkingVideo::TalkingVideo(Runtime& runtime, const Account& account, const Looks& looks,
                           const Preferences& preferences, const VoiceState& voice, VoiceOutput& voiceOutput)
    : runtime_(runtime),
      account_(account),
      looks_(looks),
      preferences_(preferences),
      voice_(voice),
      voiceOutput_(voiceOutput) {
  runtime_.requests().own(kGenerateOwner,
                          [this](std::uint64_t n, const protocol::HttpResponse& e) { onGenerated(n, e); });
}

// ---- derived values ----

bool TalkingVideo::referenceMode() const {
  return state_.reference.has_value() || model().mode == tv::TalkingVideoMode::ReferenceV2v;
}
bool TalkingVideo::fixedLengthMode() const { return referenceMode() || model().mode == tv::TalkingVideoMode::CinemaI2v; }
int TalkingVideo::scriptLimit() const {
  return fixedLengthMode() ? tv::kLimits.maxFixedLengthChars : tv::kLimits.maxLipSyncChars;
}

std::optional<PortraitSource> TalkingVideo::effectivePortrait() const {
  if (state_.portraitChosen) return state_.portrait;
  const UploadedAvatar* avatar = activeUploadedAvatar(looks_.state());
  auto picture = uploadedAvatarPicture(looks_.state());
  if (!avatar || !picture) return std::nullopt;
  return PortraitSource{avatar->id, avatar->name, *picture};
}

const voice::RegionalVoice& TalkingVideo::chosenVoice() const {
  if (state_.voiceId)
    if (const auto* v = voice::findVoice(*state_.voiceId)) return *v;
  const auto studio = activeVoice(looks_.state(), voice_);
  if (const auto* v = voice::findVoiceByCartesiaId(studio.cartesiaVoiceId)) return *v;
  return voice::regionalVoices().front();
}

namespace {
std::string registeredVoiceId(const VoiceState& voice) {
  return voice.voiceSample ? voice.voiceSample->remoteVoiceId.value_or("") : std::string();
}
}  // namespace

bool TalkingVideo::customVoiceOn() const {
  if (registeredVoiceId(voice_).empty()) return false;
  return state_.useCustomVoice.value_or(true);
}

bool TalkingVideo::cloudReady() const {
  const auto& p = account_.state().providers;
  return p.fal && (p.cartesia || p.elevenlabs || p.openai);
}

// ---- blobs ----

void TalkingVideo::hold(const BlobId& blob) { ++held_[blob]; }

void TalkingVideo::letGo(const BlobId& blob) {
  auto it = held_.find(blob);
  if (it == held_.end() || --it->second > 0) return;
  held_.erase(it);
  if (runtime_.blobs().find(blob)) {
    runtime_.releaseBlob(blob);
  } else {
    runtime_.emit(protocol::BlobRelease{blob});
  }
}

// ---- portrait ----

void TalkingVideo::setPortrait(PortraitSource portrait) {
  hold(portrait.blob);
  if (state_.portrait) letGo(state_.portrait->blob);
  state_.portrait = std::move(portrait);
  state_.portraitChosen = true;
}

void TalkingVideo::onEvent(const protocol::TalkingVideoPortraitFile& e) {
  setPortrait({"tv-" + wholeMilliseconds(runtime_.wallNow()), e.name, e.blob});
  runtime_.toast("Portrait loaded: " + e.name, ToastTone::Success);
}

void TalkingVideo::onEvent(const protocol::TalkingVideoPickPersona& e) {
  const auto* persona = voice::findPersona(e.personaId);
  if (!persona) {
    runtime_.emit(protocol::Log{"warn", "unknown persona: " + e.personaId});
    return;
  }
  runtime_.emit(protocol::TalkingVideoLoadPersona{persona->id, persona->imageUrl});
}

void TalkingVideo::onEvent(const protocol::TalkingVideoPersonaLoaded& e) {
  const auto* persona = voice::findPersona(e.personaId);
  if (!e.blob || !persona) {
    if (e.blob) runtime_.emit(protocol::BlobRelease{*e.blob});
    runtime_.toast("Could not load preset portrait", ToastTone::Error);
    return;
  }
  setPortrait({persona->id, persona->name, *e.blob});
  if (const auto* paired = voice::findVoiceByCartesiaId(persona->cartesiaVoiceId)) {
    state_.voiceId = paired->id;
    state_.useCustomVoice = false;
  }
  runtime_.toast("Loaded " + persona->name + " portrait & paired voice", ToastTone::Success);
}

// The studio's avatar belongs to the avatar library, which may drop it; the workspace keeps a copy.
void TalkingVideo::onEvent(const protocol::TalkingVideoUseStudioAvatar&) {
  const UploadedAvatar* avatar = activeUploadedAvatar(looks_.state());
  const auto picture = uploadedAvatarPicture(looks_.state());
  const Blob* bytes = picture ? runtime_.blobs().find(*picture) : nullptr;
  if (!avatar || !bytes) return;
  setPortrait({avatar->id, avatar->name, runtime_.publishBlob(*bytes)});
}

void TalkingVideo::onEvent(const protocol::TalkingVideoRemovePortrait&) {
  if (state_.portrait) letGo(state_.portrait->blob);
  state_.portrait.reset();
  state_.portraitChosen = true;
}

// ---- reference video ----

void TalkingVideo::setReference(std::optional<ReferenceClip> reference) {
  if (reference) hold(reference->blob);
  if (state_.reference) letGo(state_.reference->blob);
  state_.reference = std::move(reference);
}

void TalkingVideo::onEvent(const protocol::TalkingVideoReferenceFile& e) {
  const double sizeMb = e.sizeBytes / tv::kBytesPerMb;
  if (sizeMb > tv::kLimits.maxRefVideoMb) {
    runtime_.emit(protocol::BlobRelease{e.blob});
    runtime_.toast("Reference video is " + oneDecimal(sizeMb) + " MB. Max allowed is " +
                       std::to_string(tv::kLimits.maxRefVideoMb) + " MB (trim to 5-15 seconds).",
                   ToastTone::Error);
    return;
  }
  if (probing_) runtime_.emit(protocol::BlobRelease{probing_->blob});  // a newer pick overtakes it
  probing_ = ReferenceClip{e.name, e.blob, 0, sizeMb};
  runtime_.emit(protocol::TalkingVideoProbeReference{e.blob});
}

void TalkingVideo::onEvent(const protocol::TalkingVideoReferenceProbed& e) {
  if (!probing_ || probing_->blob != e.blob) return;
  ReferenceClip clip = std::move(*probing_);
  probing_.reset();
  // A length the browser cannot read counts as a typical short clip.
  clip.durationSec = e.durationSec && std::isfinite(*e.durationSec) ? *e.durationSec : 5;
  if (clip.durationSec > tv::kLimits.maxRefVideoSeconds + tv::kLimits.refVideoToleranceSec) {
    runtime_.emit(protocol::BlobRelease{clip.blob});
    runtime_.toast("Reference video is " + oneDecimal(clip.durationSec) + "s long. Max allowed is " +
                       std::to_string(tv::kLimits.maxRefVideoSeconds) + " seconds.",
                   ToastTone::Error);
    return;
  }
  const std::string seconds = oneDecimal(clip.durationSec);
  setReference(std::move(clip));
  if (model().supportsReferenceVideo) {
    runtime_.toast("Reference motion video attached (" + seconds + "s) for " + model().label + ".", ToastTone::Success);
  } else {
    state_.modelId = "kling/v4/reference-to-video";
    runtime_.toast("Reference video attached (" + seconds + "s) \u2014 switched to Brivana Reference Motion.",
                   ToastTone::Success);
  }
}

void TalkingVideo::onEvent(const protocol::TalkingVideoRemoveReference&) { setReference(std::nullopt); }

// ---- choices ----

void TalkingVideo::onEvent(const protocol::TalkingVideoSelectModel& e) {
  if (!tv::inCatalogue(e.modelId)) return;
  // A card is disabled while a reference clip is attached and its model cannot use one.
  if (state_.reference && !tv::findModel(e.modelId).supportsReferenceVideo) return;
  state_.modelId = e.modelId;
}

void TalkingVideo::onEvent(const protocol::TalkingVideoChoose& e) {
  using C = protocol::TalkingVideoChoice;
  const auto named = [&](const std::vector<tv::Named>& table, std::string& field) {
    if (tv::findNamed(table, e.value)) field = e.value;
  };
  const auto language = [&](std::string& field) {
    if (voice::findLanguageByLabel(e.value)) field = e.value;
  };
  switch (e.choice) {
    case C::AspectRatio: named(tv::aspectRatios(), state_.aspectRatio); break;
    case C::StyleTheme: named(tv::styleThemes(), state_.styleTheme); break;
    case C::MotionIntensity: named(tv::motionIntensities(), state_.motionIntensity); break;
    case C::ClipLength:
      if (e.value == "5" || e.value == "10") state_.clipLength = std::stoi(e.value);
      break;
    case C::Voice:
      if (voice::findVoice(e.value)) state_.voiceId = e.value;
      break;
    case C::SourceLang: language(state_.sourceLang); break;
    case C::TargetLang: language(state_.targetLang); break;
  }
}

void TalkingVideo::onEvent(const protocol::TalkingVideoSetFlag& e) {
  switch (e.flag) {
    case protocol::TalkingVideoFlag::CustomVoice: state_.useCustomVoice = e.on; break;
    case protocol::TalkingVideoFlag::TranslateFirst: state_.translateFirst = e.on; break;
    case protocol::TalkingVideoFlag::BurnCaptions: state_.burnCaptions = e.on; break;
  }
}

void TalkingVideo::onEvent(const protocol::TalkingVideoSelectGender& e) {
  const auto& voices = voice::regionalVoices();
  const auto& current = chosenVoice();
  const voice::RegionalVoice* pick = nullptr;
  for (const auto& v : voices)
    if (v.gender == e.gender && v.region == current.region) { pick = &v; break; }
  for (const auto& v : voices)
    if (!pick && v.gender == e.gender) pick = &v;
  state_.voiceId = (pick ? *pick : voices.front()).id;
  state_.useCustomVoice = false;
}

// Typing or pasting past the limit is cut off, and the form says so; a longer script left from a
// higher limit stays until edited.
void TalkingVideo::onEvent(const protocol::TalkingVideoScript& e) {
  state_.scriptCut = tv::charCount(e.text) > scriptLimit();
  state_.script = tv::cutToChars(e.text, scriptLimit());
}

void TalkingVideo::onEvent(const protocol::TalkingVideoUseTemplate& e) {
  if (std::size_t(e.index) >= tv::demoScripts().size()) return;
  state_.script = tv::demoScripts()[std::size_t(e.index)];
  state_.scriptCut = false;
}

// What the limit did or will do to the script, naming it; "" while the script fits.
std::string TalkingVideo::scriptNotice() const {
  const int limit = scriptLimit(), count = tv::charCount(state_.script);
  const std::string chars = std::to_string(limit) + " characters";
  if (count > limit)
    return "Only the first " + chars + " are sent to " + model().label + ": shorten the script to choose where it ends.";
  if (state_.scriptCut && count == limit)
    return "Cut to " + chars + ", the most " + model().label + " takes for one clip.";
  return "";
}

// ---- generate ----

void TalkingVideo::onEvent(const protocol::TalkingVideoGenerate&) {
  if (state_.busy) return;
  const auto portrait = effectivePortrait();
  const std::string script(trimmed(state_.script));
  const auto& m = model();
  if (!portrait) {
    runtime_.toast("Upload a portrait image first (or click a quick avatar below).", ToastTone::Error);
    return;
  }
  if (m.mode == tv::TalkingVideoMode::ReferenceV2v && !state_.reference) {
    runtime_.toast("Upload a 5-15 second reference motion video first for Kling v4 Reference Motion.", ToastTone::Error);
    return;
  }
  if (script.empty()) {
    runtime_.toast("Enter the script text or motion direction you want for the video.", ToastTone::Error);
    return;
  }
  state_.busy = true;
  // While the pictures are read and sent; the rendering text once the request has left.
  state_.progress = "Submitting to " + m.label + "\u2026";
  const std::string label = tv::inCatalogue(state_.modelId) ? m.label : "Cloud AI";
  const std::string rendering = state_.reference ? "Uploading reference clip & rendering with " + label + " (" +
                                                       std::to_string(state_.clipLength) + "s)\u2026"
                                                 : "Rendering with " + label + " (" + state_.aspectRatio + ")\u2026";

  const bool custom = customVoiceOn();
  const std::string cartesia = custom ? "" : chosenVoice().cartesiaVoiceId;
  const std::string voiceId = custom ? registeredVoiceId(voice_) : "";
  // The two pictures go as blob ids the shell replaces by their data URLs, and empty optional
  // fields are left out.
  protocol::TalkingVideoRequest fields;
  std::vector<std::string> blobFields{"imageDataUrl"};
  fields.imageDataUrl = portrait->blob;
  if (state_.reference) {
    fields.referenceVideoDataUrl = state_.reference->blob;
    blobFields.push_back("referenceVideoDataUrl");
  }
  fields.scriptText = tv::cutToChars(script, scriptLimit());
  fields.modelId = state_.modelId;
  fields.aspectRatio = state_.aspectRatio;
  fields.styleTheme = state_.styleTheme;
  fields.motionIntensity = state_.motionIntensity;
  fields.durationSec = state_.clipLength;
  fields.translateFirst = state_.translateFirst;
  fields.sourceLang = state_.sourceLang;
  fields.targetLang = state_.targetLang;
  if (!voiceId.empty()) fields.voiceId = voiceId;
  if (!cartesia.empty()) fields.cartesiaVoiceId = cartesia;

  auto request = backend::request<protocol::endpoints::TalkingVideo>(
      runtime_.requests().next(kGenerateOwner), preferences_.state().settings.vpsUrl, fields,
      account_.state().authToken, backend::TokenAbsent::SendEmptyBearer);
  std::string body = std::move(*request.body);
  hold(portrait->blob);  // the clip keeps the portrait it was made from
  pending_ = PendingClip{.label = label,
                         .renderingText = rendering,
                         .requestId = request.requestId,
                         .modelId = state_.modelId,
                         .portrait = *portrait,
                         .targetLang = state_.translateFirst ? std::optional(state_.targetLang) : std::nullopt,
                         .aspectRatio = state_.aspectRatio,
                         .styleTheme = state_.styleTheme,
                         .motionIntensity = state_.motionIntensity,
                         .burnCaptions = state_.burnCaptions,
                         .jobId = "",
                         .clip = {},
                         .backendSeconds = std::nullopt,
                         .durationMs = 0};
  runtime_.emit(protocol::TalkingVideoSubmit{request.requestId, request.url, request.headers, std::move(body),
                                             std::move(blobFields)});
}

void TalkingVideo::onEvent(const protocol::TalkingVideoSubmitted& e) {
  if (pending_ && pending_->requestId == e.requestId && pending_->jobId.empty()) state_.progress = pending_->renderingText;
}

void TalkingVideo::fail(const std::string& message) {
  if (pending_) {
    letGo(pending_->portrait.blob);
    letGo(pending_->clip.audioBlob);
  }
  pending_.reset();
  state_.busy = false;
  state_.progress.clear();
  runtime_.toast(message.empty() ? "Video generation failed" : message, ToastTone::Error);
}

void TalkingVideo::onGenerated(std::uint64_t sequence, const protocol::HttpResponse& e) {
  if (!pending_ || !pending_->jobId.empty() || !runtime_.requests().isNewest(kGenerateOwner, sequence)) return;
  if (backend::neverReached(e)) {
    fail(backend::kUnreachableText);
    return;
  }
  const Json body = backend::readJsonBody(e.body);
  if (!backend::isSuccessStatus(e.status)) {
    fail(backend::errorText(e.status, body, "Talking video generation failed"));
    return;
  }
  TalkingClip& clip = pending_->clip;
  clip.id = "clip-" + wholeMilliseconds(runtime_.wallNow());
  clip.model = textField(body, "model");
  clip.portraitBlob = pending_->portrait.blob;
  clip.sourceText = textField(body, "sourceText");
  clip.spokenText = textField(body, "spokenText");
  clip.targetLang = pending_->targetLang;
  clip.voiceProvider = textField(body, "voiceProvider");
  clip.createdAt = isoTime(runtime_.wallNow());

  std::optional<tv::SpeechEnvelope> speech;
  if (const std::string audio = textField(body, "audioBase64"); !audio.empty()) {
    std::string mime = textField(body, "audioMimeType");
    if (mime.empty()) mime = "audio/mpeg";
    if (auto blob = decodeDataUrl("data:" + mime + ";base64," + audio)) {
      if (mime.find("wav") != std::string::npos) speech = tv::wavEnvelope(blob->bytes, 25);
      clip.audioBlob = runtime_.publishBlob(std::move(*blob));
      hold(*clip.audioBlob);
    }
  }
  const auto number = [&](const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_number() ? it->get<double>() : 0.0;
  };

  const std::string videoUrl = textField(body, "videoUrl");
  if (textField(body, "mode") == "cloud-fal" && !videoUrl.empty()) {
    clip.mode = protocol::TalkingClipMode::CloudFal;
    clip.videoUrl = videoUrl;
    clip.videoExt = "mp4";
    const double seconds = number("durationSec");
    clip.durationSec = std::isfinite(seconds) && seconds > 0
                           ? seconds
                           : std::max(3.0, double(std::lround(double(tv::words(clip.spokenText).size()) / 2.4)));
    const auto used = body.find("usedReferenceVideo");
    clip.usedReferenceVideo = used != body.end() && used->is_boolean() && used->get<bool>();
    finishClip(std::move(clip), true, pending_->label);
    return;
  }

  if (number("durationSec") > 0) pending_->backendSeconds = number("durationSec");
  pending_->jobId = "preview-" + std::to_string(++jobCount_);
  state_.progress = "Rendering downloadable 720p Studio Preview clip\u2026";
  // Speech the core cannot read (MP3 and the like) is decoded first: its length, not a guess
  // from the words, decides how long the preview runs.
  if (clip.audioBlob && !speech) {
    runtime_.emit(protocol::TalkingVideoDecodeSpeech{pending_->jobId, *clip.audioBlob});
    return;
  }
  renderPreview(speech);
}

void TalkingVideo::onEvent(const protocol::TalkingVideoSpeechDecoded& e) {
  if (!pending_ || pending_->jobId != e.jobId || pending_->durationMs > 0) return;
  const auto bytes = runtime_.eventBytes();
  if (!e.ok || e.sampleRate < 3000 || e.sampleRate > 768000 || bytes.size() % sizeof(float) != 0)
    return renderPreview(std::nullopt);
  // The bytes need not be aligned for floats.
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  renderPreview(tv::speechEnvelope(samples, e.sampleRate, 25));
}

void TalkingVideo::renderPreview(const std::optional<tv::SpeechEnvelope>& speech) {
  const TalkingClip& clip = pending_->clip;
  tv::PreviewInput input{clip.spokenText, speech, std::nullopt, pending_->burnCaptions,
                         pending_->aspectRatio, pending_->styleTheme, pending_->motionIntensity};
  // Audio that could not be read keeps the length the backend gave it.
  if (clip.audioBlob && !speech) input.audioSeconds = pending_->backendSeconds;
  auto plan = tv::planPreview(input, runtime_.capabilities().recorderVp9Opus);
  pending_->durationMs = plan.durationMs;
  runtime_.emit(protocol::TalkingVideoRenderPreview{pending_->jobId, pending_->portrait.blob, clip.audioBlob,
                                                    std::move(plan)});
}

void TalkingVideo::onEvent(const protocol::TalkingVideoPreviewProgress& e) {
  if (!pending_ || pending_->jobId != e.jobId || pending_->durationMs <= 0) return;
  const int percent = std::clamp(static_cast<int>(e.renderedMs * 100 / pending_->durationMs), 0, 99);
  state_.progress = "Rendering downloadable 720p Studio Preview clip\u2026 " + std::to_string(percent) + "%";
}

void TalkingVideo::onEvent(const protocol::TalkingVideoPreviewRendered& e) {
  if (!pending_ || pending_->jobId != e.jobId) {
    if (e.blob) runtime_.emit(protocol::BlobRelease{*e.blob});
    return;
  }
  if (!e.blob) {
    using F = protocol::PreviewFailure;
    const F failure = e.failure.value_or(F::Recorder);
    fail(failure == F::Portrait ? "Could not decode uploaded portrait image."
         : failure == F::Canvas ? "2D canvas unavailable for preview video render."
                                : "MediaRecorder is unavailable in this environment");
    return;
  }
  TalkingClip clip = std::move(pending_->clip);
  clip.mode = protocol::TalkingClipMode::StudioPreview;
  clip.videoBlob = *e.blob;
  hold(*e.blob);
  clip.videoExt = "webm";
  clip.durationSec = pending_->durationMs / 1000.0;
  finishClip(std::move(clip), false, pending_->label);
}

// The label is taken by value: it lives in pending_, which finishing clears.
void TalkingVideo::finishClip(TalkingClip clip, bool cloud, std::string label) {
  pending_.reset();
  state_.busy = false;
  state_.progress.clear();
  state_.selectedClipId = clip.id;
  state_.clips.insert(state_.clips.begin(), std::move(clip));
  while (state_.clips.size() > std::size_t(tv::kLimits.maxClips)) {
    const TalkingClip& oldest = state_.clips.back();
    letGo(oldest.portraitBlob);
    letGo(oldest.audioBlob);
    letGo(oldest.videoBlob);
    state_.clips.pop_back();
  }
  runtime_.toast(cloud ? "Video generated with " + label + "!"
                       : "Studio preview clip generated \u2014 ready to play or download.",
                 ToastTone::Success);
  readAloud(state_.clips.front());
}

void TalkingVideo::readAloud(const TalkingClip& clip) {
  if (clip.audioBlob) return;
  const auto* language = clip.targetLang ? voice::findLanguageByLabel(*clip.targetLang) : nullptr;
  voiceOutput_.speakText(clip.spokenText, language ? language->code : "");
}

void TalkingVideo::onEvent(const protocol::TalkingVideoReplay& e) {
  for (const auto& c : state_.clips)
    if (c.id == e.clipId) return readAloud(c);
}

// ---- the voice audition ----

// A second press while the sample plays stops it; the preview player and its cache are the
// studio's own.
void TalkingVideo::onEvent(const protocol::TalkingVideoAudition&) {
  if (customVoiceOn()) return;
  const auto& v = chosenVoice();
  PreviewRequest request(kAuditionVoiceKey);
  request.cartesiaVoiceId = v.cartesiaVoiceId;
  request.elevenVoiceId = v.elevenVoiceId;
  request.text = v.sampleLine;
  request.withoutSession = true;
  voiceOutput_.playVoicePreview(request);
}

// ---- the clip row ----

const TalkingClip* TalkingVideo::selectedClip() const {
  for (const auto& c : state_.clips)
    if (state_.selectedClipId && c.id == *state_.selectedClipId) return &c;
  return state_.clips.empty() ? nullptr : &state_.clips.front();
}

void TalkingVideo::onEvent(const protocol::TalkingVideoSelectClip& e) {
  for (const auto& c : state_.clips)
    if (c.id == e.clipId) state_.selectedClipId = e.clipId;
}

void TalkingVideo::onEvent(const protocol::TalkingVideoDownloadClip& e) {
  for (const auto& c : state_.clips) {
    if (c.id != e.clipId) continue;
    const std::string id = "clip-download-" + std::to_string(++downloadCount_);
    downloads_[id] = c.id;
    runtime_.emit(protocol::TalkingVideoSaveClip{id, c.videoBlob, c.videoUrl, "brivana-" + c.id + "." + c.videoExt});
    return;
  }
}

void TalkingVideo::onEvent(const protocol::TalkingVideoClipSaved& e) {
  if (!downloads_.erase(e.downloadId)) return;
  if (e.ok) {
    runtime_.toast("Clip saved", ToastTone::Success);
  } else {
    runtime_.toast("Clip could not be saved" + (e.reason.empty() ? "" : ": " + e.reason), ToastTone::Error);
  }
}

// ---- the view ----

void TalkingVideo::fillView(protocol::ViewModel& view) const {
  protocol::TalkingVideoView& v = view.talkingVideo;
  const auto& m = model();
  const auto portrait = effectivePortrait();
  const bool fixed = fixedLengthMode(), reference = referenceMode();
  const int limit = scriptLimit();
  const int estimate = std::min(tv::kLimits.maxLipSyncSeconds, tv::estimateLipSyncSeconds(state_.script));
  const std::string length = std::to_string(state_.clipLength);

  if (portrait) v.portrait = protocol::TalkingVideoPortrait{portrait->id, portrait->name, portrait->blob};
  v.portraitTitle = portrait ? portrait->name : "Upload portrait photo";
  v.portraitHint = portrait ? "Click or drop a new image to swap" : "PNG, JPG, or WebP \u00b7 front-facing portrait works best";
  if (portrait && voice::findPersona(portrait->id)) v.activePersonaId = portrait->id;
  const UploadedAvatar* studioAvatar = activeUploadedAvatar(looks_.state());
  v.offerStudioAvatar = studioAvatar && uploadedAvatarPicture(looks_.state()) &&
                        (!portrait || portrait->id != studioAvatar->id);

  if (state_.reference) {
    const auto& r = *state_.reference;
    v.reference = protocol::TalkingVideoReference{
        r.name, r.blob, oneDecimal(r.durationSec) + "s \u00b7 " + oneDecimal(r.sizeMb) + " MB \u00b7 Portrait copies this motion"};
  }
  v.referenceHint = "Max " + std::to_string(tv::kLimits.maxRefVideoSeconds) + "s \u00b7 MP4/WebM";

  v.engineHint = reference ? "Reference Motion" : m.mode == tv::TalkingVideoMode::LipSync ? "Exact Lip-Sync" : "Cinema I2V";
  for (const auto& card : tv::models()) {
    const bool disabled = state_.reference && !card.supportsReferenceVideo;
    v.models.push_back({card.id, card.label,
                        disabled ? "Portrait + audio lip-sync only (remove reference video to use)" : card.tagline,
                        state_.reference && card.supportsReferenceVideo ? "Ref-to-Video" : modeLabel(card),
                        card.mode, card.id == m.id, disabled});
  }

  v.formatHint = (fixed ? length + "s" : "Max " + std::to_string(tv::kLimits.maxLipSyncSeconds) + "s") + " \u00b7 " +
                 state_.aspectRatio;
  for (const auto& a : tv::aspectRatios()) v.aspectRatios.push_back({a.id, a.label, a.hint, a.id == state_.aspectRatio});
  for (const auto& s : tv::styleThemes()) v.styleThemes.push_back({s.id, s.label, "", s.id == state_.styleTheme});
  for (const auto& s : tv::motionIntensities())
    v.motionIntensities.push_back({s.id, s.label, "", s.id == state_.motionIntensity});
  v.motionIntensity = state_.motionIntensity;
  v.fixedLength = fixed;
  v.clipLengths = {{"5", "5 seconds", "", state_.clipLength == 5}, {"10", "10 seconds (Max)", "", state_.clipLength == 10}};
  v.safetyCapBold = "max " + std::to_string(tv::kLimits.maxLipSyncSeconds) + "s";
  v.safetyCapRest = "(" + std::to_string(tv::kLimits.maxLipSyncChars) + " chars) per lip-sync render";

  const bool custom = customVoiceOn();
  const auto& chosen = chosenVoice();
  v.femaleActive = !custom && chosen.gender == "female";
  v.maleActive = !custom && chosen.gender == "male";
  if (voice_.voiceSample && !registeredVoiceId(voice_).empty())
    v.customVoiceLabel = "Use my uploaded custom cloned voice (" +
                         tv::cutToChars(voice_.voiceSample->name, 16) + ")";
  v.useCustomVoice = custom;
  for (const auto& option : voice::regionalVoices())
    if (option.gender == chosen.gender) v.voices.push_back({option.id, option.accentLabel, "", option.id == chosen.id});
  v.voiceId = chosen.id;
  v.translateFirst = state_.translateFirst;
  for (const auto& l : voice::speechLanguages()) v.languages.push_back(l.label);
  v.sourceLang = state_.sourceLang;
  v.targetLang = state_.targetLang;

  v.scriptTitle = std::string("5. ") + (reference ? "Scene Prompt & Action" : "Spoken Script / Direction");
  v.scriptHint = std::to_string(tv::charCount(state_.script)) + "/" + std::to_string(limit) + " chars \u00b7 " +
                 (fixed ? length + "s cap" : "~" + std::to_string(estimate) + "s (max 25s)");
  v.scriptNotice = scriptNotice();
  v.scriptPlaceholder =
      reference ? "Describe any extra action, lighting, or dialogue while your portrait follows the reference video..."
                : "Type the exact words you want the person/character in the image to speak (max ~25 seconds)...";
  v.script = state_.script;
  int n = 0;
  for (const auto& s : tv::demoScripts())
    v.templates.push_back("Template " + std::to_string(++n) + ": \u201c" + tv::cutToChars(s, 50) + "\u2026\u201d");
  v.burnCaptions = state_.burnCaptions;
  v.cloudReady = cloudReady();
  v.infoStrip = v.cloudReady ? m.label + (state_.reference ? " + Reference Video" : "") + " \u00b7 " +
                                   (fixed ? length + "s clip" : "~" + std::to_string(estimate) + "s lip-sync") + " (" +
                                   state_.aspectRatio + " " + state_.styleTheme + ")."
                             : "Studio Preview mode renders a downloadable 720p WebM clip immediately.";

  const auto& preview = voiceOutput_.state();
  v.auditionPlaying = preview.playingVoiceKey == kAuditionVoiceKey;
  v.auditionLoading = preview.loadingVoiceKey == kAuditionVoiceKey;
  v.auditionLabel = v.auditionPlaying ? "Stop" : "Play";
  v.auditionTitle = "Audition " + chosen.accentLabel + " before generating";
  v.busy = state_.busy;
  v.generateLabel = state_.busy ? (state_.progress.empty() ? "Generating Video\u2026" : state_.progress)
                                : "Generate " + (fixed ? length + "s" : "~" + std::to_string(estimate) + "s") +
                                      " \u00b7 " + m.label;
  v.generateDisabled = state_.busy || !portrait || trimmed(state_.script).empty() ||
                       (m.mode == tv::TalkingVideoMode::ReferenceV2v && !state_.reference);
  const auto* style = tv::findNamed(tv::styleThemes(), state_.styleTheme);
  v.readyTitle = m.label + " Ready (" + state_.aspectRatio + ")";
  v.readyDetail = chosen.accentLabel + " \u00b7 " + (style ? style->label : state_.styleTheme) + " \u00b7 " +
                  state_.motionIntensity + " motion.";

  const TalkingClip* selected = selectedClip();
  for (const auto& c : state_.clips) {
    const bool cloud = c.mode == protocol::TalkingClipMode::CloudFal;
    v.clips.push_back({c.id, c.mode, c.videoBlob, c.videoUrl, c.videoExt, c.portraitBlob,
                       !cloud ? "Studio Preview Render" : tv::inCatalogue(c.model) ? tv::findModel(c.model).label : c.model,
                       c.voiceProvider,
                       (c.targetLang ? "Translated to " + *c.targetLang : std::string("Original Script")) + " \u00b7 " +
                           oneDecimal(c.durationSec) + "s",
                       c.spokenText, tv::cutToChars(c.spokenText, 32) + "\u2026", "Download ." + c.videoExt,
                       &c == selected});
  }
  v.historyTitle = "Session Generations (" + std::to_string(state_.clips.size()) + ")";
}

}  // namespace brivana
