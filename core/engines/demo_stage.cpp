#include "engines/demo_stage.h"

#include <cmath>

#include "looks/colour_program.h"
#include "looks/frame_kernel.h"
#include "runtime/text.h"

namespace brivana::engines {

std::string truncateWithEllipsis(const std::string& text, size_t limit) {
  const std::string_view kept = firstCodePoints(text, limit);
  return kept.size() == text.size() ? text : std::string(kept) + "…";
}

protocol::DemoCanvas demoCanvas() {
  return {1280, 720, 30, "Could not initialize 2D canvas context for demo preview."};
}

protocol::DemoPaint demoPaint(const DemoLook& look) {
  const looks::LiveEffect* effect =
      look.effect && look.effect->id != looks::kNoEffectId ? look.effect : nullptr;
  protocol::DemoPaint paint;
  paint.cameraFilter = effect         ? effect->demoFilter
                       : look.persona ? look.persona->demoFilter
                                      : kDemoFallbackFilter;
  paint.cameraColour = looks::colourProgram(paint.cameraFilter);
  if (paint.cameraColour && !looks::FrameKernel::paints(*paint.cameraColour)) paint.cameraColour.reset();
  paint.tint = effect ? effect->demoTint : look.persona ? look.persona->demoTint : "transparent";
  paint.title = look.persona ? "Demo Stage · " + look.persona->name : "Brivana · Demo Stage";
  paint.subtitle = look.promptText.empty() ? kDemoEmptySubtitle
                                           : truncateWithEllipsis(look.promptText, kSubtitleLimit);
  paint.avatarUrl = look.avatarBlob ? std::nullopt : look.avatarUrl;
  paint.avatarBlob = look.avatarBlob;
  paint.avatarFilter = look.persona ? look.persona->demoFilter : "none";
  paint.avatarStroke = look.persona ? look.persona->swatch : "#0A84FF";
  return paint;
}

std::optional<int> FpsSampler::onFrame(double t) {
  ++frames_;
  const double elapsed = t - lastSample_;
  if (elapsed < 1000) return std::nullopt;
  const int fps = static_cast<int>(std::lround(frames_ * 1000.0 / elapsed));
  frames_ = 0;
  lastSample_ = t;
  return fps;
}

}  // namespace brivana::engines
