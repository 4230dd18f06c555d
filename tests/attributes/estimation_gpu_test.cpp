/*
 * Draws curve sets with known colours on the GPU, runs the attribute fits on them and checks what
 * the fits write back into the sets. One Colorization carries the state of a test: RefreshCurves
 * takes in the curves, imagePixels is the picture a fit aims at, and the view settings must come
 * back as they were. Some tests swap imagePixels for a render of the true curves, so the right
 * answer is known, while others use a plain or a striped photo. Fitted colours are judged directly
 * against the truth, through PSNR of a fresh render, or by bounds on their range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "attributes/color_points.h"
#include "attributes/fit.h"
#include "gfx/gpu_fixture.h"
#include "render/colorization.h"
#include "render/scenes.h"
#include "test_support.h"

namespace {

using render::Colorization;

// Supplies the device-backed objects; each test makes its own Colorization, so settings changed in
// one test do not reach another.
class EstimationTest : public gpu_test::GpuTest {
 protected:
  std::unique_ptr<Colorization> Make(int width, int height, std::array<float, 3> rgb = {0.5f, 0.5f, 0.5f}) {
    testing_support::DiagCapture quiet;
    // The fill of 1 is what gives each pixel its alpha, as the loop below overwrites just the
    // first three floats of every four.
    std::vector<float> pixels(static_cast<size_t>(width * height * 4), 1.0f);
    for (size_t i = 0; i < pixels.size(); i += 4)
      std::copy(rgb.begin(), rgb.end(), pixels.begin() + static_cast<long>(i));
    std::unique_ptr<Colorization> c = Colorization::Create(device(), gfx::ImageRgbaF{width, height, pixels});
    EXPECT_TRUE(c->ready()) << c->effectError() << quiet.Text();
    return c;
  }

  // Marks the geometry dirty before drawing, because callers pass sets whose colours changed since
  // the last draw. The view settings are used as they stand, so a caller that changed viewScale
  // must put it back before comparing pictures.
  std::vector<float> RenderNormal(Colorization& c, const model::CurveSet& set) {
    c.geometryDirty = true;
    c.RenderImageDiffusion(set);
    return device().ReadBack(c.imageColor());
  }
};

// PSNR in dB for colours with a peak of 1, over the pixels that b, the reference, has reached. b
// must be at least as long as a. Without any difference, or with every pixel skipped, the result
// is 200, which also avoids dividing by zero.
double Psnr(const std::vector<float>& a, const std::vector<float>& b) {
  double squared = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    // Pixels no curve reached carry a negative alpha (-1) and hold no colour to compare.
    if (b[i + 3] < -0.5f) continue;
    for (size_t ch = 0; ch < 3; ++ch) {
      const double d = static_cast<double>(a[i + ch]) - b[i + ch];
      squared += d * d;
      ++count;
    }
  }
  // With a peak of 1 this is 10 log10(1 / mean squared error): every channel off by 0.1 gives a
  // mean of 0.01 and so 20 dB.
  return squared == 0 ? 200.0 : 10.0 * std::log10(static_cast<double>(count) / squared);
}

// Absolute error of each colour channel, sorted ascending so that callers read percentiles by
// index. The loops follow truth, so fitted must have the same curves with at least as many points
// on each side.
std::vector<float> ColourErrors(const model::CurveSet& fitted, const model::CurveSet& truth) {
  std::vector<float> errors;
  for (size_t ci = 0; ci < truth.curves.size(); ++ci) {
    for (int side = 0; side < 2; ++side) {
      const auto& t = side == 0 ? truth.curves[ci].left_colors : truth.curves[ci].right_colors;
      const auto& f = side == 0 ? fitted.curves[ci].left_colors : fitted.curves[ci].right_colors;
      for (size_t i = 0; i < t.size(); ++i) {
        for (size_t ch = 0; ch < 3; ++ch) errors.push_back(std::fabs(f[i].color[ch] - t[i].color[ch]));
      }
    }
  }
  std::sort(errors.begin(), errors.end());
  return errors;
}

// The fit, the identifier render and the normal render agree: colours
// rendered into a picture come back from it, better with each refinement.
TEST_F(EstimationTest, FitRecoversTheColoursOfARenderedPicture) {
  std::unique_ptr<Colorization> c = Make(128, 128);
  const model::CurveSet truth = scenes::FourCurves();
  c->RefreshCurves(truth, 128, 128);
  const std::vector<float> picture = RenderNormal(*c, truth);
  // The render takes the place of the grey photo, which served just to set the size. The fit now
  // aims at a picture these curves can reproduce exactly, kept as floats without rounding to
  // bytes.
  c->imagePixels = picture;

  struct Case {
    int refinements;
    float medianBound, ninetiethBound;
  } cases[] = {{0, 1.0f, 1.0f}, {1, 1.0f, 1.0f}, {4, 1.0f, 1.0f}, {8, 3.0f / 256, 8.0f / 256}};
  double previousPsnr = 0;
  for (const Case& k : cases) {
    // Curves, positions and identifiers stay those of the truth; just the colours are reset to
    // grey, so any remaining error comes from the colour fit.
    model::CurveSet set = truth;
    for (auto& curve : set.curves) {
      for (auto* side : {&curve.left_colors, &curve.right_colors}) {
        for (auto& p : *side) p.color[0] = p.color[1] = p.color[2] = 0.5f;
      }
    }
    // A scale other than 1 shows whether the fit restores the caller's view; it goes back to 1
    // below, before the render that is compared with the picture.
    c->viewScale = 1.25f;
    c->fitRefinements = k.refinements;
    testing_support::DiagCapture log;
    const attributes::FitReport report = attributes::FitAttributes(*c, set, attributes::AttributeKind::kColor);
    EXPECT_EQ(log.Count("(INFO) : "), 2) << log.Text();
    EXPECT_EQ(c->viewScale, 1.25f);
    EXPECT_FALSE(c->idMode);
    EXPECT_TRUE(c->geometryDirty);
    c->viewScale = 1.0f;
    const std::vector<float> errors = ColourErrors(set, truth);
    const float median = errors[errors.size() / 2];
    const float ninetieth = errors[errors.size() * 9 / 10];
    const double psnr = Psnr(RenderNormal(*c, set), picture);
    std::printf("refinements %d (kept %d): median error %.4f, 90%% %.4f, psnr %.2f dB\n", k.refinements,
                report.refinements, median, ninetieth, psnr);
    EXPECT_LE(median, k.medianBound) << k.refinements;
    EXPECT_LE(ninetieth, k.ninetiethBound) << k.refinements;
    // Each row may not fall below the one before, apart from rounding; the first is compared with
    // 0 dB.
    EXPECT_GE(psnr, previousPsnr - 1e-6) << k.refinements;
    previousPsnr = psnr;
  }
}

// Keeping the last correction round unmeasured gives the colours of the
// measured fit whenever that fit kept every round, and leaves out only the
// last round's residual.
TEST_F(EstimationTest, KeepingTheLastRoundUnmeasuredChangesOnlyItsCheck) {
  std::unique_ptr<Colorization> c = Make(128, 128);
  const model::CurveSet truth = scenes::FourCurves();
  c->RefreshCurves(truth, 128, 128);
  c->imagePixels = RenderNormal(*c, truth);
  // Both fits start from copies of this one grey set, since their results are compared for exact
  // equality.
  model::CurveSet grey = truth;
  for (auto& curve : grey.curves) {
    for (auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (auto& p : *side) p.color[0] = p.color[1] = p.color[2] = 0.5f;
    }
  }
  for (const int refinements : {1, 2}) {
    c->fitRefinements = refinements;
    testing_support::DiagCapture quiet;
    model::CurveSet measured = grey, unmeasured = grey;
    const attributes::FitReport m = attributes::FitAttributes(*c, measured, attributes::AttributeKind::kColor);
    const attributes::FitReport u = attributes::FitColorsKeepingLastRound(*c, unmeasured);
    // The comparison rests on this: had the measured fit dropped a round, the other would still
    // keep its last one and the colours would rightly differ.
    ASSERT_EQ(m.refinements, refinements) << "the fixture's rounds all lower the error";
    EXPECT_EQ(u.refinements, refinements);
    // Adding one on this side, not subtracting on the other, keeps the unsigned sizes from
    // wrapping if a list is empty.
    EXPECT_EQ(u.residuals.size() + 1, m.residuals.size()) << refinements;
    const auto colours = [](const model::CurveSet& set) {
      std::vector<float> out;
      for (const auto& curve : set.curves) {
        for (const auto* side : {&curve.left_colors, &curve.right_colors}) {
          for (const auto& p : *side) out.insert(out.end(), p.color, p.color + 3);
        }
      }
      return out;
    };
    EXPECT_EQ(colours(unmeasured), colours(measured)) << refinements;
    EXPECT_FALSE(c->idMode);
  }
}

// Total number of colour points over both sides of all curves, the figure colorCount has to match
// after thinning.
int CountSide(const model::CurveSet& set) {
  int n = 0;
  for (const auto& curve : set.curves) n += curve.nb_left_colors() + curve.nb_right_colors();
  return n;
}

// Thinning replaces the colour points, so besides their spacing the test checks that both ends of
// each side survive, that identifiers are renumbered without gaps and that the view and diffusion
// settings return to the caller's values.
TEST_F(EstimationTest, SparsePointsFollowCurvatureAndRestoreTheSettings) {
  std::unique_ptr<Colorization> c = Make(128, 128);
  model::CurveSet set;
  int32_t id = 0;
  const scenes::Rgb grey = {0.5f, 0.5f, 0.5f};
  // A straight line 100 pixels long and a tight circle of radius 10 (63
  // pixels round).
  set.curves.push_back(
      scenes::Curve({{14, 30}, {47, 30}, {80, 30}, {114, 30}}, 128, 128, {grey, grey}, {grey, grey}, id));
  set.curves.push_back(scenes::Curve(scenes::Circle(64, 85, 10), 128, 128, {grey, grey}, {grey, grey}, id));
  c->RefreshCurves(set, 128, 128);
  c->viewScale = 1.5f;
  c->viewPan[0] = 0.1f;
  c->viewPan[1] = -0.2f;
  c->diffusionSteps = 6;

  testing_support::DiagCapture log;
  attributes::GenerateSparseColorPoints(*c, set);
  EXPECT_EQ(log.Count("(INFO) : "), 3) << log.Text();  // dense, sparse, time
  EXPECT_EQ(log.Count("(ERROR) : "), 0) << log.Text();
  EXPECT_EQ(c->viewScale, 1.5f);
  EXPECT_EQ(c->viewPan[0], 0.1f);
  EXPECT_EQ(c->viewPan[1], -0.2f);
  EXPECT_EQ(c->diffusionSteps, 6);
  EXPECT_FALSE(c->idMode);
  EXPECT_EQ(c->selectedColorID, -1);
  EXPECT_EQ(c->colorCount, CountSide(set));

  // One counter runs through all curves, left side before right, so a gap, a repeat or a different
  // order fails at the first point it touches.
  int32_t expectedID = 0;
  for (const auto& curve : set.curves) {
    for (const auto* side : {&curve.left_colors, &curve.right_colors}) {
      ASSERT_GE(side->size(), 2u);
      EXPECT_EQ(side->front().globalID, 0);
      // Global identifiers count ten to a segment, so the one-segment line must end at 10.
      EXPECT_EQ(side->back().globalID, 10 * model::SegmentCount(curve));
      for (const auto& p : *side) EXPECT_EQ(p.colorID, expectedID++);
    }
  }
  // Along the straight line interior points reach the 24-pixel limit
  // (2 / 128 normalised units a pixel), so about one in five dense points
  // stays; round the tight circle the reach is half its radius, 5 pixels.
  const auto& line = set.curves[0].left_colors;
  // The two end points are left out, as the reach is checked for interior points only. The
  // expected radius is 24 * 2 / 128 = 0.375, give or take a tenth.
  for (size_t i = 1; i + 1 < line.size(); ++i) {
    EXPECT_NEAR(line[i].radius, 24.0f * 2.0f / 128.0f, 0.1f * 24.0f * 2.0f / 128.0f) << i;
  }
  EXPECT_GE(line.size(), 4u);
  EXPECT_LE(line.size(), 7u);
  const auto& circle = set.curves[1].left_colors;
  EXPECT_GE(circle.size(), 9u);
  // Five pixels are 0.078 in normalised units, and the tolerance of 0.02 is about 1.3 pixels.
  for (size_t i = 1; i + 1 < circle.size(); ++i) EXPECT_NEAR(circle[i].radius, 5.0f * 2.0f / 128.0f, 0.02f) << i;
}

// Any weighted mean over a plain image is the image's colour, whatever the weights, so points that
// see pixels can be checked closely without knowing their footprint. The three channels differ, so
// mixed-up channels would show.
TEST_F(EstimationTest, AverageOfAPlainImageIsItsColourAndUnseenPointsKeepTheirs) {
  std::unique_ptr<Colorization> c = Make(64, 64, {0.2f, 0.4f, 0.6f});
  model::CurveSet set;
  int32_t id = 0;
  const scenes::Rgb grey = {0.5f, 0.5f, 0.5f};
  set.curves.push_back(scenes::Curve({{10, 20}, {25, 40}, {40, 10}, {55, 30}}, 64, 64, {grey, grey}, {grey, grey}, id));
  // Wholly outside the image: no pixel weights its points.
  set.curves.push_back(
      scenes::Curve({{-90, -90}, {-80, -90}, {-70, -90}, {-60, -90}}, 64, 64, {grey, grey}, {grey, grey}, id));
  c->RefreshCurves(set, 64, 64);
  attributes::AverageColorPoints(*c, set, 0, c->colorCount);
  for (const auto* side : {&set.curves[0].left_colors, &set.curves[0].right_colors}) {
    for (const auto& p : *side) {
      EXPECT_NEAR(p.color[0], 0.2f, 1e-4f);
      EXPECT_NEAR(p.color[1], 0.4f, 1e-4f);
      EXPECT_NEAR(p.color[2], 0.6f, 1e-4f);
      EXPECT_EQ(p.noiseAttribute.S, 0.5f);
      EXPECT_GE(p.noiseColor.r, 0.0f);
    }
  }
  for (const auto& p : set.curves[1].left_colors) {
    // Compared exactly: a point without weight must keep its starting grey untouched, not receive
    // a mean of nothing.
    EXPECT_EQ(p.color[0], 0.5f);
    EXPECT_EQ(p.noiseColor.r, 0.0f);
  }
  EXPECT_TRUE(c->geometryDirty);
}

// Points that see few pixels, or the same pixels as their neighbour across
// a very short or doubled curve, are barely fixed by the least squares: the
// fit must still leave them near the picture's colours, not at whatever
// values the solver drifts to.
TEST_F(EstimationTest, ThinlySeenPointsStayNearThePicturesColoursAndNoise) {
  const int size = 64;
  // A photo of fine stripes and speckle in every channel.
  std::vector<float> photo(static_cast<size_t>(size * size * 4), 1.0f);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      float* px = &photo[static_cast<size_t>(4 * (y * size + x))];
      // Ranges from 0.05 to 0.95; with the five levels from 0 to 1 and the checkerboard below, the
      // photo stays within 0 to 1, which gives the colour bounds further down their meaning.
      px[0] = 0.5f + 0.45f * std::sin(1.7f * static_cast<float>(x) + 0.3f * static_cast<float>(y));
      px[1] = static_cast<float>((x * 7 + y * 13) % 5) / 4.0f;
      px[2] = (x + y) % 2 == 0 ? 0.95f : 0.05f;
    }
  }
  std::unique_ptr<Colorization> c = Colorization::Create(device(), gfx::ImageRgbaF{size, size, photo});
  ASSERT_TRUE(c->ready());
  model::CurveSet set;
  int32_t id = 0;
  const scenes::Rgb grey = {0.5f, 0.5f, 0.5f};
  // Twelve groups step across the image at fractional offsets, so the short curves meet the pixel
  // grid differently each time. The last doubled pair ends at x = 64.5, just past the right
  // border.
  for (int k = 0; k < 12; ++k) {
    const float x = 6.0f + 4.5f * static_cast<float>(k), y = 8.0f + 3.7f * static_cast<float>(k % 5);
    // A curve a pixel and a half long, and one twice over the same place a
    // third of a pixel apart.
    set.curves.push_back(scenes::Curve({{x, y}, {x + 0.5f, y + 0.4f}, {x + 1.0f, y + 0.6f}, {x + 1.5f, y + 0.5f}}, size,
                                       size, {grey, grey}, {grey, grey}, id));
    const float v = y + 30.0f;
    for (const float dy : {0.0f, 0.33f}) {
      set.curves.push_back(scenes::Curve({{x, v + dy}, {x + 3, v + 2 + dy}, {x + 6, v - 2 + dy}, {x + 9, v + dy}}, size,
                                         size, {grey, grey, grey}, {grey, grey, grey}, id));
    }
  }
  // A curve of three segments that folds back on itself within a few pixels.
  for (const float dx : {0.0f, 20.0f, 40.5f}) {
    // Ten control points make three cubic segments. The sides carry five and three colour points,
    // so the fold is also tried with uneven sides.
    set.curves.push_back(scenes::Curve({{8 + dx, 52},
                                        {7.01f + dx, 51.01f},
                                        {0 + dx, 52.0047f},
                                        {0 + dx, 54},
                                        {0 + dx, 54.74f},
                                        {3.81f + dx, 52.81f},
                                        {4 + dx, 53},
                                        {4.99f + dx, 53.99f},
                                        {6 + dx, 55.02f},
                                        {6 + dx, 57}},
                                       size, size, {grey, grey, grey, grey, grey}, {grey, grey, grey}, id));
  }
  c->RefreshCurves(set, size, size);
  c->fitRefinements = 8;
  testing_support::DiagCapture quiet;
  attributes::FitAttributes(*c, set, attributes::AttributeKind::kColor);
  // Both starting values lie inside the bounds checked below, so they cannot cause a failure
  // themselves.
  float lowest = 1.0f, highest = 0.0f;
  for (const auto& curve : set.curves) {
    for (const auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (const auto& p : *side) {
        for (int ch = 0; ch < 3; ++ch) {
          // Checked before the minimum and maximum, because std::min and std::max called this way
          // keep the old value when given a NaN and would hide it.
          ASSERT_TRUE(std::isfinite(p.color[ch]));
          lowest = std::min(lowest, p.color[ch]);
          highest = std::max(highest, p.color[ch]);
        }
      }
    }
  }
  EXPECT_GE(lowest, -0.25f);
  EXPECT_LE(highest, 1.25f);

  // The noise colour is a texture's magnitude: the same points must keep it
  // within what a picture can show.
  attributes::FitAttributes(*c, set, attributes::AttributeKind::kNoiseColor);
  float strongest = 0.0f;
  for (const auto& curve : set.curves) {
    for (const auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (const auto& p : *side) {
        for (const float v : {p.noiseColor.r, p.noiseColor.g, p.noiseColor.b}) {
          ASSERT_TRUE(std::isfinite(v));
          // The absolute value makes the limit hold for negative results too.
          strongest = std::max(strongest, std::fabs(v));
        }
      }
    }
  }
  EXPECT_LE(strongest, 1.0f);
}

}  // namespace
