#pragma once
// One live-video session over fal's bridge (its "World Model Accelerator", on the raw WebRTC path)
// without its platform. fal's published client kit has none, so this stands where it would: it
// asks the app for its ICE servers, posts the whole offer once gathering has settled (the bridge
// takes no trickled candidates), keeps the session's heartbeat, holds control messages until the
// channel opens, and reads fal's error bodies. It reports to the Eden stream what a client kit
// would: ready or not, live / failed / closed, control text, media and errors. Every
// HTTP call goes through the studio backend's fal proxy with its real target in
// "x-fal-target-url"; the driver runs the peer connection and its data channel.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/generated/eden_stream.h"
#include "protocol/generated/live_session.h"
#include "runtime/runtime.h"

namespace brivana::engines {

inline constexpr const char* kFalBridgeUrl = "https://wma.fal.run";
inline constexpr const char* kFalRunUrl = "https://fal.run";
inline constexpr const char* kControlChannelLabel = "control";
inline constexpr double kBridgeHeartbeatMs = 5000;
inline constexpr std::size_t kControlQueueLimit = 64;
inline constexpr int kGatheringQuietMs = 1250;
inline constexpr int kGatheringMaxMs = 12000;

enum class BridgeState { Live, Failed, Closed };

// The reason a fal error body gives: its `error`, `message` or `detail`, each a text or a list
// whose first item has `msg`; none when it gives none.
std::optional<std::string> falErrorText(const Json& body);

// The app's ICE servers from its `/ice` answer; empty when it names none that can be used.
std::vector<protocol::IceServer> readIceServers(const Json& answer);

class FalBridge {
 public:
  struct Callbacks {
    std::function<void(int session, bool ok, const std::string& error)> ready;
    std::function<void(int session, BridgeState)> state;
    std::function<void(int session, const std::string& text)> data;
    std::function<void(int session, const protocol::MediaStreamInfo&)> media;
    std::function<void(int session, const std::string& message)> error;  // "" when it carried none
  };
  struct Target {
    std::string endpointId;
    std::string base;  // the studio backend, whose fal proxy every call goes through
    std::string authToken;
    double negotiationTimeoutMs = 0;
  };

  FalBridge(Runtime& runtime, Callbacks callbacks);

  // Replaces any session open so far.
  void open(int generation, int session, Target target);
  // Sent on the control channel, or held (at most kControlQueueLimit, the oldest let go) until it
  // opens.
  void send(int session, Json message);
  // Ends the session without a report.
  void close(int session);

  void onEvent(const protocol::EdenOffer& e);
  void onEvent(const protocol::EdenPeerState& e);
  void onEvent(const protocol::EdenChannelState& e);
  void onEvent(const protocol::EdenSessionData& e);
  void onEvent(const protocol::EdenSessionMedia& e);
  void onEvent(const protocol::EdenSessionError& e);

 private:
  enum class Phase { Ice, Gathering, Offering, Connecting, Live };
  struct Session {
    int generation = 0;
    int number = 0;
    Target target;
    Phase phase = Phase::Ice;
    std::optional<std::string> sessionId;  // the bridge's, from its answer
    bool connected = false;                 // the peer connection says "connected"
    bool channelOpen = false;
    std::deque<Json> held;
    std::optional<std::string> pendingRequest;  // the ICE or offer call under way
    std::string negotiationTimer;
    std::optional<std::string> heartbeatTimer;
    bool heartbeatInFlight = false;
  };

  bool holds(int session) const { return session_ && session_->number == session; }
  // Returns the request's id.
  std::string post(const char* owner, const std::string& target, Json body);
  void onIceAnswered(std::uint64_t sequence, const protocol::HttpResponse& e);
  void onOfferAnswered(std::uint64_t sequence, const protocol::HttpResponse& e);
  void onHeartbeatDue();
  void onHeartbeatAnswered(std::uint64_t sequence);
  void onNegotiationTimeout(std::uint64_t sequence);
  // Before the session is live: it never becomes so, for this reason.
  void failOpening(const std::string& message);
  // A live session that ended: the error first when there is one, then the state.
  void endLive(BridgeState state, std::optional<std::string> error);
  void end();

  Runtime& runtime_;
  Callbacks callbacks_;
  std::optional<Session> session_;
};

}  // namespace brivana::engines
