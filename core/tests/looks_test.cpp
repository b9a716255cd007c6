/*
 * Checks that filter strings in CSS syntax parse into colour programs with the right arithmetic,
 * and that the 8-bit frame kernel agrees with those programs. The early tests establish the exact
 * program from hand-worked values. The kernel tests then use it as their reference, painting
 * seeded random frames and allowing a difference of one level per colour channel. The looks come
 * from the live tables, so a new effect or persona is covered without editing a test. The last
 * test fixes which programs the kernel accepts and what the demo paint holds when it refuses one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engines/demo_stage.h"
#include "looks/colour_program.h"
#include "looks/effects.h"
#include "looks/frame_kernel.h"
#include "voice/catalogue.h"

namespace brivana::looks {
namespace {

// Gathers the fallback, effect and persona filters in that order. Duplicates are kept, which only
// repeats a check.
std::vector<std::string> tableFilters() {
  std::vector<std::string> filters{engines::kDemoFallbackFilter};
  for (const auto& e : liveEffects()) filters.push_back(e.demoFilter);
  for (const auto& p : voice::personas()) filters.push_back(p.demoFilter);
  return filters;
}

// A filter that fails to parse is reported here and yields a default Rgba, so nothing empty is
// dereferenced. EXPECT is needed because gtest's ASSERT macros cannot be used in a function that
// returns a value.
Rgba run(std::string_view filter, Rgba pixel) {
  auto program = colourProgram(filter);
  EXPECT_TRUE(program) << filter;
  return program ? applyColourProgram(*program, pixel) : Rgba{};
}

void expectNear(const Rgba& actual, const Rgba& expected, const std::string& what) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], 1e-9) << what << " channel " << c;
}

TEST(ColourProgram, EachFilterFunctionDoesWhatItsNameSays) {
  // The channels all differ, so a swapped row or column in a matrix shows up, and alpha 0.7 shows
  // that it passes through. Contrast pivots on 0.5: at 50%, 0.2 becomes (0.2 - 0.5) * 0.5 + 0.5 =
  // 0.35. The tolerance also separates the two sets of luma weights: saturate(0) gives 0.4649 and
  // grayscale(1) gives 0.4651. Amounts above 1 count as 1 for grayscale, hence the equal results
  // for 1 and 3.
  const Rgba sample{0.2, 0.5, 0.9, 0.7};
  const struct {
    const char* filter;
    Rgba expected;
  } cases[] = {
      {"none", sample},
      {"contrast(1.25)", {0.125, 0.5, 1.0, 0.7}},  // 0.9 → 1.0125, clamped
      {"contrast(50%)", {0.35, 0.5, 0.7, 0.7}},
      {"brightness(0.5)", {0.1, 0.25, 0.45, 0.7}},
      {"brightness()", sample},
      {"saturate(0)", {0.213 * 0.2 + 0.715 * 0.5 + 0.072 * 0.9, 0.213 * 0.2 + 0.715 * 0.5 + 0.072 * 0.9,
                       0.213 * 0.2 + 0.715 * 0.5 + 0.072 * 0.9, 0.7}},
      {"grayscale(1)", {0.2126 * 0.2 + 0.7152 * 0.5 + 0.0722 * 0.9, 0.2126 * 0.2 + 0.7152 * 0.5 + 0.0722 * 0.9,
                        0.2126 * 0.2 + 0.7152 * 0.5 + 0.0722 * 0.9, 0.7}},
      {"grayscale(3)", {0.2126 * 0.2 + 0.7152 * 0.5 + 0.0722 * 0.9, 0.2126 * 0.2 + 0.7152 * 0.5 + 0.0722 * 0.9,
                        0.2126 * 0.2 + 0.7152 * 0.5 + 0.0722 * 0.9, 0.7}},
      {"sepia(1)", {0.393 * 0.2 + 0.769 * 0.5 + 0.189 * 0.9, 0.349 * 0.2 + 0.686 * 0.5 + 0.168 * 0.9,
                    0.272 * 0.2 + 0.534 * 0.5 + 0.131 * 0.9, 0.7}},
      {"hue-rotate(0)", sample},
      {"hue-rotate(1turn)", sample},
      {"hue-rotate(-360deg)", sample},
  };
  for (const auto& c : cases) expectNear(run(c.filter, sample), c.expected, c.filter);
}

TEST(ColourProgram, ClampsBetweenStepsAndKeepsTheirOrder) {
  // contrast(2) takes 0.9 to 1.3, clamped to 1 before brightness halves it.
  EXPECT_NEAR(run("contrast(2) brightness(0.5)", {0.9, 0.9, 0.9, 1})[0], 0.5, 1e-12);
  // In this order nothing clamps: 0.9 halves to 0.45, then (0.45 - 0.5) * 2 + 0.5 = 0.4.
  EXPECT_NEAR(run("brightness(0.5) contrast(2)", {0.9, 0.9, 0.9, 1})[0], 0.4, 1e-12);
  // Half a turn of hue on pure red leaves the gamut; the clamp keeps every channel in [0, 1].
  for (double v : run("hue-rotate(180deg) saturate(3)", {1, 0, 0, 1})) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
  }
  // Function names ignore case, spaces and tabs both separate, and each function adds one step.
  EXPECT_EQ(colourProgram("contrast(1.1)  SATURATE(120%)\thue-rotate(0.5rad)")->size(), 3u);
}

TEST(ColourProgram, AnythingButTheColourFunctionsHasNoProgram) {
  // One unsupported or malformed function rejects the whole filter, even after a valid one. An
  // angle needs its unit unless it is zero: hue-rotate(30) fails here while hue-rotate(0) parses
  // above.
  for (const char* filter : {"", "blur(2px)", "contrast(1.1) blur(1px)", "drop-shadow(0 0 2px red)",
                             "url(#look)", "contrast(-1)", "contrast(1.2", "contrast(1.2px)",
                             "hue-rotate(30)", "saturate(x)", "sepia(1) )"})
    EXPECT_FALSE(colourProgram(filter)) << filter;
}

TEST(ColourProgram, EveryLookOfTheTablesHasOne) {
  for (const auto& filter : tableFilters()) EXPECT_TRUE(colourProgram(filter)) << filter;
  const auto* marcus = voice::findPersona("demo-anchor");
  auto paint = engines::demoPaint({marcus, &effectOrDefault("fx-holo"), "", std::nullopt, std::nullopt});
  // ASSERT stops the test before the next line dereferences an empty program. The step count there
  // depends on the table data for this persona and effect, so it may need updating when those
  // change.
  ASSERT_TRUE(paint.cameraColour);
  EXPECT_EQ(paint.cameraColour->size(), 4u) << paint.cameraFilter;
}

TEST(YuvToRgb, StudioSwingAndFullRangeMeetTheirPrimaries) {
  const ColourProgram bt601{yuvToRgb(YuvMatrix::Bt601, false)};
  const ColourProgram bt709{yuvToRgb(YuvMatrix::Bt709, false)};
  const ColourProgram full{yuvToRgb(YuvMatrix::Bt601, true)};
  // Programs work on channels from 0 to 1, so the 8-bit codes are divided by 255. Y, U and V
  // travel in the red, green and blue slots.
  auto codes = [](double y, double u, double v) { return Rgba{y / 255, u / 255, v / 255, 1}; };
  expectNear(applyColourProgram(bt601, codes(235, 128, 128)), {1, 1, 1, 1}, "white");
  expectNear(applyColourProgram(bt601, codes(16, 128, 128)), {0, 0, 0, 1}, "black");
  expectNear(applyColourProgram(full, codes(255, 128, 128)), {1, 1, 1, 1}, "full-range white");
  // Pure red: Y' = Kr, Cb = -Kr / (2 (1 - Kb)), Cr = 1/2, in studio swing.
  auto red = [&](double kr, double kb) {
    // For BT.601 this gives Y = 81.481, U = 90.203 and V = 240. The codes stay fractional because
    // rounding them to bytes would break the 1e-9 tolerance.
    return codes(16 + 219 * kr, 128 - 224 * kr / (2 * (1 - kb)), 128 + 224 * 0.5);
  };
  const Rgba r601 = applyColourProgram(bt601, red(0.299, 0.114));
  const Rgba r709 = applyColourProgram(bt709, red(0.2126, 0.0722));
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(r601[c], c == 0 ? 1 : 0, 1e-9);
    EXPECT_NEAR(r709[c], c == 0 ? 1 : 0, 1e-9);
  }
}

// The kernels against the exact program: at most one 8-bit level apart (the rounding).
int level(double v) { return static_cast<int>(std::lround(v * 255)); }

TEST(FrameKernel, RgbaFramesMatchTheProgramForEveryLook) {
  // The fixed seed gives the same bytes on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  constexpr size_t kPixels = 4099;  // not a multiple of four: the tail is painted too
  std::vector<uint8_t> original(kPixels * 4);
  for (auto& byte : original) byte = static_cast<uint8_t>(random());
  for (const auto& filter : tableFilters()) {
    const auto program = *colourProgram(filter);
    // The kernel paints in place, so each look starts from a fresh copy and the original remains
    // as input for the exact program.
    auto frame = original;
    FrameKernel(program).applyToRgba(frame.data(), kPixels);
    int worst = 0;
    for (size_t i = 0; i < kPixels; ++i) {
      const uint8_t* in = &original[i * 4];
      const Rgba exact = applyColourProgram(program, {in[0] / 255.0, in[1] / 255.0, in[2] / 255.0, in[3] / 255.0});
      // Bytes promote to int before the subtraction, so a negative difference does not wrap.
      // Keeping the worst one gives a single colour assertion per look.
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(frame[i * 4 + c] - level(exact[c])));
      ASSERT_EQ(frame[i * 4 + 3], in[3]) << "alpha kept";
    }
    EXPECT_LE(worst, 1) << filter;
  }
}

TEST(FrameKernel, Yuv420FramesMatchTheProgramInBothLayouts) {
  // Narrower than one vector's pixels, and whole vectors with a tail; odd and even heights;
  // rows padded past the picture, as camera planes are.
  for (const auto& [width, height] : {std::pair{7, 5}, std::pair{37, 6}}) {
    // Chroma is halved rounding up, so an odd last row or column still has a sample: 7x5 has 4x3
    // chroma.
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const int yStride = width + 3, cStride = chromaWidth + 3;
    std::mt19937 random(11);
    // The padding is random too, so a kernel that ignored the strides would read wrong values from
    // the second row on.
    std::vector<uint8_t> y(yStride * height), u(cStride * chromaHeight), v(u.size());
    for (auto* plane : {&y, &u, &v})
      for (auto& byte : *plane) byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> uv;
    // Interleaves the same samples, padding included, so both layouts describe one picture and
    // share one expected result.
    for (size_t i = 0; i < u.size(); ++i) uv.insert(uv.end(), {u[i], v[i]});

    const Yuv420Frame i420{width, height, y.data(), u.data(), v.data(), yStride, cStride, cStride, 1};
    // V starts one byte after U in the shared buffer. Both strides double, and the final 2 is the
    // distance between neighbouring samples of one chroma channel.
    const Yuv420Frame nv12{width, height, y.data(), uv.data(), uv.data() + 1, yStride, 2 * cStride, 2 * cStride, 2};
    for (const auto matrix : {YuvMatrix::Bt601, YuvMatrix::Bt709})
      for (const auto& filter : tableFilters()) {
        const auto toRgb = yuvToRgb(matrix, false);
        const auto look = *colourProgram(filter);
        // The conversion must come before the look, since the look's steps expect RGB. The kernel
        // instead takes the look at construction and the conversion with the frame, and has to
        // reach the same result.
        ColourProgram whole{toRgb};
        whole.insert(whole.end(), look.begin(), look.end());
        for (const auto& [name, frame] : {std::pair{"I420", i420}, std::pair{"NV12", nv12}}) {
          // Starting from zero means a pixel the kernel skips fails the check for alpha 255.
          std::vector<uint8_t> rgba(width * height * 4, 0);
          FrameKernel(look).applyToYuv420(frame, toRgb, rgba.data());
          int worst = 0;
          for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
              // Each 2x2 block shares one chroma sample, with no interpolation. In the 7x5 frame,
              // where cStride is 7, row 3 and column 5 read index 1 * 7 + 2 = 9.
              const int chroma = (row / 2) * cStride + column / 2;
              const Rgba exact = applyColourProgram(
                  whole, {y[row * yStride + column] / 255.0, u[chroma] / 255.0, v[chroma] / 255.0, 1});
              const uint8_t* out = &rgba[(row * width + column) * 4];
              for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(out[c] - level(exact[c])));
              ASSERT_EQ(out[3], 255) << name;
            }
          EXPECT_LE(worst, 1) << name << " " << width << "x" << height << " " << filter;
        }
      }
  }
}

// The fixed point holds the tables' looks and the cameras' conversions; a filter past it is
// drawn by the canvas rather than painted wrong.
TEST(FrameKernel, PaintsWhatItsFixedPointHoldsAndLeavesTheRestToTheCanvas) {
  for (const auto& filter : tableFilters()) EXPECT_TRUE(FrameKernel::paints(*colourProgram(filter))) << filter;
  for (const auto matrix : {YuvMatrix::Bt601, YuvMatrix::Bt709})
    for (const bool fullRange : {false, true}) EXPECT_TRUE(FrameKernel::paints(yuvToRgb(matrix, fullRange)));
  const struct {
    const char* filter;
    bool painted;
  } cases[] = {
      {"contrast(3)", true},     // factor 3, constant -1: within a lane
      {"contrast(5)", false},    // a factor past the fixed point
      {"brightness(9)", false},  //
      {"saturate(4.5)", false},  // each factor fits, their sum does not
      {"sepia(1) hue-rotate(90deg) saturate(2)", true},
  };
  // Each of these filters parses, so being paintable is a separate and narrower condition than
  // having a program.
  for (const auto& c : cases) EXPECT_EQ(FrameKernel::paints(*colourProgram(c.filter)), c.painted) << c.filter;

  // A copy, so the change of filter below does not reach the shared table.
  LiveEffect harsh = effectOrDefault("fx-noir");
  harsh.demoFilter = "contrast(5)";
  const auto paint = engines::demoPaint({nullptr, &harsh, "", std::nullopt, std::nullopt});
  EXPECT_EQ(paint.cameraFilter, "contrast(5)");
  // The filter text survives while the program is left empty, which is how a caller can tell that
  // this look is not for the kernel.
  EXPECT_FALSE(paint.cameraColour);
}

}  // namespace
}  // namespace brivana::looks
