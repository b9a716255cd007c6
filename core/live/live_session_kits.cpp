// The engines run on vendor kits: the backend credential asked before their connect, the
// telemetry made from their kits' statistics, and the live voice's speech handed to the talking
// avatar (decoded by the shell, turned into the avatar's PCM here).
#include <cstring>

#include "engines/simli_engine.h"
#include "live/live_session.h"
#include "voice/voice_output.h"

namespace brivana {

namespace {

using engines::EngineName;
using engines::descriptorOf;

constexpr const char* kCredentialOwner = "engineCredential";

}  // namespace

void LiveSession::ownCredentialRoutes() {
  runtime_.requests().own(kCredentialOwner, [this](std::uint64_t sequence, const protocol::HttpResponse& answer) {
    onCredential(sequence, answer);
  });
}

void LiveSession::startEngine(EngineName kind, engines::EngineConnectOptions options) {
  const auto& step = descriptorOf(kind).credential;
  if (!step) {
    sessionOptions_ = options;
    emitEngineConnect(kind, options);
    return;
  }
  // Labels already describe the engine being started while its credential is fetched.
  state_.sessionEngine = kind;
  auto ask = step->ask(runtime_.requests().next(kCredentialOwner), options);
  if (ask.error) return failCloudStart(*ask.error, descriptorOf(kind).failureFallback);
  if (!ask.request) {
    sessionOptions_ = options;
    emitEngineConnect(kind, options);
    return;
  }
  credential_ = PendingCredential{generation_, kind, std::move(options)};
  runtime_.emit(std::move(*ask.request));
}

void LiveSession::onCredential(std::uint64_t sequence, const protocol::HttpResponse& answer) {
  // A stop or a later Go Live overtook it.
  if (!credential_ || !runtime_.requests().isNewest(kCredentialOwner, sequence) ||
      !isCurrent(credential_->generation))
    return;
  auto pending = std::move(*credential_);
  credential_.reset();
  const auto& engine = descriptorOf(pending.kind);
  if (auto error = engine.credential->read(answer, pending.options))
    return failCloudStart(*error, engine.failureFallback);
  sessionOptions_ = pending.options;
  emitEngineConnect(pending.kind, pending.options);
}

void LiveSession::onEvent(const protocol::EngineStats& e) {
  const auto& engine = descriptorOf(e.engine);
  if (!isCurrent(e.generation) || !engine.figuresFromStats) return;
  showFigures(engine.figuresFromStats(sessionOptions_, {e.framesPerSecond, e.roundTripTimeSec}));
}

// ---- speech for the talking avatar ----

bool LiveSession::speaksAudio() const { return connectedEngine_ && descriptorOf(*connectedEngine_).speaksAudio; }

void LiveSession::speakAudio(const BlobId& clip) {
  if (!speaksAudio()) {
    // The engine went away while the speech was being made: the user still hears it.
    voiceOutput_.playOnDefaultOutput(clip);
    if (asideClip_) runtime_.releaseBlob(*asideClip_);
    asideClip_ = clip;
    return;
  }
  const int call = ++speechCall_;
  speeches_[call] = Speech{clip, std::nullopt};
  runtime_.emit(protocol::EngineSpeakAudio{*connectedEngine_, generation_, call, clip});
}

void LiveSession::onEvent(const protocol::EngineAudioDecoded& e) {
  auto speech = speeches_.find(e.call);
  if (!isCurrent(e.generation) || speech == speeches_.end()) return;
  const auto bytes = runtime_.eventBytes();
  const int channels = e.channels;
  // Web Audio decodes at 3 to 768 kHz; anything else would make an absurd amount of PCM.
  const bool readable = channels >= 1 && e.sampleRate >= 3000 && e.sampleRate <= 768000 &&
                        bytes.size() % (sizeof(float) * channels) == 0;
  if (!e.ok || !readable) {
    if (e.ok) runtime_.emit(protocol::Log{"warn", "decoded speech of an unreadable shape"});
    return speechFailed(e.call);
  }
  // The bytes need not be aligned for floats.
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  auto pcm = engines::clipToPcm16(samples, channels, e.sampleRate);
  const BlobId id = runtime_.publishBlob({"audio/L16;rate=16000;channels=1", std::move(pcm)});
  speech->second.pcm = id;
  runtime_.emit(protocol::EngineSendAudio{e.engine, generation_, e.call, id, engines::kSimliChunkBytes});
}

void LiveSession::onEvent(const protocol::EngineAudioSpoken& e) {
  if (!isCurrent(e.generation) || !speeches_.count(e.call)) return;
  if (!e.ok) return speechFailed(e.call);
  forgetSpeech(e.call);
}

void LiveSession::speechFailed(int call) {
  auto speech = speeches_.find(call);
  const BlobId clip = speech->second.clip;
  if (speech->second.pcm) runtime_.releaseBlob(*speech->second.pcm);
  speeches_.erase(speech);
  voiceOutput_.playOnDefaultOutput(clip);
  if (asideClip_) runtime_.releaseBlob(*asideClip_);
  asideClip_ = clip;
}

void LiveSession::forgetSpeech(int call) {
  auto speech = speeches_.find(call);
  runtime_.releaseBlob(speech->second.clip);
  if (speech->second.pcm) runtime_.releaseBlob(*speech->second.pcm);
  speeches_.erase(speech);
}

void LiveSession::releaseSpeech() {
  while (!speeches_.empty()) forgetSpeech(speeches_.begin()->first);
}

}  // namespace brivana
