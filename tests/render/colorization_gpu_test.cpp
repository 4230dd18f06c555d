#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "gfx/gpu_fixture.h"
#include "render/colorization.h"
#include "render/curve_geometry.h"
#include "scenes.h"
#include "test_support.h"

namespace {

using render::Colorization;
using scenes::Rgb;

// A neutral source image of the given size.
gfx::ImageRgbaF Grey(int width, int height) {
  return {width, height, std::vector<float>(static_cast<size_t>(width * height * 4), 0.5f)};
}

class ColorizationTest : public gpu_test::GpuTest {
 protected:
  std::unique_ptr<Colorization> Make(int width, int height) {
    testing_support::DiagCapture quiet;
    std::unique_ptr<Colorization> c = Colorization::Create(device(), Grey(width, height));
    EXPECT_TRUE(c->ready()) << c->effectError() << quiet.Text();
    return c;
  }

  // An image render of the set in the given mode, read back.
  std::vector<float> Render(Colorization& c, const model::CurveSet& set, bool idMode = false, int selected = -1) {
    c.idMode = idMode;
    c.selectedColorID = selected;
    c.geometryDirty = true;
    c.RenderImageDiffusion(set);
    c.idMode = false;
    c.selectedColorID = -1;
    c.geometryDirty = true;
    return device().ReadBack(c.imageColor());
  }
};

double Psnr(const std::vector<float>& a, const std::vector<float>& b) {
  double squared = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      const double d = std::clamp(a[i + c], 0.0f, 1.0f) - std::clamp(b[i + c], 0.0f, 1.0f);
      squared += d * d;
      ++count;
    }
  }
  return squared == 0 ? 200.0 : 10.0 * std::log10(static_cast<double>(count) / squared);
}

// Laplace's equation on the grid with the non-empty pixels of `fixed` held
// and mirror (no-flux) borders, by successive over-relaxation to a change
// below 1e-7.
std::vector<float> SolveLaplace(const std::vector<float>& fixed, int w, int h) {
  std::vector<double> u(fixed.size(), 0.5);
  std::vector<bool> held(static_cast<size_t>(w * h));
  for (int p = 0; p < w * h; ++p) {
    held[static_cast<size_t>(p)] = fixed[static_cast<size_t>(4 * p + 3)] > -0.5;
    for (int c = 0; c < 4; ++c) {
      if (held[static_cast<size_t>(p)]) u[static_cast<size_t>(4 * p + c)] = fixed[static_cast<size_t>(4 * p + c)];
    }
  }
  for (int sweep = 0; sweep < 20000; ++sweep) {
    double change = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int p = y * w + x;
        if (held[static_cast<size_t>(p)]) continue;
        const int n[4] = {y * w + std::max(x - 1, 0), y * w + std::min(x + 1, w - 1), std::max(y - 1, 0) * w + x,
                          std::min(y + 1, h - 1) * w + x};
        for (int c = 0; c < 3; ++c) {
          double mean = 0;
          for (int k : n) mean += u[static_cast<size_t>(4 * k + c)];
          double& v = u[static_cast<size_t>(4 * p + c)];
          const double next = v + 1.9 * (mean / 4 - v);
          change = std::max(change, std::fabs(next - v));
          v = next;
        }
      }
    }
    if (change < 1e-7) break;
  }
  return {u.begin(), u.end()};
}

TEST_F(ColorizationTest, FreshObjectHasTheDefaults) {
  const std::unique_ptr<Colorization> c = Make(64, 48);
  EXPECT_EQ(c->diffusionSteps, 8);
  EXPECT_EQ(c->viewScale, 1.0f);
  EXPECT_EQ(c->viewPan[0], 0.0f);
  EXPECT_FALSE(c->showCurves);
  EXPECT_EQ(c->selectedColorID, -1);
  EXPECT_EQ(c->brushSize, 1.0f);
  EXPECT_EQ(c->noiseAmplifier, 1.0f);
  EXPECT_EQ(c->splattingDensity, 46.0f);
  EXPECT_EQ(c->lineSteps, 5.0f);
  EXPECT_EQ(c->pingIndex, 0);
  EXPECT_FALSE(c->idMode);
  EXPECT_FALSE(c->geometryDirty);
  EXPECT_EQ(c->imageWidth, 64.0f);
  EXPECT_EQ(c->imageHeight, 48.0f);
  EXPECT_EQ(c->imageViewport, (gfx::Viewport{0, 0, 64, 48, 0.0f, 1.0f}));
  EXPECT_EQ(c->imagePixels.size(), 64u * 48u * 4u);
  EXPECT_EQ(c->colorPickerPixels.size(), 256u * 256u * 4u);
  c->CreatePaneTargets(815, 768);
  c->CreatePaneTargets(81, 76);
  EXPECT_EQ(c->paneViewport, (gfx::Viewport{0, 0, 81, 76, 0.0f, 1.0f}));
  EXPECT_EQ(c->paneSet().width, 81);
}

