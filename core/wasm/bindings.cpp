// The core as the interface sees it: JSON events in, JSON commands out.
#include <emscripten/bind.h>

#include "protocol/protocol.h"
#include "studio/studio_app.h"
#include "voice/catalogue.h"

namespace {

class StudioCore {
 public:
  // Returns the commands to run as a JSON array. A malformed event yields one "log" command
  // and leaves the studio as it was.
  std::string dispatch(const std::string& eventJson) {
    using namespace brivana;
    auto parsed = protocol::eventFromText(eventJson);
    if (!parsed.event) return logOnly(parsed.error);
    try {
      return protocol::commandsToJson(app_.dispatch(*parsed.event)).dump();
    } catch (const std::exception& e) {
      return logOnly(std::string("core failure: ") + e.what());
    }
  }
  std::string viewModel() const { return app_.viewModel().dump(); }
  double revision() const { return static_cast<double>(app_.revision()); }

 private:
  static std::string logOnly(std::string message) {
    return brivana::protocol::commandsToJson({brivana::protocol::Log{"error", std::move(message)}})
        .dump();
  }
  brivana::StudioApp app_;
};

std::string catalogues() { return brivana::voice::cataloguesToJson().dump(); }
std::string contractSamples() { return brivana::protocol::contractSamples().dump(); }

}  // namespace

EMSCRIPTEN_BINDINGS(brivana_core) {
  emscripten::class_<StudioCore>("StudioCore")
      .constructor<>()
      .function("dispatch", &StudioCore::dispatch)
      .function("viewModel", &StudioCore::viewModel)
      .function("revision", &StudioCore::revision);
  emscripten::function("catalogues", &catalogues);
  emscripten::function("contractSamples", &contractSamples);
}
