// The studio answered by a shell whose answers come from the input: stored settings, avatars and
// sessions, backend answers, capture results, engine results, encoded pictures, the peer room's
// socket messages and connection reports. One step a line:
//   answer STATUS TEXT   answers the oldest command waiting for one; TEXT is the stored value, the
//                        answer's body, the engine's result or error; STATUS is the HTTP status,
//                        and for other answers 0 means failure or nothing stored
//   skip                 leaves the oldest waiting command unanswered
//   timer                fires the oldest running timer
//   anything else        an event as the shell sends it (JSON text)
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "studio_under_fuzz.h"

namespace {

using namespace brivana;
namespace p = protocol;

class AnsweringShell {
 public:
  AnsweringShell() { run(studio_.start()); }
  ~AnsweringShell() { studio_.checkViewModel(); }

  void step(std::string_view line) {
    if (line == "skip") {
      if (!waiting_.empty()) waiting_.pop_front();
    } else if (line == "timer") {
      if (timers_.empty()) return;
      const std::string id = timers_.front();
      timers_.pop_front();
      run(studio_.send(p::TimerFired{id}));
    } else if (line.starts_with("answer ")) {
      if (waiting_.empty()) return;
      const p::Command command = waiting_.front();
      waiting_.pop_front();
      line.remove_prefix(7);
      const std::size_t space = line.find(' ');
      const int status = std::atoi(std::string(line.substr(0, space)).c_str());
      const std::string text(space == std::string_view::npos ? "" : line.substr(space + 1));
      p::visit([&](const auto& c) { answer(c, status, text); }, command);
    } else if (auto parsed = p::eventFromText(line); parsed.event) {
      run(studio_.send(*parsed.event));
    }
  }

 private:
  void run(const p::Commands& commands) {
    for (const auto& command : commands) {
      if (const auto* t = p::get_if<p::TimerStart>(&command)) {
        timers_.push_back(t->id);
      } else if (const auto* w = p::get_if<p::StorageWrite>(&command); w && w->confirm) {
        waiting_.push_back(command);
      } else if (!p::holds_alternative<p::StorageWrite>(command) && !p::holds_alternative<p::Log>(command) &&
                 !p::holds_alternative<p::TimerCancel>(command) && !p::holds_alternative<p::BlobPublish>(command) &&
                 !p::holds_alternative<p::BlobRelease>(command)) {
        waiting_.push_back(command);
      }
    }
  }

  std::optional<std::string> valueOrNone(int status, const std::string& text) {
    return status == 0 ? std::nullopt : std::optional(text);
  }
  Json jsonOrNull(const std::string& text) { return parseJson(text).value_or(nullptr); }

