#pragma once
// The core as the interface talks to it: JSON text in, JSON text out. The WebAssembly module
// exposes exactly this; native code (benchmarks) drives it the same way.
#include <cstdint>
#include <span>
#include <string>

#include "studio/studio_app.h"

namespace brivana {

class TextCore {
 public:
  // Returns the commands to run as a JSON array. A malformed event yields one "log" command
  // and leaves the studio as it was.
  std::string dispatch(const std::string& eventJson);
  // An event with bytes beside it (an encoded picture), which its handler reads during the
  // dispatch. Returns the commands as dispatch does.
  std::string dispatchBytes(const std::string& eventJson, std::span<const std::uint8_t> bytes);
  // A sample block: its SampleBlockInfo as JSON and the samples by reference (floats for
  // phraseAudio, pcm16 for avatarPcm16). Returns the commands as dispatch does.
  std::string dispatchSamples(const std::string& infoJson, std::span<const float> floats,
                              std::span<const std::int16_t> pcm16);
  // A blob of the core's table, null when it holds none by that id.
  const Blob* blob(const std::string& id) const { return app_.blobs().find(id); }
  std::string viewModel() const { return jsonText(app_.viewModel()); }
  // A number the web platform reads exactly (below 2^53).
  double revision() const { return static_cast<double>(app_.revision()); }

 private:
  StudioApp app_;
};

}  // namespace brivana