TEST_F(ColorizationTest, MissingFilesLeaveARendererThatDrawsNothing) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.File("broken.fx"),
                             "//! technique DrawCurves\n//! pass P0\n//! vertex\nvoid main() { nonsense }\n"
                             "//! fragment\nvoid main() {}\n");
  testing_support::WriteFile(dir.File("colorize-only.fx"), testing_support::ReadFile(render::kColorizeEffectPath));
  struct Case {
    const char* name;
    std::string image, effect, expected;
    std::string noiseEffect = render::kNoiseEstimationEffectPath;
  } cases[] = {
      {"missing image", dir.File("none.jpg"), render::kColorizeEffectPath, "none.jpg"},
      {"broken effect", "Media/myImage.jpg", dir.File("broken.fx"), "broken.fx"},
      {"missing effect", "Media/myImage.jpg", dir.File("none.fx"), "none.fx"},
      {"broken noise effect", "Media/myImage.jpg", render::kColorizeEffectPath, "broken.fx", dir.File("broken.fx")},
      {"missing noise effect", "Media/myImage.jpg", render::kColorizeEffectPath, "none.fx", dir.File("none.fx")},
      {"noise effect without its techniques", "Media/myImage.jpg", render::kColorizeEffectPath,
       "colorize-only.fx: no technique GetNoiseColorFit", dir.File("colorize-only.fx")},
  };
  model::CurveSet set = scenes::FourCurves();
  for (const Case& k : cases) {
    testing_support::DiagCapture capture;
    std::unique_ptr<Colorization> c = Colorization::Create(device(), k.image, k.effect, k.noiseEffect);
    EXPECT_FALSE(c->ready()) << k.name;
    EXPECT_FALSE(c->RunGaborFit(0.5f, std::array<float, 1>{0.0f})) << k.name;
    EXPECT_EQ(capture.Count("(ERROR) : "), 1) << k.name << capture.Text();
    EXPECT_NE(capture.Text().find(k.expected), std::string::npos) << k.name << capture.Text();
    c->CreatePaneTargets(32, 32);
    c->RefreshCurves(set, 128, 128);
    c->RenderImageDiffusion(set);
    c->RenderPaneDiffusion(set);
  }
}

TEST_F(ColorizationTest, EmptySetRendersNothing) {
  std::unique_ptr<Colorization> c = Make(32, 32);
  model::CurveSet empty;
  c->RefreshCurves(empty, 32, 32);
  EXPECT_EQ(c->curveCount, 0);
  EXPECT_EQ(c->segmentCount, 0);
  EXPECT_EQ(c->colorCount, 0);
  c->CreatePaneTargets(32, 32);
  c->RenderPaneDiffusion(empty);
  const std::vector<float> image = Render(*c, empty);
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](float v) { return v == -1.0f; }));
}

// A curve near the top of curve space must come back in the top rows.
TEST_F(ColorizationTest, TopOfCurveSpaceIsTheTopOfTheReadBack) {
  std::unique_ptr<Colorization> c = Make(64, 64);
  model::CurveSet set;
  int32_t id = 0;
  set.curves.push_back(
      scenes::Curve({{4, 8}, {20, 8}, {40, 8}, {60, 8}}, 64, 64, {{1, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 0, 1}}, id));
  c->RefreshCurves(set, 64, 64);
  c->diffusionSteps = 0;
  const std::vector<float> image = Render(*c, set);
  const std::vector<float> info = device().ReadBack(c->imageSet().curveTarget1);
  int topRows = 0, otherRows = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool constrained = gpu_test::Pixel(info, 64, x, y)[2] > 0.5f;
      (y >= 5 && y <= 11 ? topRows : otherRows) += constrained ? 1 : 0;
    }
  }
  EXPECT_GT(topRows, 100);
  EXPECT_EQ(otherRows, 0);
  // Walking rightwards, the left side is up (rows above the curve).
  EXPECT_GT(gpu_test::Pixel(image, 64, 30, 7)[0], 0.5f) << "left colour above";
  EXPECT_GT(gpu_test::Pixel(image, 64, 30, 8)[2], 0.5f) << "right colour below";
  // Before any diffusion the band around the curve starts from the colour
  // of its own side.
  EXPECT_EQ(gpu_test::Pixel(image, 64, 30, 1)[0], 1.0f) << "first guess above";
  EXPECT_EQ(gpu_test::Pixel(image, 64, 30, 40)[2], 1.0f) << "first guess below";
}

// The window's cache: a pane render with nothing changed keeps the picture
// (also after image-set work moved the pair's current member), and every
// change the picture depends on draws it anew.
TEST_F(ColorizationTest, TheCachedPaneIsDrawnAgainOnlyWhenSomethingItShowsChanged) {
  std::unique_ptr<Colorization> c = Make(64, 64);
  model::CurveSet set;
  int32_t id = 0;
  set.curves.push_back(scenes::Curve({{4, 20}, {20, 30}, {40, 30}, {60, 20}}, 64, 64, {{1, 0, 0}, {1, 0, 0}},
                                     {{0, 0, 1}, {0, 0, 1}}, id));
  c->RefreshCurves(set, 64, 64);
  c->CreatePaneTargets(48, 48);
  c->cachePane = true;
  c->RenderPaneDiffusion(set);
  const std::vector<float> first = device().ReadBack(c->paneColor());
  Render(*c, set, true);  // identifier work on the image set
  c->RenderPaneDiffusion(set);
  EXPECT_EQ(device().ReadBack(c->paneColor()), first) << "nothing changed: the same picture";

  struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"a colour, geometry marked dirty",
       [&] {
         set.curves[0].left_colors[0].color[1] = 1.0f;
         c->geometryDirty = true;
       }},
      {"the zoom", [&] { c->viewScale = 1.3f; }},
      {"the pan", [&] { c->viewPan[0] = 0.2f; }},
      {"the diffusion steps", [&] { c->diffusionSteps = 1; }},
      {"a curve erased",
       [&] {
         set.curves.clear();
         c->RefreshCurves(set, 64, 64);
       }},
  };
  std::vector<float> before = first;
  for (const Change& change : changes) {
    change.apply();
    c->RenderPaneDiffusion(set);
    const std::vector<float> after = device().ReadBack(c->paneColor());
    EXPECT_NE(after, before) << change.name << " changed nothing in the picture";
    before = after;
  }
  // New targets of the same size hold nothing yet: they are drawn.
  c->CreatePaneTargets(48, 48);
  c->RenderPaneDiffusion(set);
  EXPECT_EQ(device().ReadBack(c->paneColor()), before) << "the empty set's picture again";
}

