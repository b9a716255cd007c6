#include "voice/voice_output.h"

#include "backend/backend.h"
#include "account/account.h"
#include "live/live_session.h"
#include "preferences/preferences.h"

namespace brivana {

namespace {
constexpr const char* kSpeechOwner = "voiceSpeech";
constexpr const char* kPreviewOwner = "voicePreview";
constexpr double kSpeechVolume = 0.76;
constexpr double kConvertedVolume = 0.85;
constexpr double kPlatformSpeechRate = 1.02;
constexpr const char* kSpeechLocale = "en-US";  // the locale of the speech language "English"

// The answer's audio, decoded once: "audioBase64" of type "audioMimeType" (MPEG unless told).
std::optional<Blob> answerAudio(const Json& body) {
  const std::string base64 = textField(body, "audioBase64");
  if (base64.empty()) return std::nullopt;
  auto bytes = decodeBase64(base64);
  if (!bytes) return std::nullopt;
  const std::string type = textField(body, "audioMimeType");
  return Blob{type.empty() ? "audio/mpeg" : type, std::move(*bytes)};
}
}  // namespace

std::string previewCacheKey(const PreviewRequest& r) {
  const std::string& voice = !r.elevenVoiceId.empty() ? r.elevenVoiceId
                             : !r.cartesiaVoiceId.empty() ? r.cartesiaVoiceId
                                                          : std::string("default");
  return voice + ":" + r.accentSearch + ":" + r.gender + ":" + r.text;
}

VoiceOutput::VoiceOutput(Runtime& runtime, const Account& account, const Preferences& preferences,
                         const LiveSession& live)
    : runtime_(runtime), account_(account), preferences_(preferences), live_(live) {
  runtime.requests().own(kSpeechOwner, [this](std::uint64_t, const protocol::HttpResponse& e) { onSpeechAnswer(e); });
  runtime.requests().own(kPreviewOwner,
                         [this](std::uint64_t sequence, const protocol::HttpResponse& e) { onPreviewAnswer(sequence, e); });
}

// ---- the shared output ----

void VoiceOutput::unlockVoiceAudio() { runtime_.emit(protocol::VoiceUnlock{kSilentClip}); }

void VoiceOutput::stopAllVoice() {
  ++state_.voiceGeneration;
  // Aborted requests end silently; a caller's loop may go on with its next item.
  auto aborted = std::move(pending_);
  pending_.clear();
  state_.inFlight = 0;
  for (const auto& [requestId, pending] : aborted) runtime_.emit(protocol::HttpCancel{requestId});
  ++sharedPlayId_;
  sharedEnd_ = nullptr;
  if (sharedBlob_) runtime_.releaseBlob(*sharedBlob_);
  sharedBlob_.reset();
  runtime_.emit(protocol::VoiceStopAll{});
  for (auto& [requestId, pending] : aborted)
    if (pending.done) pending.done(SpeechResult::stopped());
}

void VoiceOutput::routeVoiceOutput(std::string deviceId) {
  state_.outputDeviceId = deviceId;
  runtime_.emit(protocol::VoiceRoute{std::move(deviceId)});
}

std::string VoiceOutput::outputLabel(const std::string& deviceId) const {
  for (const auto& device : live_.state().audioOutputs)
    if (device.deviceId == deviceId && !device.label.empty()) return device.label;
  return "Default Speakers";
}

void VoiceOutput::onEvent(const protocol::VoiceOutputRouted& e) {
  if (e.deviceId != state_.outputDeviceId) return;  // a later choice overtook it
  switch (e.outcome) {
    case protocol::RouteOutcome::Routed:
      runtime_.toast("Voice output routed to: " + (e.deviceId.empty() ? "Default Speakers" : outputLabel(e.deviceId)),
                     ToastTone::Success);
      break;
    case protocol::RouteOutcome::Unsupported:
    case protocol::RouteOutcome::Refused:
      runtime_.toast("Your browser blocked custom speaker routing (use Chrome/Edge).", ToastTone::Info);
      break;
    case protocol::RouteOutcome::Missing:
      // Never silence: the voice goes back to the default speakers.
      state_.outputDeviceId.clear();
      runtime_.emit(protocol::VoiceRoute{""});
      runtime_.toast("That output device is no longer connected. Avatar voice plays on Default Speakers.",
                     ToastTone::Info);
      break;
  }
}

void VoiceOutput::outputsChanged(const std::vector<protocol::MediaDevice>& outputs) {
  if (state_.outputDeviceId.empty()) return;
  for (const auto& device : outputs)
    if (device.deviceId == state_.outputDeviceId) return;
  onEvent(protocol::VoiceOutputRouted{state_.outputDeviceId, protocol::RouteOutcome::Missing});
}

void VoiceOutput::playShared(Blob audio, double volume, SpeechCallbacks callbacks) {
  // A new result replaces whatever plays.
  if (sharedBlob_) runtime_.releaseBlob(*sharedBlob_);
  sharedBlob_ = runtime_.publishBlob(std::move(audio));
  sharedEnd_ = std::move(callbacks.onPlaybackEnd);
  if (callbacks.onPlaybackStart) callbacks.onPlaybackStart();
  runtime_.emit(protocol::VoicePlay{VoicePlayer::Shared, ++sharedPlayId_, *sharedBlob_, volume});
}

void VoiceOutput::endSharedPlayback() {
  if (auto end = std::move(sharedEnd_)) {
    sharedEnd_ = nullptr;
    end();
  }
}

void VoiceOutput::onEvent(const protocol::VoicePlayback& e) {
  if (e.player == VoicePlayer::Shared) {
    if (e.playId != sharedPlayId_ || e.phase == PlaybackPhase::Started) return;
    // A refused start counts as the end, so a paused listener resumes.
    endSharedPlayback();
    return;
  }
  if (e.playId != previewPlayId_ || e.phase == PlaybackPhase::Started) return;
  const bool local = previewIsLocalClip_;
  switch (e.phase) {
    case PlaybackPhase::Ended:
      state_.playingVoiceKey.reset();
      break;
    case PlaybackPhase::Error:
      state_.playingVoiceKey.reset();
      if (local) runtime_.toast("Could not play uploaded voice clip", ToastTone::Error);
      break;
    case PlaybackPhase::Refused:
      state_.playingVoiceKey.reset();
      if (!local) failPreview(e.message);
      break;
    case PlaybackPhase::Started:
      break;
  }
}

// ---- speech and speech-to-speech ----

void VoiceOutput::send(Ask ask, bool speak, protocol::HttpRequest request, SpeechCallbacks callbacks,
                       SpeechDone done) {
  pending_[request.requestId] = Pending{ask, speak, state_.voiceGeneration, std::move(callbacks), std::move(done)};
  state_.inFlight = pending_.size();
  runtime_.emit(std::move(request));
}

template <class Endpoint>
protocol::HttpRequest VoiceOutput::speechRequest(const typename Endpoint::Request& body) {
  return backend::request<Endpoint>(runtime_.requests().next(kSpeechOwner),
                                    preferences_.state().settings.vpsUrl, body,
                                    account_.state().authToken);
}

void VoiceOutput::synthesizeSpeech(const SynthesisRequest& r, SpeechCallbacks callbacks, SpeechDone done) {
  protocol::TranslateSpeechRequest body;
  body.text = r.text;
  body.sourceLang = "English";
  body.targetLang = "English";
  body.skipTranslation = true;
  body.voiceId = r.voiceId;
  body.cartesiaVoiceId = r.cartesiaVoiceId;
  body.speak = r.speak;
  auto request = speechRequest<protocol::endpoints::TranslateSpeech>(body);
  send(Ask::Speech, r.speak, std::move(request), std::move(callbacks), std::move(done));
}

void VoiceOutput::convertSpeech(const ConversionRequest& r, SpeechCallbacks callbacks, SpeechDone done) {
  protocol::SpeechToSpeechRequest body;
  body.audioBase64 = encodeBase64(r.audio);
  body.audioMimeType = r.mimeType.empty() ? "audio/webm" : r.mimeType;
  body.voiceId = r.voiceId;
  body.accentSearch = r.accentSearch;
  body.gender = r.gender;
  auto request = speechRequest<protocol::endpoints::SpeechToSpeech>(body);
  send(Ask::Conversion, true, std::move(request), std::move(callbacks), std::move(done));
}

void VoiceOutput::onSpeechAnswer(const protocol::HttpResponse& e) {
  auto found = pending_.find(e.requestId);
  if (found == pending_.end()) return;  // aborted by stopAllVoice
  Pending pending = std::move(found->second);
  pending_.erase(found);
  state_.inFlight = pending_.size();
  auto finish = [&](SpeechResult result) {
    if (pending.done) pending.done(result);
  };
  if (pending.generation != state_.voiceGeneration) return finish(SpeechResult::stopped());
  if (backend::neverReached(e)) return finish(SpeechResult::failed(backend::kUnreachableText));
  const Json body = backend::readJsonBody(e.body);
  const bool conversion = pending.ask == Ask::Conversion;
  auto audio = answerAudio(body);
  if (!backend::isSuccessStatus(e.status) || (conversion && !audio))
    return finish(SpeechResult::failed(
        backend::errorText(e.status, body, conversion ? "Speech-to-Speech failed" : "Translation failed")));

  if (conversion) {
    playShared(std::move(*audio), kConvertedVolume, std::move(pending.callbacks));
    SpeechResult result;
    if (auto notice = textField(body, "accentNotice"); !notice.empty()) result.accentNotice = notice;
    return finish(result);
  }
  if (pending.speak) {
    if (audio) {
      if (pending.callbacks.onAudio) {
        const BlobId id = runtime_.publishBlob(std::move(*audio));
        pending.callbacks.onAudio(id);
      } else {
        playShared(std::move(*audio), kSpeechVolume, std::move(pending.callbacks));
      }
    } else if (auto text = textField(body, "translatedText"); !text.empty() && runtime_.capabilities().speechSynthesis) {
      sharedEnd_ = std::move(pending.callbacks.onPlaybackEnd);
      if (pending.callbacks.onPlaybackStart) pending.callbacks.onPlaybackStart();
      runtime_.emit(protocol::SpeechSpeak{++sharedPlayId_, text, kSpeechLocale, kPlatformSpeechRate});
    }
  }
  finish({});
}

// ---- previews ----

void VoiceOutput::playVoicePreview(const PreviewRequest& request) {
  if (state_.playingVoiceKey == request.key) return stopVoicePreview();
  stopVoicePreview();
  if (request.localClip) return playPreview(request.key, *request.localClip, true);
  const auto& token = account_.state().authToken;
  if (!token && !request.withoutSession) return;
  const std::string cacheKey = previewCacheKey(request);
  if (auto cached = state_.previewCache.find(cacheKey); cached != state_.previewCache.end())
    return playPreview(request.key, cached->second, false);
  state_.loadingVoiceKey = request.key;
  const auto unlessEmpty = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional(s); };
  protocol::VoicePreviewRequest body;
  body.cartesiaVoiceId = unlessEmpty(request.cartesiaVoiceId);
  body.elevenVoiceId = unlessEmpty(request.elevenVoiceId);
  body.accentSearch = unlessEmpty(request.accentSearch);
  body.gender = unlessEmpty(request.gender);
  body.text = request.text;
  const std::string requestId = runtime_.requests().next(kPreviewOwner);
  previewAsks_[RouteId::parse(requestId)->sequence] = {request.key, cacheKey};
  runtime_.emit(backend::request<protocol::endpoints::VoicePreview>(
      requestId, preferences_.state().settings.vpsUrl, body, token));
}