  void answer(const p::StorageRead& c, int status, const std::string& text) {
    run(studio_.send(p::StorageLoaded{c.key, valueOrNone(status, text)}));
  }
  void answer(const p::CredentialRead&, int status, const std::string& text) {
    run(studio_.send(p::CredentialLoaded{valueOrNone(status, text), true}));
  }
  void answer(const p::CredentialStore&, int status, const std::string&) {
    run(studio_.send(p::CredentialStored{status != 0, true}));
  }
  void answer(const p::CredentialForget&, int status, const std::string&) {
    run(studio_.send(p::CredentialStored{status != 0, true}));
  }
  void answer(const p::HttpRequest& c, int status, const std::string& text) {
    run(studio_.send(p::HttpResponse{c.requestId, status, text, status == 0}));
  }
  void answer(const p::MediaCapture& c, int status, const std::string& text) {
    std::optional<p::MediaStreamInfo> stream;
    if (status != 0) stream = p::MediaStreamInfo{text, status & 1, (status >> 1) & 1};
    run(studio_.send(p::MediaCaptured{c.requestId, stream}));
  }
  void answer(const p::MediaDevicesEnumerate&, int status, const std::string& text) {
    p::MediaDevicesListed listed{status == 0, {}};
    for (const char* kind : {"videoinput", "audioinput", "audiooutput"})
      listed.devices.push_back({text, kind, text, text});
    run(studio_.send(listed));
  }
  void answer(const p::EngineConnect& c, int status, const std::string& text) {
    // The cloud engine's Eden path is answered with its cloned track; the core ignores it elsewhere.
    if (c.engine == p::EngineName::Cloud) run(studio_.send(p::EdenTrackCloned{c.generation, status != 0}));
    run(studio_.send(p::EngineConnectResult{c.engine, c.generation, status != 0, text, jsonOrNull(text)}));
    if (status != 0) {
      run(studio_.send(p::EngineRemoteStream{c.engine, c.generation, p::MediaStreamInfo{text, 1, 1}}));
      run(studio_.send(p::EngineStatus{c.engine, c.generation, text}));
      run(studio_.send(p::EngineTelemetry{c.engine, c.generation, double(status), double(status), text}));
      run(studio_.send(p::EngineStats{c.engine, c.generation, double(status), status > 1 ? std::optional(0.001 * status) : std::nullopt}));
    } else {
      run(studio_.send(p::EngineError{c.engine, c.generation, text}));
    }
  }
  // The text's bytes are the decoded clip's samples.
  void answer(const p::EngineSpeakAudio& c, int status, const std::string& text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    run(studio_.send(p::EngineAudioDecoded{c.engine, c.generation, c.call, status != 0, text, 1000.0 * status, status % 4},
                     bytes));
  }
  void answer(const p::EngineSendAudio& c, int status, const std::string& text) {
    run(studio_.send(p::EngineAudioSpoken{c.engine, c.generation, c.call, status != 0, text}));
  }
  void answer(const p::EngineUpdatePrompt& c, int status, const std::string& text) {
    run(studio_.send(p::EnginePromptUpdated{c.engine, c.generation, c.call, status != 0, text}));
  }
  void answer(const p::EngineRelockPose& c, int status, const std::string& text) {
    run(studio_.send(p::EnginePoseRelocked{c.engine, c.generation, status != 0, status > 1, text}));
  }
  void answer(const p::StorageWrite& c, int status, const std::string&) {
    run(studio_.send(p::StorageWritten{c.key, status != 0}));
  }
  // The text is the encoded picture's bytes.
  void answer(const p::PictureEncode& c, int status, const std::string& text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    run(studio_.send(p::PictureEncoded{c.requestId, status != 0, status > 1 ? "image/jpeg" : text}, bytes));
  }
  void answer(const p::EngineUpdateAvatar& c, int status, const std::string& text) {
    run(studio_.send(p::EngineAvatarUpdated{c.engine, c.generation, c.call, status != 0, text}));
  }
  void answer(const p::EngineUpdateBackground& c, int status, const std::string& text) {
    run(studio_.send(p::EngineBackgroundUpdated{c.engine, c.generation, c.call, status != 0, text}));
  }
  void answer(const p::DemoStart&, int status, const std::string&) { run(studio_.send(p::DemoFrame{double(status)})); }
  void answer(const p::RecorderStart& c, int status, const std::string&) {
    if (status != 0) {
      run(studio_.send(p::RecorderStarted{c.recordingId}));
    } else {
      run(studio_.send(p::RecorderFailed{c.recordingId}));
    }
  }
  void answer(const p::RecorderStop& c, int, const std::string&) { run(studio_.send(p::RecorderStopped{c.recordingId})); }
  void answer(const p::RecordingSave& c, int status, const std::string& text) {
    run(studio_.send(p::DownloadFinished{c.downloadId, status != 0, text}));
  }
  void answer(const p::SnapshotSave& c, int status, const std::string& text) {
    run(studio_.send(p::SnapshotResult{c.downloadId, status != 0}));
    if (status != 0) run(studio_.send(p::DownloadFinished{c.downloadId, status > 1, text}));
  }
  // The socket's answers are the backend's messages: any text at all.
  void answer(const p::PeerSocketOpen& c, int status, const std::string& text) {
    if (status == 0) {
      run(studio_.send(p::PeerSocketFailed{c.socketId}));
      run(studio_.send(p::PeerSocketClosed{c.socketId}));
      return;
    }
    run(studio_.send(p::PeerSocketOpened{c.socketId}));
    run(studio_.send(p::PeerSocketMessage{c.socketId, text}));
  }
  void answer(const p::PeerSocketSend& c, int, const std::string& text) {
    run(studio_.send(p::PeerSocketMessage{c.socketId, text}));
  }
  void answer(const p::PeerConnectionOpen& c, int status, const std::string& text) {
    const auto state = static_cast<p::PeerConnectionState>(static_cast<unsigned>(status) % 6);
    run(studio_.send(p::PeerConnectionStateChanged{c.connectionId, state}));
    if (status != 0) run(studio_.send(p::PeerRemoteTrack{c.connectionId, p::MediaStreamInfo{text, 1, 1}}));
  }
  void answer(const p::PeerCreateOffer& c, int, const std::string& text) {
    run(studio_.send(p::PeerLocalDescription{c.connectionId, jsonOrNull(text)}));
  }
  void answer(const p::PeerAnswerOffer& c, int, const std::string& text) {
    run(studio_.send(p::PeerLocalDescription{c.connectionId, jsonOrNull(text)}));
  }
  void answer(const p::PeerApplyAnswer& c, int, const std::string& text) {
    run(studio_.send(p::PeerAnswerApplied{c.connectionId}));
    run(studio_.send(p::PeerIceCandidate{c.connectionId, jsonOrNull(text)}));
  }
  void answer(const p::EdenTakePictures& c, int status, const std::string& text) {
    const std::optional<std::string> blob = status == 0 ? std::nullopt : std::optional(text);
    run(studio_.send(p::EdenPicturesTaken{c.generation, c.call, blob, blob, status > 1 ? blob : std::nullopt}));
  }
  void answer(const p::EdenPost& c, int status, const std::string& text) {
    run(studio_.send(p::HttpResponse{c.requestId, status, text, status == 0}));
  }
  // The session's offer, its peer connection and control channel in any state, and the vendor's
  // messages: any text at all.
  void answer(const p::EdenOpen& c, int, const std::string& text) {
    edenGeneration_ = c.generation;
    run(studio_.send(p::EdenOffer{c.generation, c.session, text}));
    run(studio_.send(p::EdenSessionMedia{c.generation, c.session, p::MediaStreamInfo{text, 0, 1}}));
    run(studio_.send(p::EdenSessionData{c.generation, c.session, text}));
  }
  void answer(const p::EdenAnswer& c, int status, const std::string& text) {
    const int generation = edenGeneration_;
    run(studio_.send(p::EdenPeerState{generation, c.session, static_cast<p::PeerConnectionState>(static_cast<unsigned>(status) % 6)}));
    run(studio_.send(p::EdenChannelState{generation, c.session, static_cast<p::ControlChannelState>(static_cast<unsigned>(status / 6) % 3)}));
    run(studio_.send(p::EdenSessionData{generation, c.session, text}));
    run(studio_.send(p::EdenSessionError{generation, c.session, text}));
  }
  // Commands the shell carries out without answering.
  template <typename Command>
  void answer(const Command&, int, const std::string&) {}

  fuzz::StudioUnderFuzz studio_;
  std::deque<p::Command> waiting_;
  std::deque<std::string> timers_;
  int edenGeneration_ = 0;  // of the last session opened: an answer names only its session
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  AnsweringShell shell;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    shell.step(input.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
