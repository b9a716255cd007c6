#pragma once
// A started studio as the interface drives it. Every answer must be able to cross back to the
// shell: the commands and the view model serialise to JSON (which throws on text that is not
// UTF-8), and no exception leaves the core.
#include <string>

#include "protocol/protocol.h"
#include "studio/studio_app.h"

namespace brivana::fuzz {

class StudioUnderFuzz {
 public:
  protocol::Commands start() { return send(protocol::Start{7, "brivana://studio", {true, true, true}}); }

  // An event built by the harness travels as the shell's would: as JSON text, where text that is
  // not UTF-8 cannot occur (a web page's strings always encode).
  // `bytes` travel beside the event, as StudioCore.dispatchBytes hands them over.
  protocol::Commands send(protocol::EventBody body, std::span<const std::uint8_t> bytes = {}) {
    now_ += 16;
    const Json event = protocol::eventToJson({now_, 1'700'000'000'000 + now_, std::move(body)});
    const auto parsed = protocol::eventFromText(event.dump(-1, ' ', false, Json::error_handler_t::replace));
    return parsed.event ? send(*parsed.event, bytes) : protocol::Commands{};
  }

  protocol::Commands send(const protocol::Event& event, std::span<const std::uint8_t> bytes = {}) {
    protocol::Commands commands = app_.dispatch(event, bytes);
    protocol::commandsToJson(commands).dump();
    return commands;
  }

  protocol::Commands sendSamples(const SampleBlock& block) {
    protocol::Commands commands = app_.dispatchSamples(block);
    protocol::commandsToJson(commands).dump();
    return commands;
  }

  // Once an input is done: building the view model costs more than most events.
  void checkViewModel() const { app_.viewModel().dump(); }

 private:
  StudioApp app_;
  double now_ = 0;
};

}  // namespace brivana::fuzz