void VoiceOutput::onPreviewAnswer(std::uint64_t sequence, const protocol::HttpResponse& e) {
  auto ask = previewAsks_.find(sequence);
  if (ask == previewAsks_.end()) return;
  const auto [key, cacheKey] = ask->second;
  previewAsks_.erase(ask);
  const Json body = backend::readJsonBody(e.body);
  auto audio = backend::isSuccessStatus(e.status) ? answerAudio(body) : std::nullopt;
  // A success is kept even when a newer preview or a stop overtook it; only the newest plays.
  std::optional<BlobId> blob;
  if (audio) {
    blob = runtime_.publishBlob(std::move(*audio));
    state_.previewCache[cacheKey] = *blob;
  }
  if (!runtime_.requests().isNewest(kPreviewOwner, sequence)) return;
  state_.loadingVoiceKey.reset();
  if (e.networkError) return failPreview("");
  if (!backend::isSuccessStatus(e.status)) return failPreview(backend::errorText(e.status, body, "Voice preview failed"));
  if (!blob) {
    state_.playingVoiceKey.reset();
    const std::string warning = textField(body, "warning");
    runtime_.toast(warning.empty() ? "Voice preview is currently unavailable right now." : warning, ToastTone::Error);
    return;
  }
  playPreview(key, *blob, false);
}