TEST_F(ColorizationTest, ClosedCircleSettlesToItsSideColours) {
  struct Case {
    const char* name;
    int size;
    float radius;
  } cases[] = {
      {"every pixel within the band", 128, 45.0f},
      // The centre and the corners lie beyond the band, where the distance
      // to the curve is not known: their circles must not cross it either.
      {"a circle wider than the band", 256, 100.0f},
  };
  const Rgb red{1, 0, 0}, blue{0, 0, 1};
  for (const Case& k : cases) {
    std::unique_ptr<Colorization> c = Make(k.size, k.size);
    model::CurveSet set;
    int32_t id = 0;
    const float centre = 0.5f * static_cast<float>(k.size);
    set.curves.push_back(scenes::Curve(scenes::Circle(centre, centre, k.radius), static_cast<float>(k.size),
                                       static_cast<float>(k.size), {red, red}, {blue, blue}, id));
    c->RefreshCurves(set, k.size, k.size);
    const std::vector<float> image = Render(*c, set);
    int checked = 0, wrong = 0;
    for (int y = 0; y < k.size; ++y) {
      for (int x = 0; x < k.size; ++x) {
        const float distance =
            std::hypot(static_cast<float>(x) + 0.5f - centre, static_cast<float>(y) + 0.5f - centre) - k.radius;
        if (std::fabs(distance) <= 3.0f) continue;
        const Rgb& expected = distance > 0 ? red : blue;  // left is outside
        const auto p = gpu_test::Pixel(image, k.size, x, y);
        ++checked;
        for (int ch = 0; ch < 3; ++ch) wrong += std::fabs(p[ch] - expected[ch]) > 2.0f / 255 ? 1 : 0;
      }
    }
    EXPECT_GT(checked, k.size * k.size * 3 / 4) << k.name;
    EXPECT_EQ(wrong, 0) << k.name << gpu_test::SaveActual("circle", k.size, k.size, image);
  }
}

TEST_F(ColorizationTest, EightStepsApproachTheHarmonicSolution) {
  std::unique_ptr<Colorization> c = Make(128, 128);
  const model::CurveSet set = scenes::FourCurves();
  c->RefreshCurves(set, 128, 128);
  // The constraints: the constrained pixels (curveTarget1 z) of a render
  // without diffusion; the others start from a first guess, not held.
  c->diffusionSteps = 0;
  std::vector<float> constraints = Render(*c, set);
  const std::vector<float> info = device().ReadBack(c->imageSet().curveTarget1);
  for (size_t p = 0; p < info.size(); p += 4) {
    if (info[p + 2] < 0.5f) std::fill_n(constraints.begin() + static_cast<std::ptrdiff_t>(p), 4, -1.0f);
  }
  c->diffusionSteps = 8;
  const std::vector<float> image = Render(*c, set);
  for (size_t i = 3; i < image.size(); i += 4) {
    ASSERT_GT(image[i], -0.5f) << "empty pixel " << i / 4 << gpu_test::SaveActual("harmonic", 128, 128, image);
  }
  const double psnr = Psnr(image, SolveLaplace(constraints, 128, 128));
  RecordProperty("psnr_db_vs_laplace", std::to_string(psnr));
  std::printf("8-step render vs converged Laplace solution: %.2f dB\n", psnr);
  EXPECT_GT(psnr, 32.5) << gpu_test::SaveActual("harmonic", 128, 128, image);
}

