#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "attributes/blur_estimation.h"
#include "attributes/fit.h"
#include "gfx/gpu_fixture.h"
#include "model/curve_set_xml.h"
#include "render/colorization.h"
#include "render/scenes.h"
#include "test_support.h"

namespace {

using render::Colorization;
using testing_support::DiagCapture;

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr float kEdgeColumn = 48.0f;
constexpr scenes::Rgb kLeftColour = {0.2f, 0.3f, 0.7f};
constexpr scenes::Rgb kRightColour = {0.9f, 0.8f, 0.25f};

// A vertical colour step at kEdgeColumn blurred by a Gaussian whose sigma
// (pixels) may change with the row; stored as bytes, as a photo would be.
gfx::ImageRgbaF StepPhoto(const std::function<float(float row)>& sigmaPx) {
  std::vector<float> pixels(static_cast<std::size_t>(kWidth * kHeight * 4), 1.0f);
  for (int y = 0; y < kHeight; ++y) {
    const float sigma = sigmaPx(static_cast<float>(y) + 0.5f);
    for (int x = 0; x < kWidth; ++x) {
      // The share of the pixel's Gaussian-blurred footprint right of the edge.
      const float d = static_cast<float>(x) + 0.5f - kEdgeColumn;
      const float t = sigma > 0 ? 0.5f * std::erfc(-d / (std::sqrt(2.0f) * sigma)) : (d > 0 ? 1.0f : 0.0f);
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const float v = kLeftColour[ch] + t * (kRightColour[ch] - kLeftColour[ch]);
        pixels[static_cast<std::size_t>((y * kWidth + x) * 4) + ch] = std::round(v * 255.0f) / 255.0f;
      }
    }
  }
  return {kWidth, kHeight, pixels};
}

// One straight curve down the step from row -4 to row 68, `segments`
// segments, the left side with a colour point at each segment end, the right
// side with `rightPoints` spread evenly; grey until fitted.
model::CurveSet StepCurve(int segments, int rightPoints) {
  model::CurveSet set;
  int32_t id = 0;
  const std::vector<scenes::Rgb> left(static_cast<std::size_t>(segments) + 1, {0.5f, 0.5f, 0.5f});
  const std::vector<scenes::Rgb> right(static_cast<std::size_t>(rightPoints), {0.5f, 0.5f, 0.5f});
  std::vector<std::array<float, 2>> points;
  for (int i = 0; i <= 3 * segments; ++i) {
    points.push_back({kEdgeColumn, -4.0f + 72.0f * static_cast<float>(i) / static_cast<float>(3 * segments)});
  }
  set.curves.push_back(scenes::Curve(points, kWidth, kHeight, left, right, id));
  return set;
}

class BlurEstimationTest : public gpu_test::GpuTest {
 protected:
  std::unique_ptr<Colorization> Make(gfx::ImageRgbaF photo) {
    DiagCapture quiet;
    std::unique_ptr<Colorization> c = Colorization::Create(device(), std::move(photo));
    EXPECT_TRUE(c->ready()) << c->effectError() << quiet.Text();
    return c;
  }

  // The picture as the render command draws it without noise, at the
  // photo's size, against the photo in bytes.
  double RenderPsnr(Colorization& c, const model::CurveSet& set) {
    c.CreatePaneTargets(kWidth, kHeight);
    c.noiseAmplifier = 0.0f;
    c.geometryDirty = true;
    c.RenderPaneDiffusion(set);
    const std::vector<float> picture = device().ReadBack(c.paneColor());
    const auto byte = [](float v) { return std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    double squared = 0;
    for (std::size_t p = 0; p < picture.size() / 4; ++p) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const double d = static_cast<double>(byte(picture[p * 4 + ch]) - byte(c.imagePixels[p * 4 + ch]));
        squared += d * d;
      }
    }
    const double mse = squared / static_cast<double>(picture.size() / 4 * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  }

  // Fits the colours of a fresh set (with correction rounds), quietly.
  void FitColours(Colorization& c, model::CurveSet& set) {
    DiagCapture quiet;
    c.RefreshCurves(set, kWidth, kHeight);
    c.fitRefinements = 8;
    attributes::FitAttributes(c, set, attributes::AttributeKind::kColor);
  }
};

// The blur of a curve position (both sides hold the same one), by globalID.
std::map<int32_t, float> BlurByPosition(const model::CurveSet& set) {
  std::map<int32_t, float> blur;
  for (const model::ColorPoint& p : set.curves[0].left_colors) blur[p.globalID] = p.blur;
  return blur;
}

