#pragma once
// Drives a StudioApp the way the interface does: runs its commands against an in-memory
// storage and a fake clock, and fires timers when the clock passes them.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "studio/studio_app.h"

namespace brivana::testing {

class FakeShell {
 public:
  using Storage = std::map<std::string, std::string>;
  FakeShell() = default;
  explicit FakeShell(Storage storage) : storage_(std::move(storage)) {}

  StudioApp app;
  std::map<std::string, std::string> storage_;
  std::vector<protocol::HttpRequest> requests;
  // The sign-up probes the core sends on its own, kept apart so tests see their own calls.
  std::vector<protocol::HttpRequest> probes;
  double now = 0;
  double wallEpoch = 1'700'000'000'000;

  protocol::PlatformCapabilities capabilities{true, true, true};
  // Every command the core asked for, in order.
  std::vector<protocol::Command> log;
  // The blobs the core published and has not released, as the shell's blobRegistry holds them:
  // read while their BlobPublish runs.
  std::map<std::string, Blob> blobs;

  void start(uint32_t seed = 7) { send(protocol::Start{seed, "brivana://studio", capabilities}); }

  // The type names of the commands logged since `from`, in order.
  std::vector<std::string> typesSince(size_t from) const {
    std::vector<std::string> types;
    for (size_t i = from; i < log.size(); ++i)
      types.push_back(protocol::visit([](const auto& c) { return std::string(c.kType); }, log[i]));
    return types;
  }
  template <typename T>
  std::vector<T> all(size_t from = 0) const {
    std::vector<T> found;
    for (size_t i = from; i < log.size(); ++i)
      if (auto* c = protocol::get_if<T>(&log[i])) found.push_back(*c);
    return found;
  }
  template <typename T>
  std::optional<T> last() const {
    auto found = all<T>();
    return found.empty() ? std::nullopt : std::optional(found.back());
  }
  // The live output made of the stream, as the shell registers it: the latest composition of it.
  std::optional<std::string> outputOf(const std::string& source) const {
    std::optional<std::string> output;
    for (const auto& c : all<protocol::LiveOutputCompose>())
      if (c.sourceStreamId == source) output = c.outputId;
    return output;
  }
  std::vector<std::string> toastTexts() const {
    std::vector<std::string> texts;
    for (const auto& t : app.toasts()) texts.push_back(t.text);
    return texts;
  }

  void send(protocol::EventBody body) {
    // As the interface does: what the shell answers while a dispatch's commands run waits until
    // they all have.
    waiting_.push_back({now, wallEpoch + now, std::move(body)});
    if (running_) return;
    running_ = true;
    while (!waiting_.empty()) {
      const protocol::Event event = std::move(waiting_.front());
      waiting_.erase(waiting_.begin());
      run(app.dispatch(event));
    }
    running_ = false;
  }

  // An event with bytes beside it, as StudioCore.dispatchBytes hands it over.
  void sendBytes(protocol::EventBody body, const std::vector<std::uint8_t>& bytes) {
    run(app.dispatch({now, wallEpoch + now, std::move(body)}, bytes));
  }
  // When set, every confirmed write of a key in this set fails and leaves what the key held.
  std::set<std::string> fullKeys;

  // The newest credential request a kit engine made before its connect, unless answered already.
  std::optional<protocol::HttpRequest> pendingEngineCredential() const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      const auto route = RouteId::parse(it->requestId);
      if (route && route->owner == "engineCredential")
        return answered_.count(it->requestId) ? std::nullopt : std::optional(*it);
    }
    return std::nullopt;
  }
  // Answers it (by default with what both Decart and Simli accept); false when none is pending.
  bool answerEngineCredential(int status = 200,
                              std::string body = R"({"apiKey":"decart-key","sessionToken":"simli-session"})") {
    auto request = pendingEngineCredential();
    if (!request) return false;
    answered_.insert(request->requestId);
    send(protocol::HttpResponse{request->requestId, status, std::move(body), status == 0});
    return true;
  }

  // Answers the newest unanswered request of a core owner ("providerRefresh", …); status 0 is no
  // answer at all. False when none is pending.
  bool answerPending(const std::string& owner, int status = 0, std::string body = "") {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      const auto route = RouteId::parse(it->requestId);
      if (!route || route->owner != owner) continue;
      if (answered_.count(it->requestId)) return false;
      answered_.insert(it->requestId);
      send(protocol::HttpResponse{it->requestId, status, std::move(body), status == 0});
      return true;
    }
    return false;
  }

  // A sample block by reference, as StudioCore.dispatchSamples hands it over.
  void sendSamples(const SampleBlock& block) { run(app.dispatchSamples(block)); }

  void run(const protocol::Commands& commands) {
    for (const auto& command : commands) {
      log.push_back(command);
      protocol::visit([this](const auto& c) { execute(c); }, command);
    }
  }

  // Moves the clock forward, firing every timer that falls due on the way, in order.
  void advanceTo(double target) {
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      if (next == timers_.end()) break;
      now = next->second.due;
      std::string id = next->first;
      if (next->second.repeat) {
        next->second.due += next->second.delay;
      } else {
        timers_.erase(next);
      }
      send(protocol::TimerFired{id});
    }
    now = target;
  }

  bool timerPending(const std::string& id) const { return timers_.count(id) > 0; }
  // The ids of the pending timers an owner of the core started.
  std::vector<std::string> timersOf(const std::string& owner) const {
    std::vector<std::string> ids;
    for (const auto& [id, timer] : timers_)
      if (auto route = RouteId::parse(id); route && route->owner == owner) ids.push_back(id);
    return ids;
  }

 private:
  struct Timer {
    double due, delay;
    bool repeat;
  };
  void execute(const protocol::StorageRead& c) {
    auto it = storage_.find(c.key);
    send(protocol::StorageLoaded{c.key, it == storage_.end() ? std::nullopt
                                                             : std::optional(it->second)});
  }
  void execute(const protocol::StorageWrite& c) {
    const bool full = fullKeys.count(c.key) > 0;
    if (!full) storage_[c.key] = c.value;
    if (c.confirm) send(protocol::StorageWritten{c.key, !full});
  }
  void execute(const protocol::TimerStart& c) { timers_[c.id] = {now + c.delayMs, c.delayMs, c.repeat}; }
  void execute(const protocol::TimerCancel& c) { timers_.erase(c.id); }
  void execute(const protocol::BlobPublish& c) {
    const Blob* blob = app.blobs().find(c.blob);
    blobs[c.blob] = blob ? *blob : Blob{};
  }
  void execute(const protocol::BlobRelease& c) { blobs.erase(c.blob); }
  void execute(const protocol::HttpRequest& c) {
    const auto route = RouteId::parse(c.requestId);
    (route && route->owner == "signUpProbe" ? probes : requests).push_back(c);
  }
  // Everything else is only logged; tests answer with events themselves.
  template <typename T>
  void execute(const T&) {}

  std::map<std::string, Timer> timers_;
  std::set<std::string> answered_;
  std::vector<protocol::Event> waiting_;
  bool running_ = false;
};

}  // namespace brivana::testing