// The noise orientation D is an angle modulo pi: between a curve at
// D = 0.1 rad and one at -0.1 rad (nearly the same orientation, either side
// of the wrap, whichever turn the renderer keeps) the diffused D stays near
// the wrap instead of passing through pi/2, the orientation across both,
// which would draw a swirl between them.
TEST_F(ColorizationTest, DiffusedOrientationTakesTheShortWayRoundTheWrap) {
  constexpr int kSide = 64;
  constexpr float kPi = 3.14159265f;
  std::unique_ptr<Colorization> c = Make(kSide, kSide);
  model::CurveSet set;
  int32_t id = 0;
  const scenes::Rgb grey = {0.5f, 0.5f, 0.5f};
  for (const auto& [row, d] : {std::pair{16.0f, 0.1f}, std::pair{48.0f, -0.1f}}) {
    set.curves.push_back(
        scenes::Curve({{-4, row}, {20, row}, {44, row}, {68, row}}, kSide, kSide, {grey, grey}, {grey, grey}, id));
    for (auto* side : {&set.curves.back().left_colors, &set.curves.back().right_colors}) {
      for (model::ColorPoint& p : *side) p.noiseAttribute = {0.5f, d, 0.0f, 0.0f};
    }
  }
  c->RefreshCurves(set, kSide, kSide);
  c->diffuseImageNoise = true;
  Render(*c, set);
  const std::vector<float> attributes = device().ReadBack(c->imageSet().noiseAttributePair[c->pingIndex]);
  // Distance of the orientation at a pixel from `to`, modulo pi.
  const auto off = [&](int x, int y, float to) {
    const float d = std::fmod(std::fabs(attributes[static_cast<size_t>((y * kSide + x) * 4 + 1)] - to), kPi);
    return std::min(d, kPi - d);
  };
  EXPECT_LT(off(32, 17, 0.1f), 0.02f) << "beside the first curve";
  EXPECT_LT(off(32, 47, -0.1f), 0.02f) << "beside the second curve";
  for (int y = 20; y <= 44; y += 4) EXPECT_LT(off(32, y, 0.0f), 0.11f) << "row " << y;
}

// The image render diffuses the noise pairs only when asked to; the
// colours are the same either way, and so is the pane's picture drawn in
// between (it diffuses its own noise pairs whatever the setting).
TEST_F(ColorizationTest, DiffusingTheNoiseLeavesTheColoursAsTheyAre) {
  std::unique_ptr<Colorization> c = Make(96, 96);
  model::CurveSet set = scenes::FourCurves();
  for (model::Curve& curve : set.curves) {
    for (auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (model::ColorPoint& p : *side) {
        p.noiseColor = {0.1f, 0.1f, 0.1f, 0.0f};
        p.noiseAttribute = {0.5f, 0.3f, 0.2f, 0.1f};
      }
    }
  }
  c->RefreshCurves(set, 96, 96);
  c->CreatePaneTargets(96, 96);
  std::vector<float> colors[2], panes[2];
  for (bool noise : {false, true}) {
    c->diffuseImageNoise = noise;
    colors[noise] = Render(*c, set);
    c->RenderPaneDiffusion(set);
    panes[noise] = device().ReadBack(c->paneColor());
  }
  EXPECT_EQ(colors[0], colors[1]) << gpu_test::SaveActual("without-noise", 96, 96, colors[0]);
  EXPECT_EQ(panes[0], panes[1]) << gpu_test::SaveActual("pane-without-noise", 96, 96, panes[0]);

  // A pane drawn without the noise amplifier leaves its noise undiffused; the
  // next pane with it shows the noise as a fresh renderer's does.
  c->noiseAmplifier = 0.0f;
  c->RenderPaneDiffusion(set);
  c->noiseAmplifier = 1.0f;
  c->RenderPaneDiffusion(set);
  std::unique_ptr<Colorization> fresh = Make(96, 96);
  fresh->RefreshCurves(set, 96, 96);
  fresh->CreatePaneTargets(96, 96);
  fresh->noiseAmplifier = 1.0f;
  fresh->RenderPaneDiffusion(set);
  EXPECT_EQ(device().ReadBack(c->paneColor()), device().ReadBack(fresh->paneColor()));
}

// The pane's picture drawn in the image set's targets is the pane's own, and
// the image set's next render draws again rather than take what the pane
// left in its targets for its last render.
TEST_F(ColorizationTest, APanePictureInTheImageTargetsIsThePanesAndTheImageRenderDrawsAgain) {
  std::unique_ptr<Colorization> c = Make(96, 96);
  const model::CurveSet set = scenes::FourCurves();
  c->RefreshCurves(set, 128, 128);
  const std::vector<float> image = Render(*c, set);
  const std::vector<float> picture = c->RenderPanePictureInImageTargets(set);
  c->CreatePaneTargets(96, 96);
  c->geometryDirty = true;
  c->RenderPaneDiffusion(set);
  EXPECT_EQ(picture, device().ReadBack(c->paneColor()));
  EXPECT_EQ(Render(*c, set), image);
}

TEST_F(ColorizationTest, BasisRendersAddUpToTheNormalRender) {
  std::unique_ptr<Colorization> c = Make(96, 96);
  model::CurveSet set;
  int32_t id = 0;
  set.curves.push_back(scenes::Curve({{10, 20}, {40, 5}, {60, 50}, {90, 30}}, 96, 96,
                                     {{0.9f, 0.2f, 0.1f}, {0.3f, 0.7f, 0.2f}, {0.1f, 0.1f, 0.8f}},
                                     {{0.5f, 0.5f, 0.5f}, {0.9f, 0.9f, 0.0f}}, id));
  set.curves.push_back(scenes::Curve({{20, 90}, {30, 60}, {70, 80}, {80, 50}}, 96, 96,
                                     {{0.2f, 0.2f, 0.2f}, {0.8f, 0.1f, 0.6f}}, {{0.0f, 0.6f, 0.9f}, {1, 1, 1}}, id));
  c->RefreshCurves(set, 96, 96);
  const std::vector<float> normal = Render(*c, set);
  std::vector<float> sum(normal.size() / 4, 0.0f);
  std::vector<float> recomposed(normal.size(), 0.0f);
  for (int i = 0; i < c->colorCount; ++i) {
    const std::vector<float> basis = Render(*c, set, false, i);
    const model::ColorPoint* point = model::FindColorPoint(set, c->curveCount, i);
    ASSERT_NE(point, nullptr);
    for (size_t p = 0; p < sum.size(); ++p) {
      sum[p] += basis[4 * p];
      for (int ch = 0; ch < 3; ++ch) recomposed[4 * p + ch] += point->color[ch] * basis[4 * p];
    }
  }
  float worstSum = 0, worstValue = 0;
  for (size_t p = 0; p < sum.size(); ++p) {
    worstSum = std::max(worstSum, std::fabs(sum[p] - 1.0f));
    for (int ch = 0; ch < 3; ++ch)
      worstValue = std::max(worstValue, std::fabs(recomposed[4 * p + ch] - normal[4 * p + ch]));
  }
  EXPECT_LT(worstSum, 1e-3f);
  EXPECT_LT(worstValue, 1e-3f);
}