void VoiceOutput::playPreview(const std::string& key, const BlobId& blob, bool localClip) {
  previewIsLocalClip_ = localClip;
  state_.playingVoiceKey = key;
  runtime_.emit(protocol::VoicePlay{VoicePlayer::Preview, ++previewPlayId_, blob, std::nullopt});
}

void VoiceOutput::failPreview(const std::string& message) {
  state_.loadingVoiceKey.reset();
  state_.playingVoiceKey.reset();
  runtime_.toast(message.empty() ? "Voice preview failed" : message, ToastTone::Error);
}

void VoiceOutput::onEvent(const protocol::StopVoicePreview&) { stopVoicePreview(); }

// The preview player is the one on the default device; a preview it was playing gives way.
void VoiceOutput::playOnDefaultOutput(const BlobId& blob) {
  stopVoicePreview();
  runtime_.emit(protocol::VoicePlay{VoicePlayer::Preview, ++previewPlayId_, blob, std::nullopt});
}

void VoiceOutput::stopPreviewOf(const std::string& key) {
  if (state_.playingVoiceKey == key || state_.loadingVoiceKey == key) stopVoicePreview();
}

void VoiceOutput::speakText(const std::string& text, const std::string& locale) {
  if (!runtime_.capabilities().speechSynthesis) return;
  // The utterance replaces what the shared output was saying: its listener hears that it ended.
  endSharedPlayback();
  runtime_.emit(protocol::SpeechSpeak{++sharedPlayId_, text, locale, 1});
}

void VoiceOutput::stopVoicePreview() {
  ++previewPlayId_;
  runtime_.requests().supersede(kPreviewOwner);
  state_.playingVoiceKey.reset();
  state_.loadingVoiceKey.reset();
  runtime_.emit(protocol::VoiceStopPreview{});
}

}  // namespace brivana
