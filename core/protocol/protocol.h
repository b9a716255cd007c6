#pragma once
// The events the shell sends into the core and the commands the core asks the shell to run.
// Every kind is declared once, in core/protocol/schema/*.json; tools/protocol_gen turns the
// schema into these C++ types (protocol/generated/) and the shell's zod schemas. The JSON form
// of a kind is its fields plus "type". A command joins a list through protocol::append, which
// keeps the variant's code out of the files that ask for commands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/generated/all.h"
#include "protocol/json.h"

namespace brivana::protocol {

struct Event {
  double now = 0;      // monotonic milliseconds
  double wallNow = 0;  // wall-clock milliseconds, for ids and file names
  EventBody body;
};

// JSON mapping. eventFromJson fails (nullopt plus a reason) on an unknown type or on fields
// that are missing, unknown or of the wrong type.
struct EventParse {
  std::optional<Event> event;
  std::string error;
};
EventParse eventFromJson(const Json& json);
// An event as the shell sends it: JSON text, read within the core's JSON limits.
EventParse eventFromText(std::string_view text);
Json eventToJson(const Event& event);
// What StudioCore.dispatchSamples is told beside a sample block, read as strictly as an event.
struct SampleBlockInfoParse {
  std::optional<SampleBlockInfo> info;
  std::string error;
};
SampleBlockInfoParse sampleBlockInfoFromText(std::string_view text);
Json commandToJson(const Command& command);
Json commandsToJson(const Commands& commands);

// A maximal instance of every kind (every optional field set, every list non-empty), for the
// contract test on the shell's side.
Json contractSamples();

}  // namespace brivana::protocol