// Decoding an identifier render (sum of weight times colour of the named
// points) must give back the normal render.
TEST_F(ColorizationTest, IdentifierRenderDescribesTheNormalRender) {
  struct Case {
    const char* name;
    model::CurveSet set;
    double minimumPsnr;
  };
  model::CurveSet single;
  int32_t id = 0;
  single.curves.push_back(scenes::Curve({{10, 64}, {40, 20}, {80, 100}, {118, 60}}, 128, 128,
                                        {{0.9f, 0.1f, 0.1f}, {0.1f, 0.9f, 0.1f}},
                                        {{0.1f, 0.1f, 0.9f}, {0.9f, 0.9f, 0.1f}}, id));
  // The same curve with colour IDs from 50 000: a float channel then keeps
  // weights only to 1/256.
  model::CurveSet highIDs = single;
  for (model::ColorPoint& p : highIDs.curves[0].left_colors) p.colorID += 50000;
  for (model::ColorPoint& p : highIDs.curves[0].right_colors) p.colorID += 50000;
  Case cases[] = {{"one curve, two points a side", single, 50.0},
                  {"the same with colour IDs from 50 000", highIDs, 40.0},
                  {"four curves, unrelated colours", scenes::FourCurves(), 20.0}};
  for (Case& k : cases) {
    std::unique_ptr<Colorization> c = Make(128, 128);
    c->RefreshCurves(k.set, 128, 128);
    const std::vector<float> normal = Render(*c, k.set);
    const std::vector<float> packed = Render(*c, k.set, true);
    std::vector<float> decoded(normal.size(), 0.0f);
    for (size_t p = 0; p < packed.size() / 4; ++p) {
      for (int e = 0; e < 4; ++e) {
        const float v = packed[4 * p + e];
        if (v < 0) continue;
        const float entry = std::floor(v);
        const model::ColorPoint* point = model::FindColorPoint(k.set, c->curveCount, static_cast<int32_t>(entry));
        ASSERT_NE(point, nullptr) << k.name << ": entry " << v;
        for (int ch = 0; ch < 3; ++ch) decoded[4 * p + ch] += (v - entry) * point->color[ch];
      }
    }
    const double psnr = Psnr(decoded, normal);
    std::printf("%s: identifier decode vs normal render %.2f dB\n", k.name, psnr);
    EXPECT_GT(psnr, k.minimumPsnr) << k.name << gpu_test::SaveActual("decoded", 128, 128, decoded);
  }
}

