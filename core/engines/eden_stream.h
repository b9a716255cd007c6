#pragma once
// The cloud live engine's Eden stream without its platform: which path an endpoint opens, the
// prompt the server is given, and the session's rules — the identity description and pose anchor
// asked of the backend before it opens, the control messages and when each goes out, the
// keep-alive, the refresh when the server's stream runs out, live look updates and the re-lock.
// The driver clones the camera track, takes the pictures, posts them and runs the session's peer
// connection, whose bridge calls are its `FalBridge`'s; it reports back through the eden events,
// which `LiveSession` hands to its one `EdenStream`.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engines/engine_contract.h"
#include "engines/fal_bridge.h"
#include "protocol/generated/eden_stream.h"
#include "protocol/generated/live_session.h"
#include "runtime/runtime.h"

namespace brivana::engines {

inline constexpr const char* kDefaultCloudEndpoint = "vast/eden-live-14b-video";
inline constexpr const char* kDefaultLookPrompt = "Natural studio lighting portrait";
inline constexpr double kEdenFps = 16;
inline constexpr double kConfigureDelayMs = 250;
inline constexpr double kKeepAliveMs = 8000;
inline constexpr int kNegotiationTimeoutMs = 30000;
inline constexpr size_t kEdenPromptMaxChars = 1200;

// The path an endpoint id opens, and the endpoint it is opened on.
struct CloudRoute {
  protocol::CloudPath path;
  std::string endpointId;
};
CloudRoute cloudRoute(std::string_view endpointId);

protocol::EdenPlan edenPlan();

// The server's prompt from the look text, the avatar's identity description and the background
// description: the look cleaned of words that make the model stage a show, the scene and the
// webcam body around it; at most 1200 characters.
std::string composeEdenPrompt(std::string_view look, const std::optional<std::string>& description,
                              const std::optional<std::string>& backgroundPrompt);

class EdenStream {
 public:
  // What the stream tells the live session. Any of them may tear the stream down (a failed
  // connect runs stop-all), so the stream touches nothing of itself after calling one.
  struct Callbacks {
    std::function<void(const char* status)> status;
    std::function<void(const protocol::MediaStreamInfo&)> remoteStream;
    std::function<void(double fps, double latencyMs)> telemetry;
    std::function<void(const std::string&)> notice;
    std::function<void(const std::string&)> error;
    std::function<void(bool ok, const std::string& error)> connected;  // the end of a connect
    std::function<void()> liveAgain;                                  // the end of a refresh
    std::function<void(int call, bool ok)> avatarUpdated;
    std::function<void(int call)> backgroundUpdated;
    std::function<void(bool result)> poseRelocked;  // true: re-anchored, or reset without a picture
  };

  EdenStream(Runtime& runtime, Callbacks callbacks);

  // A Go Live on the Eden path; the driver has been sent the engine's connect and answers with
  // EdenTrackCloned.
  void connect(int generation, const EngineConnectOptions& options, std::string endpointId);
  // Safe in any state: stops the timers and, with a session, sends "stop" and closes it.
  void disconnect();

  // A session exists (live, or opening during a refresh): live updates are the stream's own.
  bool holdsSession() const { return session_ != 0; }
  bool isConnected() const { return active_ && session_ != 0; }

  void updatePrompt(const std::string& prompt);
  void updateAvatar(int call, const std::optional<std::string>& image, const std::optional<std::string>& prompt);
  void updateBackground(int call, const std::optional<std::string>& prompt, const std::optional<std::string>& image);
  void relockPose();

  void onEvent(const protocol::EdenTrackCloned& e);
  void onEvent(const protocol::EdenPicturesTaken& e);
  // The session's platform reports, for its bridge.
  template <class SessionEvent>
    requires requires(FalBridge& bridge, const SessionEvent& e) { bridge.onEvent(e); }
  void onEvent(const SessionEvent& e) {
    bridge_.onEvent(e);
  }
  void onEvent(const protocol::EdenPageClosing& e);

 private:
  // What asks the backend for an anchor and, but for a re-lock, a description.
  enum class JobKind { Connect, Avatar, Relock };
  struct Job {
    JobKind kind = JobKind::Connect;
    int call = 0;                  // the look's call for an avatar or background update
    bool forBackground = false;    // a re-lock made for a background change
    std::optional<std::string> avatar;  // the picture it is for
    std::optional<BlobId> frame, shrunkAvatar, shrunkBackground;
    int pending = 0;  // posts not yet answered
    std::optional<std::string> anchor, description;
  };

  bool current(int generation) const { return generation == generation_ && generation_ >= 0; }
  bool currentSession(int session) const { return session == session_ && session_ != 0; }
  FalBridge::Callbacks bridgeCallbacks();
  void onSessionReady(int session, bool ok, const std::string& error);
  void onSessionState(int session, BridgeState state);
  void onSessionData(int session, const std::string& text);
  void onSessionMedia(int session, const protocol::MediaStreamInfo& stream);
  void onSessionError(int session, const std::string& message);
  void startJob(JobKind kind, const std::optional<std::string>& avatar, int call = 0, bool forBackground = false);
  void onPosted(std::uint64_t sequence, const protocol::HttpResponse& e);
  void finishJob(int id);
  void releasePictures(Job& job);
  // Sends the request to the backend under an id of its own.
  void post(int jobId, protocol::HttpRequest request, std::vector<std::string> blobFields, bool describe);
  void openSession();
  void onConfigureDue(std::uint64_t sequence);
  void onKeepAlive();
  void stopKeepAlive();
  void refresh();
  // Takes the session out of the stream, sends it "stop" and closes it.
  void closeSession();
  void send(Json message);
  void sendReset(std::optional<Json> imageUrl);
  std::string prompt() const { return composeEdenPrompt(lookPrompt_, description_, backgroundPrompt_); }
  void restoreGoLiveLook();

  Runtime& runtime_;
  Callbacks callbacks_;
  int generation_ = -1;  // of the connect that runs; -1 when none
  EngineConnectOptions goLive_;
  std::string base_, token_, endpoint_;
  std::string lookPrompt_ = kDefaultLookPrompt;
  std::optional<std::string> avatar_, description_, backgroundPrompt_, backgroundImage_;
  std::optional<std::string> anchor_;  // the one the running connect took: a refresh reuses it
  bool active_ = false;
  bool refreshing_ = false;
  int session_ = 0;  // 0: none
  int sessionCount_ = 0;
  bool mediaArrived_ = false;
  double openedAt_ = 0;
  std::string configurePrompt_;
  std::optional<std::string> keepAliveTimer_;
  int jobCount_ = 0;
  std::map<int, Job> jobs_;
  std::map<std::uint64_t, std::pair<int, bool>> posts_;  // request sequence → job, describe
  FalBridge bridge_;
};

}  // namespace brivana::engines
