#pragma once
// The core as the interface talks to it: JSON text in, JSON text out. The WebAssembly module
// exposes exactly this; native code (benchmarks) drives it the same way.
#include <string>

#include "studio/studio_app.h"

namespace brivana {

class TextCore {
 public:
  // Returns the commands to run as a JSON array. A malformed event yields one "log" command
  // and leaves the studio as it was.
  std::string dispatch(const std::string& eventJson);
  std::string viewModel() const { return app_.viewModel().dump(); }
  // A number the web platform reads exactly (below 2^53).
  double revision() const { return static_cast<double>(app_.revision()); }

 private:
  StudioApp app_;
};

}  // namespace brivana
