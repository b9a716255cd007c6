#include "voice/live_voice.h"

#include <cstdio>

#include "backend/backend.h"
#include "looks/looks.h"
#include "account/account.h"
#include "layout/layout.h"
#include "live/live_session.h"
#include "preferences/preferences.h"
#include "runtime/text.h"
#include "voice/live_speech_recognizer.h"
#include "voice/phrase_capture.h"

namespace brivana {

namespace {
constexpr const char* kRegisterOwner = "voiceRegister";

std::optional<std::string> nonEmpty(std::string text) {
  return text.empty() ? std::nullopt : std::optional(std::move(text));
}

const char* genderWord(const std::string& gender) { return gender == "male" ? "Male" : "Female"; }
}  // namespace

protocol::MicMeter micMeterSettings() {
  return {static_cast<int>(kMicBands), 64, 0.72, 210, kMicLevelRest, 0.06};
}

LiveVoice::LiveVoice(Runtime& runtime, const Account& account, Layout& layout, LiveSession& live, const Looks& looks,
                     PhraseCapture& phraseCapture, const Preferences& preferences,
                     LiveSpeechRecognizer& speechRecognizer, VoiceOutput& voiceOutput)
    : runtime_(runtime),
      account_(account),
      layout_(layout),
      live_(live),
      looks_(looks),
      phraseCapture_(phraseCapture),
      preferences_(preferences),
      speechRecognizer_(speechRecognizer),
      voiceOutput_(voiceOutput) {
  runtime.requests().own(kRegisterOwner,
                         [this](std::uint64_t sequence, const protocol::HttpResponse& e) { onRegisterAnswer(sequence, e); });
}

// ---- the live avatar voice ----

void LiveVoice::startAvatarVoice(bool silent, std::optional<std::string> streamId) {
  voiceOutput_.unlockVoiceAudio();
  if (!streamId) streamId = live_.state().rawStream;
  if (!account_.state().providers.elevenlabs) {
    // Without speech-to-speech the voice is recognised and spoken again in the active voice.
    LiveSpeechRecognizer::Handlers handlers;
    handlers.onFinal = [this](const std::string& text) { speakRecognizedText(text); };
    handlers.onError = [this](const std::string& message) {
      runtime_.toast(message, ToastTone::Error);
      setTranslationActive(false);
    };
    handlers.onStarted = [this, silent](bool started) {
      setTranslationActive(started);
      if (started && !silent)
        runtime_.toast("Avatar Voice live: " + activeVoice(looks_.state(), state_).label, ToastTone::Success);
    };
    speechRecognizer_.start("en-US", std::move(streamId), std::move(handlers));
    return;
  }
  setTranslationActive(true);
  phraseCapture_.start(
      std::move(streamId), [this](std::vector<std::uint8_t> wav) { handleCapturedPhrase(std::move(wav)); },
      [this, silent](bool ok, const std::string& error) {
        setTranslationActive(ok);
        if (!ok) {
          runtime_.toast(error, ToastTone::Error);
        } else if (!silent) {
          runtime_.toast("Brivana Live Voice active (exact words preserved)", ToastTone::Success);
        }
      });
}

void LiveVoice::stopAvatarVoice() {
  speechRecognizer_.stop();
  phraseCapture_.stop();
  // Phrases still waiting were spoken before the stop: sent now, they would be heard after it.
  pendingPhrases_.clear();
  voiceOutput_.stopAllVoice();
  setTranslationActive(false);
}

void LiveVoice::setTranslationActive(bool active) {
  state_.translationActive = active;
  live_.avatarVoiceChanged();
}

void LiveVoice::onEvent(const protocol::ToggleAvatarVoice&) {
  if (state_.translationActive) {
    stopAvatarVoice();
    runtime_.toast("Avatar voice stopped", ToastTone::Info);
  } else {
    startAvatarVoice(false, std::nullopt);
  }
}

// Recognised speech said again in the active voice (or the cloned one in use). The recogniser is
// deaf while it plays, so the studio does not hear itself through the speakers.
void LiveVoice::speakRecognizedText(const std::string& text) {
  if (!account_.state().authToken || trimmed(text).empty()) return;
  SynthesisRequest request;
  request.text = text;
  const auto& sample = state_.voiceSample;
  if (state_.useClonedVoice && sample && sample->remoteVoiceId) {
    request.voiceId = sample->remoteVoiceId;
  } else {
    request.cartesiaVoiceId = nonEmpty(activeVoice(looks_.state(), state_).cartesiaVoiceId);
  }
  SpeechCallbacks callbacks;
  if (live_.speaksAudio()) {
    // The avatar speaks it inside its own stream; the recogniser keeps listening meanwhile.
    callbacks.onAudio = [this](const BlobId& clip) { live_.speakAudio(clip); };
  } else {
    callbacks.onPlaybackStart = [this] { speechRecognizer_.pauseForPlayback(); };
    callbacks.onPlaybackEnd = [this] { speechRecognizer_.resumeAfterPlayback(); };
  }
  voiceOutput_.synthesizeSpeech(request, std::move(callbacks), [this](const SpeechResult& result) {
    if (result.dropped || !result.error) return;
    runtime_.toast(result.error->empty() ? "Live avatar voice failed" : *result.error, ToastTone::Error);
  });
}

// ---- speech-to-speech: one conversion at a time, at most three phrases waiting ----

ConversionVoice LiveVoice::conversionVoice() const {
  ConversionVoice v;
  const auto& looks = looks_.state();
  const voice::RegionalVoice* override =
      state_.voiceOverrideId ? voice::findVoice(*state_.voiceOverrideId) : nullptr;
  const UploadedAvatar* avatar = activeUploadedAvatar(looks);
  const auto& selected = selectedRegionalVoice(state_);
  if (state_.useClonedVoice && state_.voiceSample && state_.voiceSample->elevenVoiceId) {
    v.voiceId = state_.voiceSample->elevenVoiceId;
  } else {
    v.voiceId = nonEmpty(activeVoice(looks, state_).elevenVoiceId);
    if (override) {
      v.accentSearch = nonEmpty(override->accentSearch);
    } else if (avatar && !avatar->voiceAccentSearch.empty()) {
      v.accentSearch = avatar->voiceAccentSearch;
    } else {
      v.accentSearch = nonEmpty(selected.accentSearch);
    }
  }
  const auto* persona = activePersona(looks);
  if (override) {
    v.gender = override->gender;
  } else if (avatar && !avatar->voiceGender.empty()) {
    v.gender = avatar->voiceGender;
  } else if (persona && (persona->id == "demo-anchor" || persona->id == "demo-director")) {
    v.gender = "male";
  } else {
    v.gender = selected.gender;
  }
  return v;
}

void LiveVoice::handleCapturedPhrase(std::vector<std::uint8_t> wav) {
  if (!account_.state().authToken) return;
  if (conversionBusy_) {
    if (pendingPhrases_.size() >= kMaxWaitingPhrases) pendingPhrases_.pop_front();
    pendingPhrases_.push_back(std::move(wav));
    return;
  }
  conversionBusy_ = true;
  convert(std::move(wav));
}

void LiveVoice::convert(std::vector<std::uint8_t> wav) {
  const ConversionVoice voice = conversionVoice();
  lastNoticeCandidate_ = voice.accentSearch.value_or("") + ":" + voice.gender;
  ConversionRequest request{std::move(wav), "audio/wav", voice.voiceId, voice.accentSearch, voice.gender};
  SpeechCallbacks callbacks;
  callbacks.onPlaybackStart = [this] { phraseCapture_.pauseForPlayback(); };
  callbacks.onPlaybackEnd = [this] { phraseCapture_.resumeAfterPlayback(); };
  voiceOutput_.convertSpeech(request, std::move(callbacks),
                                       [this](const SpeechResult& result) { onConverted(result); });
}

void LiveVoice::onConverted(const SpeechResult& result) {
  if (result.error) {
    pendingPhrases_.clear();
    conversionBusy_ = false;
    runtime_.toast(result.error->empty() ? "Live voice conversion failed" : *result.error, ToastTone::Error);
    return;
  }
  if (result.accentNotice && lastNoticeCandidate_ != lastAccentNoticeKey_) {
    lastAccentNoticeKey_ = lastNoticeCandidate_;
    runtime_.toast(*result.accentNotice, ToastTone::Info);
  }
  if (pendingPhrases_.empty()) {
    conversionBusy_ = false;
    return;
  }
  auto next = std::move(pendingPhrases_.front());
  pendingPhrases_.pop_front();
  convert(std::move(next));
}

// ---- the custom voice sample ----

void LiveVoice::forgetSampleBlob() {
  // The clip is the shell's: the core tells it once nothing refers to it.
  if (state_.voiceSample) runtime_.emit(protocol::BlobRelease{state_.voiceSample->blob});
}

// A clip that is empty or no audio the web engine can play could never be heard or cloned: it is
// refused before it replaces the sample there is.
void LiveVoice::onEvent(const protocol::VoiceSampleLoaded& e) {
  if (e.sizeBytes == 0 || !e.playable) {
    runtime_.releaseBlob(e.blob);
    const char* why = e.sizeBytes == 0 ? ": the file is empty." : ": it is not audio the studio can play.";
    runtime_.toast("Could not load " + e.name + why + " Choose a WAV, MP3 or M4A recording of your voice.",
                   ToastTone::Error);
    return;
  }
  forgetSampleBlob();
  VoiceSample sample;
  sample.id = "voice-" + std::to_string(static_cast<std::int64_t>(runtime_.wallNow()));
  sample.name = e.name;
  sample.blob = e.blob;
  sample.mimeType = e.mimeType;
  sample.durationSec = e.durationSec;
  sample.sizeBytes = e.sizeBytes;
  state_.voiceSample = std::move(sample);
  runtime_.toast("Voice sample loaded (" + oneDecimal(e.durationSec) + "s) — click Clone & Activate",
                 ToastTone::Success);
}

void LiveVoice::onEvent(const protocol::ClearVoiceSample&) {
  forgetSampleBlob();
  state_.voiceSample.reset();
  state_.useClonedVoice = false;
}

void LiveVoice::onEvent(const protocol::RegisterVoiceSample&) {
  const auto& token = account_.state().authToken;
  if (!state_.voiceSample || !token || state_.syncingVoice) return;
  const VoiceSample& sample = *state_.voiceSample;
  state_.syncingVoice = true;
  registeringSample_ = sample.id;
  // The shell writes the body: it holds the clip.
  auto request = backend::requestTo(protocol::endpoints::RegisterVoice::row, runtime_.requests().next(kRegisterOwner),
                                    preferences_.state().settings.vpsUrl, "{}", token,
                                    backend::TokenAbsent::OmitHeader);
  runtime_.emit(protocol::VoiceSampleUpload{request.requestId, request.url, request.headers, sample.blob, sample.name,
                                            sample.mimeType.empty() ? "audio/wav" : sample.mimeType,
                                            sample.durationSec});
}

void LiveVoice::onRegisterAnswer(std::uint64_t, const protocol::HttpResponse& e) {
  state_.syncingVoice = false;
  const auto forSample = std::move(registeringSample_);
  registeringSample_.reset();
  if (e.networkError) {
    runtime_.toast("Voice upload failed", ToastTone::Error);
    return;
  }
  const Json body = backend::readJsonBody(e.body);
  if (!backend::isSuccessStatus(e.status)) {
    const std::string error = textField(body, "error");
    runtime_.toast(error.empty() ? "VPS voice registration failed (" + std::to_string(e.status) + ")." : error,
                   ToastTone::Error);
    return;
  }
  const std::string voiceId = textField(body, "voiceId");
  // A sample loaded while this one was being registered is not the one the answer names.
  if (!state_.voiceSample || state_.voiceSample->id != forSample) return;
  auto& sample = *state_.voiceSample;
  sample.remoteVoiceId = voiceId;
  sample.cartesiaVoiceId = nonEmpty(textField(body, "cartesiaVoiceId"));
  sample.elevenVoiceId = nonEmpty(textField(body, "elevenVoiceId"));
  state_.useClonedVoice = true;
  runtime_.toast(sample.cartesiaVoiceId || sample.elevenVoiceId
                     ? "Custom human voice cloned and selected in the Voice menu below!"
                     : "Custom voice saved on server (" + voiceId + ")",
                 ToastTone::Success);
}

// ---- the voice picker, the pipeline and the regional voice ----

void LiveVoice::onEvent(const protocol::ChooseVoice& e) {
  if (e.choice == protocol::VoiceChoice::UploadNew) {
    layout_.showTab(InspectorTab::Voice, true);
    runtime_.toast("Upload or record your custom voice sample in the Voice tab.", ToastTone::Info);
    return;
  }
  state_.useClonedVoice = e.choice == protocol::VoiceChoice::Cloned;
  if (state_.useClonedVoice && state_.voiceSample && !state_.voiceSample->remoteVoiceId) {
    layout_.showTab(InspectorTab::Voice, true);
    runtime_.toast("Click \"Sync & Clone Voice\" in the Voice tab to activate your cloned voice live.",
                   ToastTone::Info);
  } else if (state_.useClonedVoice && state_.voiceSample) {
    runtime_.toast("Using your Custom Cloned Voice (" + state_.voiceSample->name + ")", ToastTone::Success);
  } else {
    runtime_.toast("Using Avatar Voice (" + activeVoice(looks_.state(), state_).label + ")", ToastTone::Success);
  }
}

void LiveVoice::onEvent(const protocol::ChangeVoiceMode& e) { state_.voiceMode = e.voiceMode; }

void LiveVoice::lookChosen(const voice::RegionalVoice* lookVoice) {
  state_.voiceOverrideId.reset();
  if (lookVoice) state_.selectedRegionalVoiceId = lookVoice->id;
}

void LiveVoice::onEvent(const protocol::SelectRegionalVoice& e) {
  const auto* voice = voice::findVoice(e.voiceId);
  if (!voice) return;
  state_.selectedRegionalVoiceId = voice->id;
  state_.voiceOverrideId = voice->id;
  runtime_.toast("Active voice & accent set to " + voice->accentLabel, ToastTone::Success);
}

// ---- previews ----

PreviewRequest LiveVoice::voiceCardPreview() const {
  PreviewRequest request{kCustomVoiceKey};
  if (state_.voiceSample && !state_.voiceOverrideId) {
    request.localClip = state_.voiceSample->blob;
    return request;
  }
  const voice::RegionalVoice* override =
      state_.voiceOverrideId ? voice::findVoice(*state_.voiceOverrideId) : nullptr;
  const auto& v = override ? *override : selectedRegionalVoice(state_);
  request.cartesiaVoiceId = v.cartesiaVoiceId;
  request.elevenVoiceId = v.elevenVoiceId;
  request.accentSearch = v.accentSearch;
  request.gender = v.gender;
  request.text = v.sampleLine;
  return request;
}

void LiveVoice::onEvent(const protocol::PlayVoicePreview& e) {
  auto personaPreview = [](const voice::Persona& persona) {
    PreviewRequest request{persona.id};
    request.cartesiaVoiceId = persona.cartesiaVoiceId;
    request.elevenVoiceId = persona.elevenVoiceId;
    request.text = persona.voiceSampleLine;
    return request;
  };
  auto& output = voiceOutput_;
  switch (e.source) {
    case protocol::PreviewSource::Persona:
      if (const auto* persona = e.personaId ? voice::findPersona(*e.personaId) : nullptr)
        output.playVoicePreview(personaPreview(*persona));
      return;
    case protocol::PreviewSource::UploadedCard:
      output.playVoicePreview(voiceCardPreview());
      return;
    case protocol::PreviewSource::StagePill: {
      if (state_.useClonedVoice && state_.voiceSample) {
        PreviewRequest request{kCustomVoiceKey};
        request.localClip = state_.voiceSample->blob;
        return output.playVoicePreview(request);
      }
      // An explicit voice or an active uploaded avatar: as the voice card's play button.
      if (state_.voiceOverrideId || activeUploadedAvatar(looks_.state())) return output.playVoicePreview(voiceCardPreview());
      if (const auto* persona = activePersona(looks_.state())) return output.playVoicePreview(personaPreview(*persona));
      return output.playVoicePreview(voiceCardPreview());
    }
  }
}

// ---- the view ----

void LiveVoice::fillView(protocol::ViewModel& view) const {
  auto& v = view.voice;
  const auto& output = voiceOutput_.state();
  const auto& providers = account_.state().providers;
  const auto& sample = state_.voiceSample;
  const std::string label = activeVoice(looks_.state(), state_).label;
  const auto& selected = selectedRegionalVoice(state_);
  const std::string gender = genderWord(selected.gender);

  v.translationActive = state_.translationActive;
  v.useClonedVoice = state_.useClonedVoice;
  v.syncingVoice = state_.syncingVoice;
  v.voiceMode = state_.voiceMode;
  switch (state_.voiceMode) {
    case protocol::VoiceMode::Elevenlabs:
      v.voiceModeInfo =
          "Clones your uploaded Male or Female voice sample on Brivana Cloud Voice Engine for ultra-natural speech & "
          "accents.";
      break;
    case protocol::VoiceMode::SeedVc:
      v.voiceModeInfo = "Low-latency local/dedicated voice conversion engine for instant calls.";
      break;
    case protocol::VoiceMode::Passthrough:
      v.voiceModeInfo = "Routes your raw microphone directly with synchronized video.";
      break;
  }
  v.playingVoiceKey = output.playingVoiceKey;
  v.loadingVoiceKey = output.loadingVoiceKey;
  v.activeVoiceLabel = label;
  v.choice = state_.useClonedVoice && sample ? protocol::VoiceChoice::Cloned : protocol::VoiceChoice::Avatar;
  v.choices = {{protocol::VoiceChoice::Avatar, "Avatar Voice: " + label}};
  if (sample) {
    v.sample = protocol::VoiceSampleView{sample->name, sample->blob, sample->remoteVoiceId.has_value(),
                                         sample->cartesiaVoiceId || sample->elevenVoiceId};
    v.sampleTitle = sample->name;
    v.sampleDetail = oneDecimal(sample->durationSec) + "s · " +
                     std::to_string(static_cast<std::int64_t>(std::llround(sample->sizeBytes / 1024.0))) + " KB" +
                     (v.sample->cloned ? " · Cloned Live" : "");
    v.choices.push_back({protocol::VoiceChoice::Cloned, "Cloned Voice: " + sample->name +
                                                            (sample->remoteVoiceId ? " (Ready)" : " (Sync needed)")});
  } else {
    v.sampleTitle = "Upload your own voice sample";
    v.sampleDetail = "WAV, MP3, or M4A (10–30s clean speech)";
  }
  v.choices.push_back({protocol::VoiceChoice::UploadNew, "+ Upload / Clone Custom Voice…"});

  const auto* persona = activePersona(looks_.state());
  auto ours = [&](const std::optional<std::string>& key) {
    return key && ((persona && *key == persona->id) || *key == kCustomVoiceKey);
  };
  v.pillPlaying = ours(output.playingVoiceKey);
  v.pillLoading = ours(output.loadingVoiceKey);
  v.pillText = v.pillPlaying ? "Stop Voice" : sample ? "Play · " + std::string(firstCodePoints(sample->name, 12)) : "Play · " + label;
  v.badge = sample                 ? "Custom Voice"
            : providers.elevenlabs ? "ElevenLabs Direct"
            : providers.cartesia   ? "Cartesia HD"
                                   : "Voice Setup";

  if (looks_.state().activeAvatarId) {
    const UploadedAvatar* avatar = activeUploadedAvatar(looks_.state());
    v.cardHeading = "Voice · " + (avatar ? std::string(firstCodePoints(avatar->name, 16)) : std::string("Avatar"));
  } else {
    v.cardHeading = "Uploaded Avatar Voice";
  }
  v.cardGender = gender;
  v.uploadButton = (sample ? "Custom " : "Upload ") + gender + " Voice";
  v.sampleNote = sample ? std::string(firstCodePoints(sample->name, 22)) : "";
  v.cloneButton = state_.syncingVoice ? "Cloning…" : "Clone & Activate";
}

}  // namespace brivana