// The estimation steps ask for the identifier render of unchanged curves
// several times, with other passes in between, and for the colour render a
// fit has just drawn; the last one is used again then (from the image set,
// or the identifiers put back from their copy), and only then.
// Whatever happens in between, a render must read back as a fresh
// renderer's render of the same set and settings.
TEST_F(ColorizationTest, AnIdentifierRenderIsDrawnAgainOnlyWhenItsPiecesOrSettingsChanged) {
  struct Case {
    const char* name;
    std::function<void(Colorization&, model::CurveSet&)> between;
    bool reused;
  };
  const Case cases[] = {
      {"nothing", [](Colorization&, model::CurveSet&) {}, true},
      {"a colour and a noise colour changed",
       [](Colorization&, model::CurveSet& set) {
         set.curves[0].left_colors[0].color[1] = 0.3f;
         set.curves[1].right_colors[1].noiseColor.r = 0.4f;
       },
       true},
      {"a normal render of the image set", [this](Colorization& c, model::CurveSet& set) { Render(c, set); }, true},
      {"a pane render",
       [](Colorization& c, model::CurveSet& set) {
         c.CreatePaneTargets(40, 40);
         c.RenderPaneDiffusion(set);
       },
       true},
      {"the noise colour pass", [](Colorization& c, model::CurveSet&) { c.RunNoiseColorFit(); }, true},
      {"a pane render, then the noise colour pass",
       [](Colorization& c, model::CurveSet& set) {
         c.CreatePaneTargets(40, 40);
         c.RenderPaneDiffusion(set);
         c.RunNoiseColorFit();
       },
       true},
      {"a colour point moved along its curve",
       [](Colorization& c, model::CurveSet& set) {
         set.curves[1].left_colors[1].globalID += 1;
         c.RefreshCurves(set, 128, 128);
       },
       false},
      {"the diffusion steps", [](Colorization& c, model::CurveSet&) { c.diffusionSteps = 3; }, false},
      {"the zoom", [](Colorization& c, model::CurveSet&) { c.viewScale = 1.2f; }, false},
  };
  for (const Case& k : cases) {
    model::CurveSet set = scenes::FourCurves();
    std::unique_ptr<Colorization> c = Make(128, 128);
    c->RefreshCurves(set, 128, 128);
    Render(*c, set, true);
    k.between(*c, set);
    const int reusedBefore = c->reusedImageRenders();
    const std::vector<float> again = Render(*c, set, true);
    std::unique_ptr<Colorization> fresh = Make(128, 128);
    fresh->RefreshCurves(set, 128, 128);
    fresh->diffusionSteps = c->diffusionSteps;
    fresh->viewScale = c->viewScale;
    EXPECT_EQ(again, Render(*fresh, set, true)) << k.name;
    EXPECT_EQ(device().ReadBack(c->imageSet().curveTarget1), device().ReadBack(fresh->imageSet().curveTarget1))
        << k.name << ": the distance map";
    EXPECT_EQ(c->reusedImageRenders() - reusedBefore, k.reused ? 1 : 0) << k.name;
  }
  // A colour render asked for again is used again; a colour changed is drawn.
  model::CurveSet set = scenes::FourCurves();
  std::unique_ptr<Colorization> c = Make(128, 128);
  c->RefreshCurves(set, 128, 128);
  const std::vector<float> first = Render(*c, set);
  EXPECT_EQ(Render(*c, set), first);
  EXPECT_EQ(c->reusedImageRenders(), 1);
  set.curves[0].left_colors[0].color[1] = 0.3f;
  const std::vector<float> changed = Render(*c, set);
  EXPECT_EQ(c->reusedImageRenders(), 1) << "a colour changed";
  std::unique_ptr<Colorization> fresh = Make(128, 128);
  fresh->RefreshCurves(set, 128, 128);
  EXPECT_EQ(changed, Render(*fresh, set)) << "a colour changed";
}

// The curve pass's distance map (curveTarget1: y the distance in pixels, w
// far) against the distance of each pixel off the lines to the nearest piece
// of the curve geometry, also under a zoomed and panned view with curves
// beyond the edges. The map must come out neither nearer nor half a pixel
// farther than the nearest piece inside the target: the diffusion's
// circles, a pixel smaller than the map says, must stay on the pixel's side
// of it (pieces beyond the edge their taps, clamped to the target, cannot
// cross).
TEST_F(ColorizationTest, DistanceMapIsTheDistanceToTheNearestPiece) {
  constexpr int kSide = 128;
  constexpr float kBandPx = 48.0f;
  struct Case {
    const char* name;
    float scale;
    std::array<float, 2> pan;
  } cases[] = {{"the whole set", 1.0f, {0.0f, 0.0f}}, {"zoomed and panned", 1.7f, {0.3f, -0.2f}}};
  const model::CurveSet set = scenes::FourCurves();
  for (const Case& k : cases) {
    std::unique_ptr<Colorization> c = Make(kSide, kSide);
    c->RefreshCurves(set, kSide, kSide);
    c->diffusionSteps = 0;
    c->viewScale = k.scale;
    c->viewPan[0] = k.pan[0];
    c->viewPan[1] = k.pan[1];
    Render(*c, set);
    const std::vector<float> info = device().ReadBack(c->imageSet().curveTarget1);
    std::vector<render::CurveVertex> vertices;
    render::BuildCurveVertices(set, c->curveCount, render::VertexMode::kNormal, -1, c->lineSteps, vertices, nullptr);
    // Pieces in target pixels, rows from the bottom.
    std::vector<std::array<float, 4>> pieces;
    for (size_t v = 0; v + 1 < vertices.size(); v += 2) {
      std::array<float, 4> piece{};
      for (int e = 0; e < 2; ++e) {
        for (int axis = 0; axis < 2; ++axis) {
          const float clip = vertices[v + e].position[axis] * k.scale + k.pan[static_cast<size_t>(axis)];
          piece[static_cast<size_t>(2 * e + axis)] = (clip * 0.5f + 0.5f) * kSide;
        }
      }
      pieces.push_back(piece);
    }
    int measured = 0, farther = 0, wrongFar = 0;
    double worstFarther = 0, worstNearer = 0, sum = 0;
    for (int row = 0; row < kSide; ++row) {
      for (int x = 0; x < kSide; ++x) {
        const auto entry = gpu_test::Pixel(info, kSide, x, row);
        if (entry[2] > 0.5f) continue;  // a line pixel
        const double px = x + 0.5, py = kSide - row - 0.5;
        double exact = 1e9, inside = 1e9;
        for (const auto& s : pieces) {
          const double dx = s[2] - s[0], dy = s[3] - s[1];
          const double length2 = dx * dx + dy * dy;
          const double t = length2 > 0 ? std::clamp(((px - s[0]) * dx + (py - s[1]) * dy) / length2, 0.0, 1.0) : 0.0;
          const double distance = std::hypot(px - (s[0] + t * dx), py - (s[1] + t * dy));
          exact = std::min(exact, distance);
          if (*std::min_element(s.begin(), s.end()) >= 0 && *std::max_element(s.begin(), s.end()) <= kSide) {
            inside = std::min(inside, distance);
          }
        }
        const bool far = entry[3] > 0.5f;
        if (exact > kBandPx + 1.0 || exact < kBandPx - 1.0) wrongFar += far != (exact > kBandPx) ? 1 : 0;
        if (far || exact > kBandPx - 1.0) continue;
        const double error = entry[1] - exact;
        ++measured;
        sum += std::fabs(error);
        farther += error > 0.01 ? 1 : 0;
        worstFarther = std::max(worstFarther, entry[1] - inside);
        worstNearer = std::min(worstNearer, error);
      }
    }
    std::printf("%s: %d pixels, mean error %.4f px, %d farther, worst %.3f farther than inside, worst nearer %.3f\n",
                k.name, measured, sum / measured, farther, worstFarther, worstNearer);
    EXPECT_GT(measured, kSide * kSide / 2) << k.name;
    EXPECT_EQ(wrongFar, 0) << k.name;
    EXPECT_LT(sum / measured, 0.01) << k.name;
    EXPECT_LT(worstFarther, 0.5) << k.name;
    EXPECT_GT(worstNearer, -0.5) << k.name;
  }
}

