#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "attributes/fit.h"
#include "attributes/noise_estimation.h"
#include "gfx/gpu_fixture.h"
#include "gfx/image_file.h"
#include "render/colorization.h"
#include "render/scenes.h"
#include "test_support.h"

namespace {

using render::Colorization;
using testing_support::DiagCapture;

constexpr int kSide = 64;
constexpr float kPi = 3.14159265f;

// A photo of kSide x kSide pixels given per pixel (x = column, y = row
// from the top).
using Photo = std::function<scenes::Rgb(float x, float y)>;

// A straight vertical curve along column 32 across the whole picture, two
// colour points a side, so every pixel of a side names the same two points.
model::CurveSet SplitCurve() {
  model::CurveSet set;
  int32_t id = 0;
  const scenes::Rgb grey = {0.5f, 0.5f, 0.5f};
  set.curves.push_back(
      scenes::Curve({{32, -4}, {32, 20}, {32, 44}, {32, 68}}, kSide, kSide, {grey, grey}, {grey, grey}, id));
  return set;
}

// Stripes across direction `acrossRad` (from the column axis towards the
// rows, which grow downwards) of `wavelength` pixels: the direction the
// noise orientation D names.
float Stripes(float x, float y, float acrossRad, float wavelength) {
  return std::cos(2.0f * kPi * (x * std::cos(acrossRad) + y * std::sin(acrossRad)) / wavelength);
}

float AngleErrorDeg(float a, float b) {
  float d = std::fmod(std::fabs(a - b), kPi);
  if (d > kPi / 2) d = kPi - d;
  return d * 180.0f / kPi;
}

template <typename Visit>
void ForEachPoint(const model::CurveSet& set, Visit&& visit) {
  for (const model::Curve& c : set.curves) {
    for (const model::ColorPoint& p : c.left_colors) visit(p);
    for (const model::ColorPoint& p : c.right_colors) visit(p);
  }
}

class NoiseEstimationTest : public gpu_test::GpuTest {
 protected:
  std::unique_ptr<Colorization> Make(const Photo& photo) {
    DiagCapture quiet;
    std::vector<float> pixels(static_cast<size_t>(kSide * kSide * 4), 1.0f);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const scenes::Rgb c = photo(static_cast<float>(x), static_cast<float>(y));
        for (size_t ch = 0; ch < 3; ++ch) pixels[static_cast<size_t>((y * kSide + x) * 4) + ch] = c[ch];
      }
    }
    std::unique_ptr<Colorization> c = Colorization::Create(device(), gfx::ImageRgbaF{kSide, kSide, pixels});
    EXPECT_TRUE(c->ready()) << c->effectError() << quiet.Text();
    return c;
  }

  // The noise the pane adds (render with the amplifier at 1 minus at 0),
  // summed as the structure tensor of its gradients (x to the right, y
  // downwards) and its energy, leaving out the columns beside the curve.
  struct AddedNoise {
    double xx = 0, xy = 0, yy = 0, energy = 0;
    float Orientation() const { return static_cast<float>(0.5 * std::atan2(2 * xy, xx - yy)); }
    double Coherence() const { return std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy) / (xx + yy); }
  };
  AddedNoise MeasureAddedNoise(Colorization& c, const model::CurveSet& set) {
    std::vector<float> pictures[2];
    const float amplifiers[2] = {0.0f, 1.0f};
    for (int i = 0; i < 2; ++i) {
      c.noiseAmplifier = amplifiers[i];
      c.geometryDirty = true;
      c.RenderPaneDiffusion(set);
      pictures[i] = device().ReadBack(c.paneColor());
    }
    auto noise = [&](int x, int y) {
      const size_t i = static_cast<size_t>((y * kSide + x) * 4);
      return static_cast<double>(pictures[1][i]) - pictures[0][i];
    };
    AddedNoise a;
    for (int y = 1; y < kSide - 1; ++y) {
      for (int x = 1; x < kSide - 1; ++x) {
        if (std::abs(x - 32) < 3) continue;
        const double gx = noise(x + 1, y) - noise(x - 1, y), gy = noise(x, y + 1) - noise(x, y - 1);
        a.xx += gx * gx;
        a.xy += gx * gy;
        a.yy += gy * gy;
        a.energy += noise(x, y) * noise(x, y);
      }
    }
    return a;
  }

  // The noise-shape fit on the split-curve scene; the TIFF goes to a temporary folder.
  model::CurveSet FitShape(const Photo& photo) {
    std::unique_ptr<Colorization> c = Make(photo);
    model::CurveSet set = SplitCurve();
    c->RefreshCurves(set, kSide, kSide);
    testing_support::TempDir dir;
    DiagCapture quiet;
    attributes::FitAttributes(*c, set, attributes::AttributeKind::kNoiseAttribute, dir.File("maxResponse.tiff"));
    return set;
  }
};