// A step blurred uniformly renders close to the photo once its blur is
// fitted, much closer than sharp; the blur is the one the photo has, and
// both sides of each position hold the same value, as the file keeps it.
TEST_F(BlurEstimationTest, UniformStepIsFittedToItsSigma) {
  struct Case {
    const char* name;
    float sigmaPx;
    double minPsnr;        // after the blur fit
    double minGain;        // over the sharp render
    float sigmaTolerance;  // of the mean blur of the positions, in pixels
  } cases[] = {{"sigma 3", 3.0f, 40.0, 5.0, 0.6f}, {"sharp", 0.0f, 40.0, 0.0, 0.3f}};
  for (const Case& k : cases) {
    std::unique_ptr<Colorization> c = Make(StepPhoto([&](float) { return k.sigmaPx; }));
    model::CurveSet set = StepCurve(3, 4);
    FitColours(*c, set);
    const double sharp = RenderPsnr(*c, set);
    c->viewScale = 1.5f;
    DiagCapture log;
    attributes::FitAttributes(*c, set, attributes::AttributeKind::kBlur);
    EXPECT_EQ(log.Count("(INFO) : "), 8) << k.name << log.Text();  // two blur fits, one colour refit
    EXPECT_NE(log.Text().find("needed for blur estimation"), std::string::npos) << k.name << log.Text();
    EXPECT_EQ(c->viewScale, 1.5f) << k.name;
    EXPECT_FALSE(c->idMode) << k.name;
    c->viewScale = 1.0f;
    const double blurred = RenderPsnr(*c, set);
    std::printf("%s: sharp %.2f dB, fitted blur %.2f dB\n", k.name, sharp, blurred);
    EXPECT_GE(blurred, k.minPsnr) << k.name;
    EXPECT_GE(blurred, sharp + k.minGain) << k.name;
    // The fit may trade a little contrast for blur between positions, so
    // the positions' blur is checked on average.
    float sum = 0.0f;
    const std::size_t positions = set.curves[0].left_colors.size();
    for (std::size_t i = 0; i < positions; ++i) {
      const model::ColorPoint& left = set.curves[0].left_colors[i];
      const model::ColorPoint& right = set.curves[0].right_colors[i];
      ASSERT_EQ(left.globalID, right.globalID);
      EXPECT_EQ(left.blur, right.blur) << k.name << " globalID " << left.globalID;
      sum += left.blur * attributes::kBlurSigmaPerUnit;
    }
    EXPECT_NEAR(sum / static_cast<float>(positions), k.sigmaPx, k.sigmaTolerance) << k.name;
  }
}