// A set drawn in many parts of geometry renders as in one: each part's
// lines are numbered apart and the band pass finds each piece in its part.
// Only where a part ends may a pixel's nearest piece be missed by up to the
// flooding's pixel (the search for nearer pieces stays within a part), so
// the distance maps agree within a pixel and the pictures closely.
TEST_F(ColorizationTest, ManyPartsRenderAsOne) {
  const model::CurveSet set = scenes::FourCurves();
  std::unique_ptr<Colorization> c = Make(128, 128);
  struct Mode {
    const char* name;
    bool idMode;
  } modes[] = {{"normal", false}, {"identifier", true}};
  for (const Mode& mode : modes) {
    c->curveMeshPartVertices = render::kCurveMeshPartVertices;
    c->RefreshCurves(set, 128, 128);
    const std::vector<float> whole = Render(*c, set, mode.idMode);
    const std::vector<float> wholeInfo = device().ReadBack(c->imageSet().curveTarget1);
    // Parts of 50 lines: about 100 of them, the last one shorter.
    c->curveMeshPartVertices = 100;
    c->RefreshCurves(set, 128, 128);
    const std::vector<float> parts = Render(*c, set, mode.idMode);
    const std::vector<float> partsInfo = device().ReadBack(c->imageSet().curveTarget1);
    float worst = 0;
    for (size_t i = 0; i < partsInfo.size(); ++i) worst = std::max(worst, std::fabs(partsInfo[i] - wholeInfo[i]));
    EXPECT_LT(worst, 1.0f) << mode.name << ": the distance maps";
    if (!mode.idMode) {
      EXPECT_GT(Psnr(parts, whole), 45.0) << gpu_test::SaveActual("parts", 128, 128, parts);
    }
    // Every entry of the identifier render names a colour point of the set.
    for (float v : mode.idMode ? parts : std::vector<float>{}) {
      if (v >= 0) {
        EXPECT_NE(model::FindColorPoint(set, c->curveCount, static_cast<int32_t>(v)), nullptr) << v;
      }
    }
  }
}

// A refresh with a little less geometry keeps the mesh, which then holds
// more vertices than the set has: the renders are those of a fresh renderer.
TEST_F(ColorizationTest, AKeptMeshRendersAsAFreshOne) {
  // Four copies of the four curves (20 segments), and one segment more.
  model::CurveSet set;
  for (int copy = 0; copy < 4; ++copy) {
    for (const model::Curve& curve : scenes::FourCurves().curves) set.curves.push_back(curve);
  }
  model::CurveSet more = set;
  model::Curve extra = set.curves.front();
  // Apart from the others, so that drawing its vertices shows.
  extra.control_points.resize(4);
  for (model::ControlPoint& p : extra.control_points) p.y += 0.6f;
  more.curves.push_back(extra);
  std::unique_ptr<Colorization> kept = Make(128, 128);
  kept->RefreshCurves(more, 128, 128);
  Render(*kept, more);
  kept->RefreshCurves(set, 128, 128);
  std::unique_ptr<Colorization> fresh = Make(128, 128);
  fresh->RefreshCurves(set, 128, 128);
  for (bool idMode : {false, true}) {
    const std::vector<float> a = Render(*kept, set, idMode);
    const std::vector<float> b = Render(*fresh, set, idMode);
    EXPECT_EQ(a, b) << (idMode ? "identifier" : "normal") << gpu_test::SaveActual("kept", 128, 128, a);
    EXPECT_EQ(device().ReadBack(kept->imageSet().curveTarget1), device().ReadBack(fresh->imageSet().curveTarget1));
  }
}

