// The demo renderer's paint model, made from the look.
#include <gtest/gtest.h>

#include "engines/demo_stage.h"
#include "fake_shell.h"
#include "looks/effects.h"

namespace brivana {
namespace {

using protocol::MediaStreamInfo;
using testing::FakeShell;

// ---- demo paint ----

TEST(DemoPaint, FilterTintTitleAndSubtitleFollowTheLook) {
  const auto* marcus = voice::findPersona("demo-anchor");
  const auto* noir = &looks::effectOrDefault("fx-noir");
  const auto* none = &looks::effectOrDefault("fx-none");
  const std::string exactly76(76, 'a');

  auto plain = engines::demoPaint({nullptr, nullptr, "", std::nullopt, std::nullopt});
  EXPECT_EQ(plain.cameraFilter, "contrast(1.06) saturate(1.08)");
  EXPECT_EQ(plain.tint, "transparent");
  EXPECT_EQ(plain.title, "Brivana · Demo Stage");
  EXPECT_EQ(plain.subtitle,
            "Connect your Decart API key in Settings for live full-character WebRTC swaps");
  EXPECT_EQ(plain.avatarStroke, "#0A84FF");
  EXPECT_EQ(plain.avatarFilter, "none");

  auto persona = engines::demoPaint({marcus, none, exactly76, "/personas/marcus.jpg", std::nullopt});
  EXPECT_EQ(persona.cameraFilter, "contrast(1.04) saturate(1.04)") << "fx-none is no effect";
  EXPECT_EQ(persona.tint, "rgba(10, 132, 255, 0.04)");
  EXPECT_EQ(persona.title, "Demo Stage · Marcus");
  EXPECT_EQ(persona.subtitle, exactly76);
  EXPECT_EQ(persona.avatarStroke, "#0A84FF");

  auto styled = engines::demoPaint({marcus, noir, exactly76 + "b", std::nullopt, std::nullopt});
  EXPECT_EQ(styled.cameraFilter, "grayscale(1) contrast(1.34) brightness(1.02)");
  EXPECT_EQ(styled.tint, "rgba(255, 255, 255, 0.03)");
  EXPECT_EQ(styled.avatarFilter, "contrast(1.04) saturate(1.04)") << "the tile ignores the effect";
  EXPECT_EQ(styled.subtitle, exactly76 + "…");
}

TEST(DemoPaint, TruncationCountsCharactersNotBytes) {
  const std::string accents = "é" + std::string(75, 'x') + "ü";  // 77 characters
  EXPECT_EQ(engines::truncateWithEllipsis(accents, 76), "é" + std::string(75, 'x') + "…");
  EXPECT_EQ(engines::truncateWithEllipsis("é·ü", 3), "é·ü");
}

}  // namespace
}  // namespace brivana
