// The live voice's speech handed to a talking avatar: the shell decodes the clip, the session
// turns it into the avatar's PCM and sends it; a clip the engine cannot take plays on the
// default output.
#include <cstring>

#include "engines/simli_engine.h"
#include "live/live_session.h"
#include "voice/voice_output.h"

namespace brivana {

namespace {

using engines::descriptorOf;

}  // namespace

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
