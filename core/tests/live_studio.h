#pragma once
// A started studio with the provider flags it was given, and the steps of a Go Live on any
// engine, for tests of what happens while live; and a studio live on the demo engine.
#include "fake_shell.h"

namespace brivana::testing {

struct Session : FakeShell {
  explicit Session(const char* flags = "{}") {
    start();
    run(app.deliverProviders(providerFlagsFromJson(Json::parse(flags))));
  }
  // The generation of the latest engine start, demo or not.
  int generation() const {
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (auto* demo = protocol::get_if<protocol::DemoStart>(&*it)) return demo->generation;
      if (auto* connect = protocol::get_if<protocol::EngineConnect>(&*it)) return connect->generation;
    }
    return -1;
  }
  void pressGoLive() { send(protocol::StartLive{}); }
  // Answers the capture, and the engine's credential request when it makes one.
  void answerCapture() {
    send(protocol::MediaCaptured{last<protocol::MediaCapture>()->requestId,
                                 protocol::MediaStreamInfo{"cam", 1, 1}});
    answerEngineCredential();
  }
  // Go Live until the engine's output is on the stage; a cloud engine also reports connected.
  void goLiveWith(protocol::EngineName engine) {
    pressGoLive();
    answerCapture();
    if (engine != protocol::EngineName::Demo)
      send(protocol::EngineConnectResult{engine, generation(), true, "", "eden"});
    send(protocol::EngineRemoteStream{engine, generation(), protocol::MediaStreamInfo{"out", 1, 1}});
  }
  std::vector<protocol::StreamSetTracksEnabled> audioSwitches(size_t from) const {
    std::vector<protocol::StreamSetTracksEnabled> found;
    for (const auto& c : all<protocol::StreamSetTracksEnabled>(from))
      if (c.kind == protocol::TrackKind::Audio) found.push_back(c);
    return found;
  }
  Json labels() const { return app.viewModel()["labels"]; }
  bool relockVisible() const { return app.viewModel()["controls"]["relockVisible"]; }
};

// Started and live on the demo engine, its output on the stage.
struct LiveStudio : FakeShell {
  LiveStudio() {
    start();
    send(protocol::StartLive{});
    send(protocol::MediaCaptured{last<protocol::MediaCapture>()->requestId, protocol::MediaStreamInfo{"cam", 1, 1}});
    send(protocol::EngineRemoteStream{protocol::EngineName::Demo, last<protocol::DemoStart>()->generation,
                                      protocol::MediaStreamInfo{"demo-out", 1, 1}});
  }
};

}  // namespace brivana::testing