// An edit of a few curves rewrites only their vertices: what the renderer
// draws after it is what a fresh renderer draws of the edited set, whatever
// was drawn before it (another mode, many parts of the mesh).
TEST_F(ColorizationTest, AnEditedSetRendersAsAFreshOne) {
  struct Case {
    const char* name;
    size_t partVertices;
    bool identifierBefore;  // an identifier render between the first render and the edit
    std::function<void(model::CurveSet&)> edit;
  };
  const Case cases[] = {
      {"a colour", render::kCurveMeshPartVertices, false,
       [](model::CurveSet& set) { set.curves[2].left_colors[0].color[0] = 0.9f; }},
      {"a colour after an identifier render", render::kCurveMeshPartVertices, true,
       [](model::CurveSet& set) { set.curves[2].left_colors[0].color[0] = 0.9f; }},
      {"a noise colour and a blur", render::kCurveMeshPartVertices, false,
       [](model::CurveSet& set) {
         set.curves[1].right_colors[1].noiseColor.g = 0.3f;
         set.curves[3].left_colors[0].blur = 0.2f;
       }},
      {"a control point", render::kCurveMeshPartVertices, false,
       [](model::CurveSet& set) { set.curves[0].control_points[1].y += 0.1f; }},
      {"colours of the first and last curves in many parts", 100, false,
       [](model::CurveSet& set) {
         set.curves.front().right_colors[0].color[2] = 0.1f;
         set.curves.back().left_colors[0].color[1] = 0.8f;
       }},
  };
  for (const Case& k : cases) {
    model::CurveSet set = scenes::FourCurves();
    std::unique_ptr<Colorization> c = Make(128, 128);
    c->curveMeshPartVertices = k.partVertices;
    c->RefreshCurves(set, 128, 128);
    c->CreatePaneTargets(64, 64);
    c->RenderPaneDiffusion(set);
    if (k.identifierBefore) Render(*c, set, true);
    k.edit(set);
    c->UpdateCurveVertices(set);
    c->RenderPaneDiffusion(set);
    std::unique_ptr<Colorization> fresh = Make(128, 128);
    fresh->curveMeshPartVertices = k.partVertices;
    fresh->RefreshCurves(set, 128, 128);
    fresh->CreatePaneTargets(64, 64);
    fresh->RenderPaneDiffusion(set);
    const std::vector<float> pane = device().ReadBack(c->paneColor());
    EXPECT_EQ(pane, device().ReadBack(fresh->paneColor())) << k.name << gpu_test::SaveActual("edited", 64, 64, pane);
    EXPECT_EQ(Render(*c, set), Render(*fresh, set)) << k.name << ": the image render";
  }
}

// A set without blur skips the pane's blur passes: its picture is the one
// the passes give when every blur is too small to widen a pixel (they copy
// it), and a real blur still changes it.
TEST_F(ColorizationTest, ThePaneOfASetWithoutBlurIsTheBlurPassesCopy) {
  std::unique_ptr<Colorization> c = Make(96, 96);
  c->CreatePaneTargets(96, 96);
  const auto pane = [&](float blur) {
    model::CurveSet set = scenes::FourCurves();
    for (model::Curve& curve : set.curves) {
      for (auto* side : {&curve.left_colors, &curve.right_colors}) {
        for (model::ColorPoint& p : *side) {
          p.blur = blur;
          p.noiseColor = {0.1f, 0.1f, 0.1f, 0.0f};
          p.noiseAttribute = {0.5f, 0.3f, 0.2f, 0.1f};
        }
      }
    }
    c->RefreshCurves(set, 128, 128);
    c->RenderPaneDiffusion(set);
    // The colours; alpha holds the blur itself.
    std::vector<float> rgb = device().ReadBack(c->paneColor());
    for (size_t i = 3; i < rgb.size(); i += 4) rgb[i] = 0.0f;
    return rgb;
  };
  const std::vector<float> none = pane(0.0f);
  EXPECT_EQ(pane(1e-4f), none) << "passes that copy";
  EXPECT_NE(pane(0.5f), none) << "a blur";
}

// Without the noise amplifier, or without any noise colour, the pane leaves
// the noise pass out: its picture is the one the pass gives when the noise
// it adds is too faint to show, and real noise still changes it.
TEST_F(ColorizationTest, ThePaneWithoutNoiseIsTheNoisePassCopy) {
  std::unique_ptr<Colorization> c = Make(96, 96);
  c->CreatePaneTargets(96, 96);
  const auto pane = [&](float noiseColor, float amplifier) {
    model::CurveSet set = scenes::FourCurves();
    for (model::Curve& curve : set.curves) {
      for (auto* side : {&curve.left_colors, &curve.right_colors}) {
        for (model::ColorPoint& p : *side) {
          p.noiseColor = {noiseColor, noiseColor, noiseColor, 0.0f};
          p.noiseAttribute = {0.5f, 0.3f, 0.2f, 0.1f};
        }
      }
    }
    c->noiseAmplifier = amplifier;
    c->RefreshCurves(set, 128, 128);
    c->RenderPaneDiffusion(set);
    return device().ReadBack(c->paneColor());
  };
  const auto farthest = [](const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
  };
  struct Case {
    const char* name;
    float noiseColor, amplifier;       // left out
    float faintColor, faintAmplifier;  // drawn, too faint to show
  };
  const Case cases[] = {
      {"no amplifier", 0.2f, 0.0f, 0.2f, 1e-30f},
      {"no noise colour", 0.0f, 1.0f, 1e-30f, 1.0f},
  };
  for (const Case& k : cases) {
    const std::vector<float> out = pane(k.noiseColor, k.amplifier);
    EXPECT_LT(farthest(out, pane(k.faintColor, k.faintAmplifier)), 1e-20f) << k.name;
    EXPECT_GT(farthest(out, pane(0.2f, 1.0f)), 0.01f) << k.name << ": real noise";
  }
}

}  // namespace