// Oriented stripes on both sides of an edge: D of every colour point comes
// out as the direction across the stripes.
TEST_F(NoiseEstimationTest, ShapeFitFindsTheStripesOrientation) {
  struct Case {
    const char* name;
    float acrossDeg;
  } cases[] = {{"rising at 60", 60}, {"near horizontal, between candidates", 98}, {"falling at 45", 135}};
  for (const Case& k : cases) {
    const float across = k.acrossDeg * kPi / 180.0f;
    const model::CurveSet set = FitShape([&](float x, float y) {
      const float base = x < 32 ? 0.35f : 0.65f;
      const float v = base + 0.15f * Stripes(x, y, across, 7.0f);
      return scenes::Rgb{v, v, v};
    });
    ForEachPoint(set, [&](const model::ColorPoint& p) {
      const float error = AngleErrorDeg(p.noiseAttribute.D, across);
      EXPECT_LT(error, 15.0f) << k.name << ": colour point " << p.colorID << " D = " << p.noiseAttribute.D;
    });
  }
}

// A fine texture gets a smaller size than a coarse one, each near the size
// whose wavelength (2 + 14 S pixels) it has.
TEST_F(NoiseEstimationTest, ShapeFitRanksFineBelowCoarse) {
  struct Case {
    const char* name;
    float wavelength;
  } cases[] = {{"fine", 4.0f}, {"coarse", 12.0f}};
  float sizes[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const Case& k = cases[i];
    const model::CurveSet set = FitShape([&](float x, float y) {
      const float v = (x < 32 ? 0.4f : 0.6f) + 0.15f * Stripes(x, y, 0.5f, k.wavelength);
      return scenes::Rgb{v, v, v};
    });
    const float expected = (k.wavelength - 2.0f) / 14.0f;
    float mean = 0;
    int count = 0;
    ForEachPoint(set, [&](const model::ColorPoint& p) {
      EXPECT_NEAR(p.noiseAttribute.S, expected, 0.5f * expected) << k.name << ": colour point " << p.colorID;
      mean += p.noiseAttribute.S;
      ++count;
    });
    sizes[i] = mean / static_cast<float>(count);
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

// The noise colour follows the channels that carry the texture, with the
// sign of their correlation, at the texture's standard deviation.
TEST_F(NoiseEstimationTest, NoiseColourFollowsTheTexturedChannels) {
  struct Case {
    const char* name;
    scenes::Rgb amplitude;  // of the stripes per channel
  } cases[] = {{"red only", {0.2f, 0.0f, 0.0f}},
               {"blue only", {0.0f, 0.0f, 0.16f}},
               {"green against red", {0.1f, 0.2f, 0.0f}},
               {"green against red, inverted", {-0.1f, 0.2f, 0.0f}}};
  for (const Case& k : cases) {
    std::unique_ptr<Colorization> c = Make([&](float x, float y) {
      // Vertical stripes of period 9: the 9-pixel mean of the estimator is
      // exact on them.
      const float s = Stripes(x, y, 0.0f, 9.0f);
      const float base = x < 32 ? 0.4f : 0.6f;
      return scenes::Rgb{base + k.amplitude[0] * s, base + k.amplitude[1] * s, base + k.amplitude[2] * s};
    });
    model::CurveSet set = SplitCurve();
    c->RefreshCurves(set, kSide, kSide);
    {
      DiagCapture quiet;
      attributes::FitAttributes(*c, set, attributes::AttributeKind::kNoiseColor);
    }
    ForEachPoint(set, [&](const model::ColorPoint& p) {
      const float got[3] = {p.noiseColor.r, p.noiseColor.g, p.noiseColor.b};
      for (size_t ch = 0; ch < 3; ++ch) {
        // The dominant channel keeps its magnitude; the sign of the others
        // is relative to it.
        const float dominantSign =
            std::fabs(k.amplitude[0]) >= std::fabs(k.amplitude[1]) &&
                    std::fabs(k.amplitude[0]) >= std::fabs(k.amplitude[2])
                ? (k.amplitude[0] < 0 ? -1.0f : 1.0f)
                : (k.amplitude[1] >= std::fabs(k.amplitude[2]) ? (k.amplitude[1] < 0 ? -1.0f : 1.0f)
                                                               : (k.amplitude[2] < 0 ? -1.0f : 1.0f));
        const float expected = dominantSign * k.amplitude[ch] / std::sqrt(2.0f);
        EXPECT_NEAR(got[ch], expected, 0.25f * std::fabs(expected) + 0.01f)
            << k.name << ": colour point " << p.colorID << " channel " << ch;
      }
    });
  }
}

// Smooth shading is what the diffusion draws, not texture: a ramp on each
// side gives no noise colour and no Gabor response, where a window's mean
// alone would read its slope as contrast (and the odd half of a large Gabor
// kernel as a stripe across it).
TEST_F(NoiseEstimationTest, ShadingIsNotTexture) {
  const Photo ramp = [](float x, float y) {
    const float v = (x < 32 ? 0.3f : 0.5f) + 0.006f * x + 0.004f * y;
    return scenes::Rgb{v, 0.8f * v, 0.5f * v};
  };
  std::unique_ptr<Colorization> c = Make(ramp);
  model::CurveSet set = SplitCurve();
  c->RefreshCurves(set, kSide, kSide);
  {
    DiagCapture quiet;
    attributes::FitAttributes(*c, set, attributes::AttributeKind::kNoiseColor);
  }
  ForEachPoint(set, [&](const model::ColorPoint& p) {
    EXPECT_LT(std::fabs(p.noiseColor.r) + std::fabs(p.noiseColor.g) + std::fabs(p.noiseColor.b), 0.005f)
        << "colour point " << p.colorID;
  });
  const size_t pixels = kSide * kSide;
  std::vector<float> data4(pixels * 4, 0.0f), data6(pixels * 6, 0.0f);
  testing_support::TempDir dir;
  {
    DiagCapture quiet;
    attributes::EstimateNoiseShapeData(*c, set, data4, data6, dir.File("maxResponse.tiff"));
  }
  // Windows cut by the curve take only the mean away (a plane fitted to one
  // side of them would take stripes for a slope), so the pixels beside it
  // are left out here.
  std::vector<float> responses;
  for (size_t p = 0; p < pixels; ++p) {
    if (std::abs(static_cast<int>(p % kSide) - 32) > 8) responses.push_back(data4[p * 4 + 3]);
  }
  std::sort(responses.begin(), responses.end());
  // Stripes of amplitude 0.2 respond with 0.1; the shading, with a few
  // per cent of that at most (windows that reach past the picture's border
  // see its clamped edge pixels, which are no plane).
  EXPECT_LT(responses[responses.size() * 9 / 10], 0.005f);
}

// A noise fit split into its estimation, its identifier render, a solve on
// another thread and the writing of the solution gives the values of the
// whole fit, for both kinds.
TEST_F(NoiseEstimationTest, SolvingApartGivesTheWholeFitsValues) {
  std::unique_ptr<Colorization> c = Make([](float x, float y) {
    const float s = Stripes(x, y, 0.6f, 7.0f);
    const float base = x < 32 ? 0.4f : 0.6f;
    return scenes::Rgb{base + 0.15f * s, base + 0.05f * s, base};
  });
  const model::CurveSet grey = SplitCurve();
  c->RefreshCurves(grey, kSide, kSide);
  testing_support::TempDir dir;
  for (const auto kind : {attributes::AttributeKind::kNoiseColor, attributes::AttributeKind::kNoiseAttribute}) {
    model::CurveSet whole = grey, apart = grey;
    DiagCapture log;
    attributes::FitAttributes(*c, whole, kind, dir.File("whole.tiff"));
    const size_t wholeLines = log.Count("(INFO) : ");
    std::vector<float> data4, data6;
    const attributes::TargetData target =
        attributes::EstimateFitTarget(*c, apart, kind, dir.File("apart.tiff"), data4, data6);
    const std::vector<float> identifiers = attributes::FitIdentifiers(*c, apart);
    attributes::FitSolution solution;
    std::thread([&] {
      solution = attributes::SolveFit(apart, c->curveCount, c->colorCount, kind, target, identifiers);
    }).join();
    EXPECT_EQ(log.Count("(INFO) : "), 2 * wholeLines - 2) << "the solve logs nothing";
    attributes::WriteFitSolution(apart, solution);
    EXPECT_EQ(log.Count("(INFO) : "), 2 * wholeLines) << "its times are logged as it is written";
    EXPECT_FALSE(c->idMode);
    std::vector<std::array<float, 8>> got, expected;
    const auto values = [](const model::CurveSet& set, std::vector<std::array<float, 8>>& out) {
      ForEachPoint(set, [&](const model::ColorPoint& p) {
        out.push_back({p.noiseColor.r, p.noiseColor.g, p.noiseColor.b, p.noiseColor.a, p.noiseAttribute.S,
                       p.noiseAttribute.V, p.noiseAttribute.A, p.noiseAttribute.D});
      });
    };
    values(apart, got);
    values(whole, expected);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      for (size_t k = 0; k < 8; ++k) EXPECT_NEAR(got[i][k], expected[i][k], 1e-6f) << "point " << i << " value " << k;
    }
  }
}

// All orientations of a size in one pass choose, per pixel, what the
// orientations measured one pass each choose: the same best response and
// the first orientation that reaches it.
TEST_F(NoiseEstimationTest, OnePassOfAllOrientationsChoosesAsOnePassEach) {
  std::unique_ptr<Colorization> c = Make([](float x, float y) {
    // Stripes whose direction turns across the picture, and a flat band
    // where every orientation responds next to nothing.
    if (y < 8.0f) return scenes::Rgb{0.4f, 0.4f, 0.4f};
    const float v = 0.5f + 0.2f * Stripes(x, y, 0.05f * x, 7.0f);
    return scenes::Rgb{v, 0.8f * v, 0.3f};
  });
  model::CurveSet set = SplitCurve();
  c->RefreshCurves(set, kSide, kSide);
  c->viewScale = 1.0f;
  c->selectedColorID = -1;
  c->geometryDirty = true;
  c->idMode = true;
  c->RenderImageDiffusion(set);
  c->idMode = false;
  std::array<float, attributes::kGaborOrientations> rotations{};
  for (int r = 0; r < attributes::kGaborOrientations; ++r) {
    rotations[static_cast<size_t>(r)] = attributes::GaborCandidateAt(r).rotationRad;
  }
  const size_t pixels = kSide * kSide;
  for (float size : {attributes::kGaborSizes[1], attributes::kGaborSizes[4]}) {
    const gfx::Texture& out = c->imageSet().colorPair[static_cast<size_t>(1 - c->pingIndex)];
    std::vector<float> best(pixels * 4, 0.0f);
    std::vector<int> bestOrientation(pixels, -1);
    for (int r = 0; r < attributes::kGaborOrientations; ++r) {
      ASSERT_TRUE(c->RunGaborFit(size, std::span<const float>(&rotations[static_cast<size_t>(r)], 1)));
      const std::vector<float> one = c->device().ReadBack(out);
      for (size_t p = 0; p < pixels; ++p) {
        if (bestOrientation[p] < 0 || one[p * 4 + 3] > best[p * 4 + 3]) {
          std::copy_n(one.begin() + static_cast<std::ptrdiff_t>(p * 4), 4,
                      best.begin() + static_cast<std::ptrdiff_t>(p * 4));
          bestOrientation[p] = r;
        }
      }
    }
    ASSERT_TRUE(c->RunGaborFit(size, rotations));
    const std::vector<float> all = c->device().ReadBack(out);
    size_t differing = 0;
    for (size_t p = 0; p < pixels; ++p) {
      const bool same =
          all[p * 4 + 3] == best[p * 4 + 3] && all[p * 4] == size &&
          attributes::OrientationIndex(all[p * 4 + 1], all[p * 4 + 2]) == static_cast<size_t>(bestOrientation[p]);
      differing += same ? 0 : 1;
    }
    EXPECT_EQ(differing, 0u) << "size " << size;
  }
  EXPECT_FALSE(c->RunGaborFit(0.5f, std::span<const float>())) << "no orientation";
  EXPECT_FALSE(c->RunGaborFit(0.5f, std::vector<float>(13, 0.0f))) << "more than twelve";
}

// The shape search's log, its TIFF of merged responses (which agree with
// the best candidates tracked on the CPU) and a TIFF that cannot be written.
TEST_F(NoiseEstimationTest, ShapeSearchLogsEveryCandidateAndSavesTheMergedResponses) {
  std::unique_ptr<Colorization> c = Make([](float x, float y) {
    const float v = 0.5f + 0.2f * Stripes(x, y, 1.0f, 6.0f);
    return scenes::Rgb{v, v, v};
  });
  model::CurveSet set = SplitCurve();
  c->RefreshCurves(set, kSide, kSide);
  testing_support::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    bool written;
  } cases[] = {{"a writable folder", dir.File("maxResponse.tiff"), true},
               {"a folder that does not exist", dir.File("none/maxResponse.tiff"), false}};
  for (const Case& k : cases) {
    const size_t pixels = kSide * kSide;
    std::vector<float> data4(pixels * 4, 0.0f), data6(pixels * 6, 0.0f);
    DiagCapture diag;
    c->viewScale = 1.0f;
    attributes::EstimateNoiseShapeData(*c, set, data4, data6, k.path);
    const std::string log = diag.Text();
    size_t lines = 0;
    for (size_t at = log.find("gabor size/rotation: "); at != std::string::npos;
         at = log.find("gabor size/rotation: ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 96u) << k.name;
    EXPECT_NE(log.find("(INFO) : gabor size/rotation: 0.09 / 0.00\n"), std::string::npos) << k.name;
    EXPECT_NE(log.find("(INFO) : gabor size/rotation: 0.13 / 0.00\n"), std::string::npos) << k.name;
    EXPECT_EQ(log.rfind("(INFO) : gabor size/rotation: "), log.find("(INFO) : gabor size/rotation: 1.00 / 165.00\n"))
        << k.name;
    EXPECT_NE(log.find("miliseconds needed for noise size and direction variance estimation.\n"), std::string::npos);
    EXPECT_EQ(log.find("(ERROR) : ") != std::string::npos, !k.written) << k.name << log;
    // The estimation is complete either way.
    size_t found = 0;
    for (size_t p = 0; p < pixels; ++p) found += data4[p * 4] > 0.0f && data4[p * 4 + 3] > 0.0f;
    EXPECT_GT(found, pixels * 9 / 10) << k.name;
    if (!k.written) continue;
    const core::Result<gfx::ImageRgbaF> tiff = gfx::LoadTiffRgbaF(k.path);
    ASSERT_TRUE(tiff) << tiff.error();
    ASSERT_EQ(tiff->width, kSide);
    ASSERT_EQ(tiff->height, kSide);
    size_t mismatches = 0;
    for (size_t p = 0; p < pixels; ++p) {
      const float* m = &tiff->pixels[p * 4];
      const bool same = m[3] == data4[p * 4 + 3] && m[0] == data4[p * 4] && std::fabs(m[1] - data6[p * 6]) < 1e-5f &&
                        std::fabs(m[2] - data6[p * 6 + 1]) < 1e-5f;
      mismatches += !same;
    }
    EXPECT_EQ(mismatches, 0u) << "the GPU merge and the CPU tracking disagree";
  }
}

// The displayed noise takes the fitted orientation: after the fit on
// stripes, the noise the pane adds has its gradients across those stripes.
TEST_F(NoiseEstimationTest, DisplayedNoiseFollowsTheFittedOrientation) {
  struct Case {
    const char* name;
    float acrossDeg;
  } cases[] = {{"rising at 30", 30}};
  for (const Case& k : cases) {
    const float across = k.acrossDeg * kPi / 180.0f;
    std::unique_ptr<Colorization> c = Make([&](float x, float y) {
      const float v = (x < 32 ? 0.4f : 0.6f) + 0.15f * Stripes(x, y, across, 8.0f);
      return scenes::Rgb{v, v, v};
    });
    model::CurveSet set = SplitCurve();
    c->RefreshCurves(set, kSide, kSide);
    c->CreatePaneTargets(kSide, kSide);
    testing_support::TempDir dir;
    {
      DiagCapture quiet;
      attributes::FitAttributes(*c, set, attributes::AttributeKind::kNoiseColor);
      attributes::FitAttributes(*c, set, attributes::AttributeKind::kNoiseAttribute, dir.File("maxResponse.tiff"));
    }
    const AddedNoise added = MeasureAddedNoise(*c, set);
    const float shown = added.Orientation();
    const double rms = std::sqrt(added.energy / ((kSide - 2) * (kSide - 8)));
    EXPECT_LT(AngleErrorDeg(shown, across), 20.0f) << k.name;
    // The contrast too: the stripes' standard deviation, 0.15 / sqrt(2).
    EXPECT_NEAR(rms, 0.106, 0.04) << k.name;
  }
}

// Where the noise size changes along a side, the displayed stripes keep
// their orientation: they thin out or widen, they do not bend into
// fingerprints (which one grid whose wavelength changed from pixel to pixel
// drew). Coherence of the added noise's gradients, 1 for straight stripes.
TEST_F(NoiseEstimationTest, DisplayedStripesStayStraightWhereTheSizeChanges) {
  std::unique_ptr<Colorization> c = Make([](float, float) { return scenes::Rgb{0.5f, 0.5f, 0.5f}; });
  model::CurveSet set = SplitCurve();
  constexpr float kAcross = 0.5f;  // radians
  for (auto* side : {&set.curves[0].left_colors, &set.curves[0].right_colors}) {
    for (size_t i = 0; i < side->size(); ++i) {
      (*side)[i].noiseColor = {0.1f, 0.1f, 0.1f, 0.0f};
      (*side)[i].noiseAttribute = {i == 0 ? 0.15f : 0.6f, kAcross, 0.0f, 0.0f};
    }
  }
  c->RefreshCurves(set, kSide, kSide);
  c->CreatePaneTargets(kSide, kSide);
  const AddedNoise added = MeasureAddedNoise(*c, set);
  const double coherence = added.Coherence();
  std::printf("coherence of the displayed stripes: %.3f\n", coherence);
  EXPECT_GT(coherence, 0.93);
  EXPECT_LT(AngleErrorDeg(added.Orientation(), kAcross), 10.0f);
}

TEST(GaborCandidates, FollowTheSearchOrder) {
  struct Case {
    int index;
    float size, rotationDeg;
  } cases[] = {{0, 0.091f, 0.0f}, {1, 0.091f, 15.0f}, {12, 0.128f, 0.0f}, {50, 0.358f, 30.0f}, {95, 1.0f, 165.0f}};
  for (const Case& k : cases) {
    const attributes::GaborCandidate c = attributes::GaborCandidateAt(k.index);
    EXPECT_EQ(c.size, k.size) << k.index;
    EXPECT_NEAR(c.rotationRad * 180.0f / kPi, k.rotationDeg, 1e-4f) << k.index;
  }
}

}  // namespace