// A refining colour fit hands on the picture of the colours it leaves: the
// normal render a fresh draw gives, and none without correction rounds. A
// blur fit started from it fits the same blur as one that draws it.
TEST_F(BlurEstimationTest, BlurFitStartsFromTheColourFitsPicture) {
  std::unique_ptr<Colorization> c = Make(StepPhoto([](float) { return 3.0f; }));
  model::CurveSet set = StepCurve(3, 4);
  attributes::FitReport fit;
  {
    DiagCapture quiet;
    c->RefreshCurves(set, kWidth, kHeight);
    c->fitRefinements = 0;
    EXPECT_TRUE(attributes::FitAttributes(*c, set, attributes::AttributeKind::kColor).picture.empty());
    c->fitRefinements = 8;
    fit = attributes::FitAttributes(*c, set, attributes::AttributeKind::kColor);
  }
  ASSERT_EQ(fit.picture.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
  c->idMode = false;
  c->selectedColorID = -1;
  c->geometryDirty = true;
  c->RenderImageDiffusion(set);
  const std::vector<float> drawn = device().ReadBack(c->imageColor());
  for (std::size_t i = 0; i < drawn.size(); ++i) ASSERT_NEAR(fit.picture[i], drawn[i], 1e-6f) << "float " << i;

  model::CurveSet given = set, own = set;
  {
    DiagCapture quiet;
    attributes::FitBlur(*c, given, fit.picture);
    attributes::FitAttributes(*c, own, attributes::AttributeKind::kBlur);
  }
  const std::map<int32_t, float> fromPicture = BlurByPosition(given), drawnAgain = BlurByPosition(own);
  ASSERT_EQ(fromPicture.size(), drawnAgain.size());
  for (const auto& [globalID, value] : fromPicture) {
    EXPECT_NEAR(value, drawnAgain.at(globalID), 1e-6f) << "globalID " << globalID;
    EXPECT_GT(value, 0.0f) << "globalID " << globalID;
  }
}

// The blur fit whose first fit was solved apart, on another thread from
// the thinning's picture, gives the blur and the colours of the whole fit.
TEST_F(BlurEstimationTest, FirstFitSolvedApartGivesTheWholeFitsValues) {
  std::unique_ptr<Colorization> c = Make(StepPhoto([](float row) { return 1.0f + row / 32.0f; }));
  model::CurveSet set = StepCurve(3, 4);
  attributes::FitReport fit;
  {
    DiagCapture quiet;
    c->RefreshCurves(set, kWidth, kHeight);
    c->fitRefinements = 2;
    fit = attributes::FitAttributes(*c, set, attributes::AttributeKind::kColor);
  }
  ASSERT_FALSE(fit.picture.empty());
  model::CurveSet whole = set, apart = set;
  DiagCapture log;
  attributes::FitBlur(*c, whole, fit.picture);
  const size_t wholeLines = log.Count("(INFO) : ");
  const std::vector<float> identifiers = attributes::FitIdentifiers(*c, apart);
  attributes::FitSolution first;
  std::thread([&] {
    first = attributes::SolveFirstBlurFit(apart, c->curveCount, c->colorCount, identifiers, fit.picture, c->imagePixels,
                                          kWidth, kHeight, attributes::ImagePixelsPerCurvePixel(*c));
  }).join();
  attributes::FitBlurFrom(*c, apart, first, identifiers);
  EXPECT_EQ(log.Count("(INFO) : "), 2 * wholeLines) << "the same steps are logged";
  for (size_t i = 0; i < whole.curves[0].left_colors.size(); ++i) {
    const model::ColorPoint &a = apart.curves[0].left_colors[i], &w = whole.curves[0].left_colors[i];
    EXPECT_NEAR(a.blur, w.blur, 1e-6f) << "point " << i;
    EXPECT_GT(w.blur, 0.0f) << "point " << i;
    for (size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(a.color[ch], w.color[ch], 1e-6f) << "point " << i << " ch " << ch;
  }
}

// Sigma growing from 1 pixel at the top to 4 at the bottom gives blur values
// growing along the curve, which runs downwards. The right side has fewer
// colour points than the left; both keep their blur through a save and a
// read, as the file keeps one blur per position.
TEST_F(BlurEstimationTest, BlurFollowsASigmaThatChangesAlongTheEdge) {
  std::unique_ptr<Colorization> c =
      Make(StepPhoto([](float row) { return 1.0f + 3.0f * std::clamp(row / kHeight, 0.0f, 1.0f); }));
  model::CurveSet set = StepCurve(6, 4);
  FitColours(*c, set);
  {
    DiagCapture quiet;
    attributes::FitAttributes(*c, set, attributes::AttributeKind::kBlur);
  }
  const std::map<int32_t, float> blur = BlurByPosition(set);
  std::vector<float> sigmas;
  std::string values;
  for (const auto& [globalID, value] : blur) {
    sigmas.push_back(value * attributes::kBlurSigmaPerUnit);
    values += " " + std::to_string(sigmas.back());
  }
  ASSERT_EQ(sigmas.size(), 7u) << values;
  // Neighbouring positions may trade contrast for blur, so the rise is
  // checked over thirds of the curve: the top, the middle and the bottom.
  const float top = (sigmas[0] + sigmas[1]) / 2, middle = (sigmas[2] + sigmas[3] + sigmas[4]) / 3,
              bottom = (sigmas[5] + sigmas[6]) / 2;
  EXPECT_LT(top, middle) << values;
  EXPECT_LT(middle, bottom) << values;
  EXPECT_NEAR(top, 1.2f, 0.6f) << values;
  EXPECT_NEAR(bottom, 3.8f, 0.6f) << values;
  const double fitted = RenderPsnr(*c, set);
  EXPECT_GE(fitted, 38.0) << values;

  const core::Result<model::CurveFile> reread =
      model::ParseCurveSetXML(model::FormatCurveSetXML(set, kWidth, kHeight, 1), "fitted");
  ASSERT_TRUE(reread.ok()) << reread.error();
  // Every colour point of both sides reads back the blur it was given (the
  // file stores 1/256 steps), so the re-read set draws the fitted blur.
  const model::Curve& written = set.curves[0];
  const model::Curve& read = reread->set.curves[0];
  ASSERT_EQ(read.nb_left_colors(), written.nb_left_colors());
  ASSERT_EQ(read.nb_right_colors(), written.nb_right_colors());
  for (int side = 0; side < 2; ++side) {
    const auto& w = side == 0 ? written.left_colors : written.right_colors;
    const auto& r = side == 0 ? read.left_colors : read.right_colors;
    for (std::size_t i = 0; i < w.size(); ++i) {
      EXPECT_NEAR(r[i].blur, w[i].blur, 1.0f / 256) << (side == 0 ? "left" : "right") << " globalID " << w[i].globalID;
    }
  }
}

}  // namespace
