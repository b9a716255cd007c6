#pragma once
// The events the shell sends into the core and the commands the core asks the shell to run.
// Every kind has a `kType` name; the JSON form is the struct's fields plus "type".
// web/src/core/protocol.ts mirrors these; the contract test keeps the two in agreement.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/json.h"

namespace brivana::protocol {

// ---- events: shell → core ----

// The page has loaded; the core starts the studio.
struct Start {
  static constexpr const char* kType = "start";
  uint32_t seed = 0;    // seeds the core's random source
  std::string origin;   // the interface's own origin, e.g. "brivana://studio"
};
// Answer to StorageRead; value is none when the key holds nothing or reading failed.
struct StorageLoaded {
  static constexpr const char* kType = "storageLoaded";
  std::string key;
  std::optional<std::string> value;
};
struct TimerFired {
  static constexpr const char* kType = "timerFired";
  std::string id;
};
// Answer to HttpRequest. status is 0 when the request never got an answer.
struct HttpResponse {
  static constexpr const char* kType = "httpResponse";
  std::string requestId;
  int status = 0;
  std::string body;
  bool networkError = false;
};
// The preferences dialog saved its working copy.
struct SettingsSaved {
  static constexpr const char* kType = "settingsSaved";
  Json settings = Json::object();
};

using EventBody = std::variant<Start, StorageLoaded, TimerFired, HttpResponse, SettingsSaved>;

struct Event {
  double now = 0;      // monotonic milliseconds
  double wallNow = 0;  // wall-clock milliseconds, for ids and file names
  EventBody body;
};

// ---- commands: core → shell ----

struct StorageRead {
  static constexpr const char* kType = "storageRead";
  std::string key;
};
// Failures are ignored by the shell: storage writes never reach the user.
struct StorageWrite {
  static constexpr const char* kType = "storageWrite";
  std::string key;
  std::string value;
};
// Starting an id that is already running replaces it.
struct TimerStart {
  static constexpr const char* kType = "timerStart";
  std::string id;
  double delayMs = 0;
  bool repeat = false;
};
struct TimerCancel {
  static constexpr const char* kType = "timerCancel";
  std::string id;
};
struct HttpRequest {
  static constexpr const char* kType = "httpRequest";
  std::string requestId;
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};
// Diagnostics for the developer console; never user-facing.
struct Log {
  static constexpr const char* kType = "log";
  std::string level = "warn";
  std::string message;
};

using Command = std::variant<StorageRead, StorageWrite, TimerStart, TimerCancel, HttpRequest, Log>;
using Commands = std::vector<Command>;

// JSON mapping. eventFromJson fails (nullopt plus a reason) on an unknown type or bad fields.
struct EventParse {
  std::optional<Event> event;
  std::string error;
};
EventParse eventFromJson(const Json& json);
Json eventToJson(const Event& event);
Json commandToJson(const Command& command);
Json commandsToJson(const Commands& commands);

// One instance of every kind, for the contract test on the shell's side.
Json contractSamples();

}  // namespace brivana::protocol
