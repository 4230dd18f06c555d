/*
 * Runs the extraction code on a real GPU device against small generated PNGs and checks its state,
 * log lines, traced curves and drawn pixels. A test writes an image into the fixture's temporary
 * directory, builds an Extraction from it, sets public fields or sends control events, and then
 * runs the analysis, which has to come before tracing or edge drawing can show anything. Curves
 * collect in a CurveSet that the test owns, while a DiagCapture in scope gathers the log lines for
 * counting. The view tests go one step further: they draw the left pane into a texture and compare
 * pixels read back with the picture's own colour function.
 */
#include "extraction/extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "extraction/edge_analysis.h"
#include "gfx/gpu_fixture.h"
#include "gfx/image_file.h"
#include "test_support.h"

namespace {

using extraction::Extraction;

struct Rgb {
  std::uint8_t r, g, b;
};

// Writes a W x H PNG whose pixel (x, y) is colour(x, y); returns its path.
template <typename Colour>
std::string WriteImage(const testing_support::TempDir& dir, const std::string& name, int width, int height,
                       Colour colour) {
  // The cast comes first, so the multiplication by height is done in size_t and not in int.
  std::vector<std::uint8_t> rgba(4 * static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      std::uint8_t* p = rgba.data() + 4 * (static_cast<size_t>(y) * width + x);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 255;
    }
  }
  const std::string path = dir.File(name);
  // EXPECT and not ASSERT, because gtest's ASSERT macros need a void function. If saving fails,
  // the test is marked as failed but still gets the path back.
  EXPECT_TRUE(gfx::SavePng(path, width, height, 4, rgba).ok());
  return path;
}

// The disc's centre is at 64, so a radius of 40 leaves 24 pixels of background on each side and
// the rim stays clear of the image border.
constexpr int kDiscSide = 128;
constexpr double kDiscRadius = 40.0;

Rgb Disc(int x, int y) {
  // Distances are taken from pixel centres, which makes the disc symmetric about 64: columns 63
  // and 64 give dx = -0.5 and 0.5. In row 63, column 103 has 39.5² + 0.5² = 1560.5 < 1600 and is
  // inside; column 104 has 40.5² + 0.5² = 1640.5 and is outside.
  const double dx = x + 0.5 - kDiscSide / 2.0;
  const double dy = y + 0.5 - kDiscSide / 2.0;
  return dx * dx + dy * dy < kDiscRadius * kDiscRadius ? Rgb{220, 180, 60} : Rgb{40, 50, 90};
}

class ExtractionTest : public gpu_test::GpuTest {
 protected:
  std::unique_ptr<Extraction> Make(const std::string& path, int windowWidth = 256, int windowHeight = 128) {
    // The capture ends when Make returns, so the lines written during construction do not count in
    // a DiagCapture that a test opens afterwards. Tests that check those lines call
    // Extraction::Create directly.
    testing_support::DiagCapture quiet;
    return Extraction::Create(device(), path, windowWidth, windowHeight);
  }

  // gtest builds a new fixture object for each test, so names such as a.png can repeat between
  // tests without one test reading another's image.
  testing_support::TempDir dir_;
};

TEST_F(ExtractionTest, UnreadableImageGivesAnErrorLineAndAnObjectThatDoesNothing) {
  const std::string png = WriteImage(dir_, "good.png", 8, 8, [](int, int) { return Rgb{1, 2, 3}; });
  // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk. Forty bytes therefore keep a
  // complete header with a believable size, and the cut falls 7 bytes into the next chunk.
  const std::string truncated = testing_support::ReadFile(png).substr(0, 40);
  testing_support::WriteFile(dir_.File("truncated.png"), truncated);
  testing_support::WriteFile(dir_.File("text.png"), "this is not an image\n");
  testing_support::WriteFile(dir_.File("empty.png"), "");
  // This file is a valid PNG that is one pixel wider than the limit; a height of 1 keeps it small.
  // It covers rejection by size, where the other names cover missing or undecodable files.
  WriteImage(dir_, "too-wide.png", gfx::kMaxImageSide + 1, 1, [](int, int) { return Rgb{1, 2, 3}; });
  const char* names[] = {"missing.png", "truncated.png", "text.png", "empty.png", "too-wide.png"};
  for (const char* name : names) {
    testing_support::DiagCapture diag;
    std::unique_ptr<Extraction> extraction = Extraction::Create(device(), dir_.File(name), 256, 128);
    EXPECT_FALSE(extraction->ready()) << name;
    ASSERT_EQ(diag.Count("(ERROR) : "), 1) << name << ": " << diag.Text();
    EXPECT_NE(diag.Text().find(name), std::string::npos) << "the line names the file: " << diag.Text();

    // The public calls must cope with an object that is not ready. The two-point stroke matters
    // here: on a ready Extraction such a stroke does add a curve, so an empty set shows that the
    // call was refused.
    model::CurveSet set;
    extraction->AnalyseEgdes();
    extraction->TraceFullEgdes(set);
    extraction->TraceEdgeAt(0.5f, 0.5f, set);
    extraction->FitStroke({{1, 1}, {2, 2}}, set);
    extraction->DrawExtractionView();
    EXPECT_TRUE(set.curves.empty()) << name;
  }
}

TEST_F(ExtractionTest, MissingEffectLeavesTheCompilerTextAndNothingReady) {
  const std::string png = WriteImage(dir_, "a.png", 8, 8, [](int, int) { return Rgb{1, 2, 3}; });
  testing_support::DiagCapture diag;
  // The image is readable, so the effect path is the only cause of failure. The error must reach
  // both effectError() and the log, the latter exactly once.
  std::unique_ptr<Extraction> extraction = Extraction::Create(device(), png, 256, 128, "effects/NoSuchEffect.fx");
  EXPECT_FALSE(extraction->ready());
  EXPECT_NE(extraction->effectError().find("NoSuchEffect.fx"), std::string::npos) << extraction->effectError();
  EXPECT_EQ(diag.Count("(ERROR) : "), 1);
  EXPECT_TRUE(extraction->workBuffer.empty()) << "construction stops before the work buffer";
  model::CurveSet set;
  extraction->FitStroke({{1, 1}}, set);
  EXPECT_TRUE(set.curves.empty());
}

TEST_F(ExtractionTest, ConstructionSetsTheDefaultsAndBuildsTheStack) {
  const std::string png = WriteImage(dir_, "a.png", 40, 30, [](int x, int) {
    return x < 20 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
  });
  // Create is called directly, with the capture already open, because the line about the
  // derivative stack is written during construction.
  testing_support::DiagCapture diag;
  std::unique_ptr<Extraction> e = Extraction::Create(device(), png, 300, 200);
  ASSERT_TRUE(e->ready());
  EXPECT_EQ(diag.Count("(INFO) : Extraction::ComputeEdgeMaps() - Computing derivative stack\n"), 1);
  EXPECT_EQ(e->imagePath, png);
  EXPECT_EQ(e->imageWidth, 40);
  EXPECT_EQ(e->imageHeight, 30);
  EXPECT_EQ(e->windowWidth, 300);
  EXPECT_EQ(e->windowHeight, 200);
  // Exact float comparison works here because the expected value is the same float literal, with
  // no arithmetic in between.
  EXPECT_EQ(e->cannyLow, 0.57f);
  EXPECT_EQ(e->cannyHigh, 0.99f);
  EXPECT_EQ(e->viewScale, 1.0f);
  EXPECT_EQ(e->viewPan[0], 0.0f);
  EXPECT_EQ(e->viewPan[1], 0.0f);
  EXPECT_EQ(e->threshold, 0.0f);
  EXPECT_TRUE(e->showEdges);
  EXPECT_EQ(e->stackImage, 0);
  EXPECT_FALSE(e->showMagnitude);
  EXPECT_TRUE(e->magLife);
  EXPECT_EQ(e->despeckle, 15);
  EXPECT_EQ(e->curveAccuracy, 1.6f);
  EXPECT_FALSE(e->useStackResult);
  EXPECT_FALSE(e->showGray);
  EXPECT_EQ(e->derivativeMode, extraction::kDerivativeStack);
  // The level counts expected in these tests go with the shorter side of the image: 30 gives 4, 48
  // gives 5, and a height of 1 gives 0.
  EXPECT_EQ(e->levelCount(), 4);
  EXPECT_EQ(e->stack.size(), 4u);
  // Four floats for each of the 40 x 30 = 1200 pixels, 4800 in total, sized by the image and not
  // by the 300 x 200 window.
  EXPECT_EQ(e->workBuffer.size(), 4u * 40 * 30);
  EXPECT_TRUE(e->imageView().valid());
  EXPECT_FALSE(e->edgeResultView().valid()) << "no analysis yet";
  EXPECT_FALSE(e->levelEdgeView(0).valid());
}

TEST_F(ExtractionTest, TheFirstStackCanBeTheTextureStack) {
  const std::string png = WriteImage(dir_, "a.png", 16, 16, [](int x, int) {
    return x < 8 ? Rgb{0, 0, 0} : Rgb{200, 200, 200};
  });
  testing_support::DiagCapture diag;
  std::unique_ptr<Extraction> e =
      Extraction::Create(device(), png, 64, 32, extraction::kExtractEffectPath, extraction::kTextureDerivativeStack);
  ASSERT_TRUE(e->ready());
  EXPECT_EQ(e->derivativeMode, extraction::kTextureDerivativeStack);
  // The whole list is compared, not just one line, so a construction that first built the default
  // stack and then the texture stack would fail.
  EXPECT_EQ(
      diag.lines(),
      (std::vector<std::string>{"(INFO) : Extraction::ComputeEdgeMaps() - Computing texture derivative stack\n"}));
}

TEST_F(ExtractionTest, ImagesWithoutLevelsWork) {
  // The sizes are 1 x 1 and 2 x 1. The wider one also turns on the stack result, so both ways of
  // tracing meet an image with no levels.
  for (const int width : {1, 2}) {
    const std::string png = WriteImage(dir_, "tiny.png", width, 1, [](int, int) { return Rgb{9, 9, 9}; });
    std::unique_ptr<Extraction> e = Make(png);
    ASSERT_TRUE(e->ready()) << width;
    EXPECT_EQ(e->levelCount(), 0);
    model::CurveSet set;
    testing_support::DiagCapture diag;
    e->useStackResult = width == 2;
    e->AnalyseEgdes();
    e->TraceFullEgdes(set);
    e->TraceEdgeAt(0.5f, 0.5f, set);
    EXPECT_TRUE(set.curves.empty());
    // The analysis and the two trace calls together must write this summary exactly once, even
    // though there is nothing to trace.
    EXPECT_EQ(diag.Count("(INFO) : 0 curves with 0 control points traced.\n"), 1) << diag.Text();
  }
}

TEST_F(ExtractionTest, SlidersStoreTheirConversionsAndWriteTheirLabels) {
  const std::string png = WriteImage(dir_, "a.png", 64, 48, [](int, int) { return Rgb{9, 9, 9}; });
  std::unique_ptr<Extraction> e = Make(png);
  ASSERT_TRUE(e->ready());
  // The slider case for a stack image past the end depends on this count: with 5 levels the last
  // index is 4, so an event value of 20 must be stored and shown as 4.
  ASSERT_EQ(e->levelCount(), 5);
  model::CurveSet set;
  struct Case {
    const char* name;
    int id;
    int value;
    float cannyHighBefore;  // set before the event
    int labelID;
    std::string label;
    std::function<bool(const Extraction&)> check;
  };
  // Each row's check reads the stored field, and its label shows the value after limiting. Canny
  // low 800 means 0.8, which is held at the high threshold of 0.6. Canny high 300 means 0.3, which
  // is below the low threshold of 0.57 and pulls that one down with it. Accuracy 155 is divided by
  // 100 to give 1.55.
  const Case cases[] = {
      {"threshold", 4, 37, 0.99f, 5, "Threshold: 0.37",
       [](const Extraction& x) { return x.threshold == static_cast<float>(37 * static_cast<double>(0.01f)); }},
      {"stack image within the levels", 7, 2, 0.99f, 8, "Stack image: 2",
       [](const Extraction& x) { return x.stackImage == 2; }},
      {"stack image past the last level", 7, 20, 0.99f, 8, "Stack image: 4",
       [](const Extraction& x) { return x.stackImage == 4; }},
      {"canny low above canny high", 13, 800, 0.6f, 14, "Canny low: 0.60",
       [](const Extraction& x) { return x.cannyLow == 0.6f; }},
      {"canny high below canny low", 15, 300, 0.99f, 16, "Canny high: 0.30",
       [](const Extraction& x) {
         // The product is formed in double from the float constant and only then narrowed. Exact
         // equality needs the same order of conversions; 0.3f written directly could differ in the
         // last bit.
         return x.cannyHigh == static_cast<float>(300 * static_cast<double>(0.001f)) && x.cannyLow == x.cannyHigh;
       }},
      {"despeckle", 21, 7, 0.99f, 22, "Despeckle: 7", [](const Extraction& x) { return x.despeckle == 7; }},
      {"curve accuracy 0", 23, 0, 0.99f, 24, "Curve accuracy: 0.00",
       [](const Extraction& x) { return x.curveAccuracy == 0.0f; }},
      {"curve accuracy 2000", 23, 2000, 0.99f, 24, "Curve accuracy: 20.00",
       [](const Extraction& x) { return x.curveAccuracy == 20.0f; }},
      {"curve accuracy 155", 23, 155, 0.99f, 24, "Curve accuracy: 1.55",
       [](const Extraction& x) { return x.curveAccuracy == 1.55f; }},
  };
  for (const Case& c : cases) {
    // Both thresholds are reset before each event because the Canny cases change them. The canny
    // high case needs a low threshold above 0.3 to have something to pull down.
    e->cannyHigh = c.cannyHighBefore;
    e->cannyLow = 0.57f;
    const extraction::ControlResult result = e->HandleControl(c.id, c.value, set, {});
    EXPECT_TRUE(result.handled) << c.name;
    const std::optional<extraction::ControlLabel>& label = result.label;
    // The optional is dereferenced below, so a missing label has to stop the test here.
    ASSERT_TRUE(label.has_value()) << c.name;
    EXPECT_EQ(label->controlID, c.labelID) << c.name;
    EXPECT_EQ(label->text, c.label) << c.name;
    EXPECT_TRUE(c.check(*e)) << c.name;
  }
  // ID 5 is the label next to the threshold slider, so this also checks that a label's own ID is
  // not taken for a control.
  for (int other : {0, 5, 17, 25, 30, 99}) {
    EXPECT_FALSE(e->HandleControl(other, 1, set, {}).handled) << "ID " << other << " is no extraction control";
  }
}

TEST_F(ExtractionTest, ButtonsToggleTheirSwitches) {
  const std::string png = WriteImage(dir_, "a.png", 16, 16, [](int, int) { return Rgb{9, 9, 9}; });
  std::unique_ptr<Extraction> e = Make(png);
  ASSERT_TRUE(e->ready());
  model::CurveSet set;
  struct Case {
    const char* name;
    int id;
    // A pointer to member lets one loop read whichever switch the row names.
    bool Extraction::*field;
  };
  const Case cases[] = {{"show edges", 6, &Extraction::showEdges},
                        {"stack result", 12, &Extraction::useStackResult},
                        {"show magnitude", 18, &Extraction::showMagnitude},
                        {"show gray", 19, &Extraction::showGray},
                        {"mag life", 20, &Extraction::magLife}};
  for (const Case& c : cases) {
    const bool before = (*e).*c.field;
    const extraction::ControlResult result = e->HandleControl(c.id, 0, set, {});
    EXPECT_TRUE(result.handled) << c.name;
    EXPECT_FALSE(result.label.has_value()) << c.name;
    EXPECT_EQ((*e).*c.field, !before) << c.name;
    // The second press checks the way back as well. As showEdges and magLife start on and the
    // other three start off, both directions are covered from both starting states.
    e->HandleControl(c.id, 0, set, {});
    EXPECT_EQ((*e).*c.field, before) << c.name;
  }
}

TEST_F(ExtractionTest, DerivativeModeButtonSwitchesAndRebuildsTheStack) {
  const std::string png = WriteImage(dir_, "a.png", 16, 16, [](int x, int) {
    return x < 8 ? Rgb{0, 0, 0} : Rgb{200, 200, 200};
  });
  std::unique_ptr<Extraction> e = Make(png);
  ASSERT_TRUE(e->ready());
  model::CurveSet set;
  // Opened after Make, so the line for the first stack is not in the list and the two button
  // presses account for exactly two lines.
  testing_support::DiagCapture diag;
  e->HandleControl(11, 0, set, {});
  EXPECT_EQ(e->derivativeMode, extraction::kTextureDerivativeStack);
  e->HandleControl(11, 0, set, {});
  EXPECT_EQ(e->derivativeMode, extraction::kDerivativeStack);
  EXPECT_EQ(diag.lines(),
            (std::vector<std::string>{"(INFO) : Extraction::ComputeEdgeMaps() - Computing texture derivative stack\n",
                                      "(INFO) : Extraction::ComputeEdgeMaps() - Computing derivative stack\n"}));
  // The field is written directly to reach a value that is neither of the two modes; the list must
  // still hold just the two earlier lines.
  e->derivativeMode = 7;
  e->ComputeEdgeMaps();
  EXPECT_EQ(diag.lines().size(), 2u) << "another mode writes nothing";
}

// Points along a curve at every step of every segment, in pixels.
core::PointList CurvePixels(const model::Curve& curve, int width, int height) {
  core::PointList points;
  model::ForEachCurveStep(curve, [&](int32_t segment, float t) {
    const model::ControlPoint p = model::CurvePoint(curve, segment, t);
    // Curve coordinates run from -1 to 1 across the image. With a width of 128, x = -1 becomes 0,
    // x = 0 becomes 64 and x = 1 becomes 128.
    points.push_back({(p.x + 1.0) / 2.0 * width, (p.y + 1.0) / 2.0 * height});
  });
  // The end point is added explicitly so that points.back() is exactly the curve's last control
  // point, which the closedness check relies on. The curve must have at least one control point.
  const model::ControlPoint& last = curve.control_points.back();
  points.push_back({(last.x + 1.0) / 2.0 * width, (last.y + 1.0) / 2.0 * height});
  return points;
}

// Checks that points lie on the disc's edge and go all around it.
void ExpectAroundTheDisc(const core::PointList& points, const std::string& what) {
  std::vector<double> angles;
  for (const core::PointD& p : points) {
    // Pixel (x, y) covers x .. x + 1: its centre is half a pixel further.
    const double dx = p.x + 0.5 - kDiscSide / 2.0;
    const double dy = p.y + 0.5 - kDiscSide / 2.0;
    // The tolerance accepts distances from 38 to 42 pixels, which allows for the width of a
    // detected edge and for the curve fit.
    EXPECT_NEAR(std::hypot(dx, dy), kDiscRadius, 2.0) << what << " at (" << p.x << ", " << p.y << ")";
    angles.push_back(std::atan2(dy, dx));
  }
  // Guards front() and back() below. In a helper, ASSERT returns only from the helper, so the
  // calling test goes on.
  ASSERT_FALSE(angles.empty()) << what;
  std::sort(angles.begin(), angles.end());
  // atan2 jumps from pi to -pi, so the gap across that seam is computed apart from the others.
  // Angles of -3.1 and 3.1 give -3.1 + 6.283 - 3.1, about 0.083, and not 6.2.
  double widestGap = angles.front() + 2 * std::numbers::pi - angles.back();
  for (size_t i = 1; i < angles.size(); ++i) widestGap = std::max(widestGap, angles[i] - angles[i - 1]);
  // pi / 12 is 15 degrees, an arc of about 10.5 pixels at radius 40. A larger hole in the rim
  // fails, even when each point lies on the circle.
  EXPECT_LT(widestGap, std::numbers::pi / 12) << what << ": the curves go all around";
}

TEST_F(ExtractionTest, VectorizingADiscGivesAClosedCurveOnItsEdge) {
  const std::string png = WriteImage(dir_, "disc.png", kDiscSide, kDiscSide, Disc);
  for (const bool stackResult : {false, true}) {
    std::unique_ptr<Extraction> e = Make(png);
    ASSERT_TRUE(e->ready());
    e->useStackResult = stackResult;
    model::CurveSet set;
    int refreshedWidth = 0;
    {
      testing_support::DiagCapture quiet;
      e->AnalyseEgdes();
      // The button's handler traces into the set and then calls the refresh function with the
      // image's size. The test expects 128, which cannot be confused with the 256-pixel window
      // width.
      e->OnTraceButton(set, [&](const model::CurveSet&, int w, int) { refreshedWidth = w; });
    }
    const std::string mode = stackResult ? "stack result" : "level 0";
    EXPECT_EQ(refreshedWidth, kDiscSide) << mode;
    ASSERT_FALSE(set.curves.empty()) << mode;
    core::PointList all;
    for (const model::Curve& curve : set.curves) {
      const core::PointList points = CurvePixels(curve, kDiscSide, kDiscSide);
      all.insert(all.end(), points.begin(), points.end());
    }
    ExpectAroundTheDisc(all, mode);
    if (!stackResult) {
      // On one level the rim is one chain whose two ends nearly meet.
      ASSERT_EQ(set.curves.size(), 1u) << mode;
      const core::PointList points = CurvePixels(set.curves[0], kDiscSide, kDiscSide);
      ExpectAroundTheDisc(points, mode + ", one curve");
      // The first and last points may lie up to 4 pixels apart, since the chain is an open curve
      // that almost meets itself.
      EXPECT_LT(std::hypot(points.front().x - points.back().x, points.front().y - points.back().y), 4.0)
          << mode << ": closed-ish";
    }
    // Grey curves numbered from 0 in chain order.
    EXPECT_EQ(set.curves[0].left_colors[0].colorID, 0);
    // One curve takes up colour IDs 0 to 3, so a following curve starts at 4, as the stroke in the
    // TraceEdgeAt test shows.
    EXPECT_EQ(set.curves[0].right_colors[1].colorID, 3);
    EXPECT_EQ(set.curves[0].left_colors[0].color[1], 0.5f);

    model::CurveSet again;
    testing_support::DiagCapture quiet;
    // A second trace without a new analysis. The stack result can be traced once and then yields
    // nothing, whereas a single level yields its curves again.
    e->TraceFullEgdes(again);
    EXPECT_EQ(again.curves.empty(), stackResult) << mode << ": only the level is traced again";
  }
}

// A lean stack drops each level's inputs as soon as Canny has run on it, yet
// the analysis and the tracing come out bit for bit as on the full stack.
TEST_F(ExtractionTest, ALeanStackTracesTheSameCurvesAsTheFullOne) {
  // Red blocks of 9 x 13 pixels, placed diagonally, add many more edges and corners than the plain
  // disc has, so the comparison covers more than one simple chain.
  const std::string png = WriteImage(dir_, "disc.png", kDiscSide, kDiscSide, [](int x, int y) {
    return (x / 9 + y / 13) % 5 == 0 ? Rgb{200, 40, 40} : Disc(x, y);
  });
  const struct {
    const char* name;
    int32_t mode;
    int32_t stackImage;
    bool useStackResult;
  } cases[] = {{"level 0", extraction::kDerivativeStack, 0, false},
               {"level 2", extraction::kDerivativeStack, 2, false},
               {"stack result", extraction::kDerivativeStack, 3, true},
               {"texture level 1", extraction::kTextureDerivativeStack, 1, false}};
  for (const auto& c : cases) {
    // The Extraction is destroyed when the lambda returns, so the levels and the work buffer are
    // copied out through the reference parameters. Since the lambda returns a CurveSet, its checks
    // use EXPECT.
    const auto run = [&](bool lean, std::vector<extraction::StackLevel>& levels, std::vector<float>& work) {
      testing_support::DiagCapture quiet;
      core::Result<gfx::ImageRgba8> image = gfx::LoadImageRgba8(png);
      EXPECT_TRUE(image.ok());
      std::optional<extraction::LeanStack> leanStack;
      // The lean stack gets its Canny thresholds at construction, and they must equal the defaults
      // 0.57 and 0.99 that the full run uses. The second value is the level whose response is
      // kept; with the stack result it is 0, even though that row's stackImage is 3.
      if (lean) leanStack = extraction::LeanStack{{0.57f, 0.99f}, c.useStackResult ? 0 : c.stackImage};
      std::unique_ptr<Extraction> e = Extraction::Create(device(), std::move(image.value()), png,
                                                         extraction::kExtractEffectPath, c.mode, leanStack);
      EXPECT_TRUE(e->ready());
      // The second difference between the two runs, after the lean stack itself; the results must
      // not depend on it.
      e->hasPane = !lean;
      e->stackImage = c.stackImage;
      e->useStackResult = c.useStackResult;
      e->AnalyseEgdes();
      model::CurveSet set;
      e->TraceFullEgdes(set);
      levels = e->stack;
      work = e->workBuffer;
      return set;
    };
    std::vector<extraction::StackLevel> fullLevels, leanLevels;
    std::vector<float> fullWork, leanWork;
    const model::CurveSet full = run(false, fullLevels, fullWork);
    const model::CurveSet lean = run(true, leanLevels, leanWork);
    // Two empty sets would compare equal, so the full run must produce curves before the
    // comparison means anything.
    ASSERT_FALSE(full.curves.empty()) << c.name;
    ASSERT_EQ(lean.curves.size(), full.curves.size()) << c.name;
    for (size_t k = 0; k < full.curves.size(); ++k) {
      const auto& a = full.curves[k].control_points;
      const auto& b = lean.curves[k].control_points;
      ASSERT_EQ(a.size(), b.size()) << c.name << ", curve " << k;
      for (size_t i = 0; i < a.size(); ++i) {
        // Plain equality with no tolerance: dropping data early may not change a single
        // coordinate.
        EXPECT_TRUE(a[i].x == b[i].x && a[i].y == b[i].y) << c.name << ", curve " << k << ", point " << i;
      }
    }
    // Comparing inside EXPECT_TRUE keeps gtest from printing the contents of these large buffers
    // on a failure.
    EXPECT_TRUE(leanWork == fullWork) << c.name;
    ASSERT_EQ(leanLevels.size(), fullLevels.size()) << c.name;
    const size_t traced = c.useStackResult ? 0 : static_cast<size_t>(c.stackImage);
    for (size_t l = 0; l < leanLevels.size(); ++l) {
      const std::string where = std::string(c.name) + ", level " + std::to_string(l);
      EXPECT_TRUE(leanLevels[l].edgeLevel == fullLevels[l].edgeLevel) << where;
      EXPECT_TRUE(leanLevels[l].derivativeLevel.empty() && leanLevels[l].magnitudeLevel.empty()) << where;
      // Just one level keeps its response, the one tracing reads. The edges stay on each level,
      // while derivatives and magnitudes must be gone everywhere.
      EXPECT_EQ(leanLevels[l].responseLevel.empty(), l != traced) << where;
      if (l == traced) {
        EXPECT_TRUE(leanLevels[l].responseLevel == fullLevels[l].responseLevel) << where;
      }
    }
  }
}

TEST_F(ExtractionTest, TraceEdgeAtAddsTheChainUnderThePointerOnce) {
  const std::string png = WriteImage(dir_, "disc.png", kDiscSide, kDiscSide, Disc);
  std::unique_ptr<Extraction> e = Make(png);
  ASSERT_TRUE(e->ready());
  testing_support::DiagCapture quiet;
  e->AnalyseEgdes();
  model::CurveSet set;
  e->TraceEdgeAt(0.5f, 0.5f, set);
  EXPECT_TRUE(set.curves.empty()) << "the centre is far from every edge";
  // (64 + 40) / 128 = 0.8125, the normalised position of the disc's right rim in the middle row.
  const float u = static_cast<float>((kDiscSide / 2.0 + kDiscRadius) / kDiscSide);
  // Repeated calls stand for frames with the button held down. The chain must be added once, not
  // once per frame.
  for (int frame = 0; frame < 5; ++frame) e->TraceEdgeAt(u, 0.5f, set);
  ASSERT_EQ(set.curves.size(), 1u) << "holding the button adds one curve";
  EXPECT_GT(set.curves[0].nb_control_points(), 4);
  EXPECT_EQ(set.curves[0].left_colors[0].colorID, 0);

  e->FitStroke({{10, 10}, {20, 10}}, set);
  ASSERT_EQ(set.curves.size(), 2u);
  const model::Curve& stroke = set.curves[1];
  EXPECT_EQ(stroke.nb_control_points(), 4);
  // Numbering continues from the curve already in the set: IDs 0 to 3 are taken, so the stroke
  // uses 4 to 7.
  EXPECT_EQ(stroke.left_colors[0].colorID, 4);
  EXPECT_EQ(stroke.right_colors[1].colorID, 7);
  EXPECT_EQ(stroke.left_colors[1].globalID, 10);
  // Pixel 10 maps to 2 * 10 / 128 - 1 = -0.84375, the inverse of the conversion in CurvePixels.
  EXPECT_FLOAT_EQ(stroke.control_points[0].x, 2.0f * 10 / kDiscSide - 1);
}

// The left pane of a two-colour image with a vertical step at column 32 and
// a green strip in the top rows of its left half.
class ExtractionViewTest : public ExtractionTest {
 protected:
  // The pane and the picture have the same side, so at view scale 1 pane pixel (x, y) shows image
  // pixel (x, y) and the tests can compare them directly.
  static constexpr int kSide = 64;
  static Rgb Picture(int x, int y) {
    if (x < kSide / 2) return y < 8 ? Rgb{25, 230, 25} : Rgb{50, 100, 200};
    return Rgb{230, 150, 75};
  }
  static std::array<float, 4> Expected(Rgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

  std::vector<float> Draw(Extraction& e) {
    // The target holds only the left pane. The Extraction must have been made with a window of 2 *
    // kSide by kSide, otherwise the viewport check below fails.
    const gfx::Texture target = Target(kSide, kSide);
    DrawInto(target);
    e.DrawExtractionView();
    EXPECT_EQ(device().viewport(), (gfx::Viewport{0, 0, 2 * kSide, kSide, 0.0f, 1.0f})) << "restored";
    return device().ReadBack(target);
  }
};

TEST_F(ExtractionViewTest, EdgesShowInTheEdgeColourOverThePhotoWhereTheSwitchIsOn) {
  const std::string png = WriteImage(dir_, "step.png", kSide, kSide, Picture);
  std::unique_ptr<Extraction> e = Make(png, 2 * kSide, kSide);
  ASSERT_TRUE(e->ready());
  {
    testing_support::DiagCapture quiet;
    e->AnalyseEgdes();
  }
  // An edge pixel of level 0 in the middle row.
  int edgeX = -1;
  // Row 40 is well below the green strip, so the only edge it crosses is the vertical step.
  constexpr int kRow = 40;
  // Reads the first of four floats per pixel and keeps the rightmost hit. With no edge at all,
  // edgeX stays -1 and the next check stops the test before it is used as a coordinate.
  for (int x = 0; x < kSide; ++x) {
    if (e->stack[0].edgeLevel[4 * (static_cast<size_t>(kRow) * kSide + x)] > 0) edgeX = x;
  }
  ASSERT_GE(edgeX, kSide / 2 - 2);
  ASSERT_LE(edgeX, kSide / 2 + 1);

  struct Case {
    const char* name;
    bool showEdges;
    bool showGray;
    bool magLife;
  };
  const Case cases[] = {{"edges on", true, false, true},
                        {"edges on, plain red", true, false, false},
                        {"edges off", false, false, true},
                        {"grey picture", true, true, true}};
  for (const Case& c : cases) {
    // The switches are changed between draws without a new analysis, so they have to take effect
    // at drawing time.
    e->showEdges = c.showEdges;
    e->showGray = c.showGray;
    e->magLife = c.magLife;
    const std::vector<float> pixels = Draw(*e);
    const std::array<float, 4> edge = gpu_test::Pixel(pixels, kSide, edgeX, kRow);
    const std::array<float, 4> photo = Expected(Picture(edgeX, kRow));
    const std::array<float, 4> far = gpu_test::Pixel(pixels, kSide, 8, kRow);
    // This pixel is in the green strip. If the picture were drawn upside down, row 61 would appear
    // here and the colour would be blue.
    const std::array<float, 4> top = gpu_test::Pixel(pixels, kSide, 5, 2);
    const std::string note = gpu_test::SaveActual("extraction-view", kSide, kSide, pixels);
    if (c.showEdges) {
      // No colour of the picture passes both limits: its strongest red is 230/255, about 0.90, and
      // its weakest blue is 25/255, about 0.10.
      EXPECT_GT(edge[0], 0.95f) << c.name << note;
      EXPECT_LT(edge[2], 0.05f) << c.name << note;
      if (!c.magLife) {
        EXPECT_LT(edge[1], 0.05f) << c.name << note;
      }
    } else {
      EXPECT_TRUE(gpu_test::Near(edge, photo, 2.0f / 255)) << c.name << note;
    }
    if (c.showGray) {
      EXPECT_NEAR(far[0], far[1], 1e-3) << c.name << note;
      EXPECT_NEAR(far[1], far[2], 1e-3) << c.name << note;
    } else {
      EXPECT_TRUE(gpu_test::Near(far, Expected(Picture(8, kRow)), 2.0f / 255)) << c.name << note;
      EXPECT_TRUE(gpu_test::Near(top, Expected(Picture(5, 2)), 2.0f / 255)) << c.name << ": row 0 at the top" << note;
    }
  }
}

TEST_F(ExtractionViewTest, MagnitudeAndStackResultSwitchTheShownViews) {
  const std::string png = WriteImage(dir_, "step.png", kSide, kSide, Picture);
  std::unique_ptr<Extraction> e = Make(png, 2 * kSide, kSide);
  ASSERT_TRUE(e->ready());
  testing_support::DiagCapture quiet;
  e->showEdges = false;
  e->showMagnitude = true;
  std::vector<float> pixels = Draw(*e);
  EXPECT_TRUE(gpu_test::Near(gpu_test::Pixel(pixels, kSide, 8, 40), Expected(Picture(8, 40)), 2.0f / 255))
      << "no magnitude view before the analysis: the photo stays"
      << gpu_test::SaveActual("magnitude-before", kSide, kSide, pixels);
  e->AnalyseEgdes();
  pixels = Draw(*e);
  // The magnitude view: red the mark, green and blue the magnitude; flat
  // regions are dark.
  const std::array<float, 4> flat = gpu_test::Pixel(pixels, kSide, 8, 40);
  EXPECT_LT(flat[0], 0.05f) << gpu_test::SaveActual("magnitude", kSide, kSide, pixels);
  EXPECT_NEAR(flat[1], flat[2], 1e-3f);
  EXPECT_LT(flat[1], 0.5f);

  e->showMagnitude = false;
  e->showEdges = true;
  e->useStackResult = true;
  e->AnalyseEgdes();
  pixels = Draw(*e);
  int red = 0, misplaced = 0;
  // Starts below the strip, whose lower border at row 8 is a real horizontal edge across the left
  // half and would count as misplaced.
  for (int y = 12; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const std::array<float, 4> p = gpu_test::Pixel(pixels, kSide, x, y);
      if (p[0] > 0.95f && p[2] < 0.05f) {
        ++red;
        // Columns 30 to 34 are accepted around the step at 32. Of the 52 rows scanned, more than
        // 30 marked pixels are required, so small breaks in the line are tolerated.
        if (std::abs(x - kSide / 2) > 2) ++misplaced;
      }
    }
  }
  const std::string note = gpu_test::SaveActual("stack-result", kSide, kSide, pixels);
  EXPECT_GT(red, 30) << "the traced result shows along the step" << note;
  EXPECT_EQ(misplaced, 0) << note;
}

TEST_F(ExtractionViewTest, ZoomingOutShowsTheClearGreyBesideTheImage) {
  const std::string png = WriteImage(dir_, "step.png", kSide, kSide, Picture);
  std::unique_ptr<Extraction> e = Make(png, 2 * kSide, kSide);
  ASSERT_TRUE(e->ready());
  // At half scale the 64-pixel image covers only pane pixels 16 to 47, so (2, 2) lies outside it.
  // A pane column p shows image column 32 + (p - 32) * 2: column 36 shows 40 and column 18 shows
  // 4, the positions compared below.
  e->viewScale = 0.5f;
  const std::vector<float> pixels = Draw(*e);
  const std::string note = gpu_test::SaveActual("extraction-zoom", kSide, kSide, pixels);
  EXPECT_TRUE(gpu_test::Near(gpu_test::Pixel(pixels, kSide, 2, 2), {0.5f, 0.5f, 0.5f, 1.0f}, 1e-3f)) << note;
  // The pane's centre shows the image's centre: the right half's colour.
  EXPECT_TRUE(gpu_test::Near(gpu_test::Pixel(pixels, kSide, kSide / 2 + 4, kSide / 2),
                             Expected(Picture(kSide / 2 + 8, kSide / 2)), 2.0f / 255))
      << note;
  // The quarter point of the pane shows the image's left edge region.
  EXPECT_TRUE(gpu_test::Near(gpu_test::Pixel(pixels, kSide, kSide / 4 + 2, kSide / 2), Expected(Picture(4, kSide / 2)),
                             2.0f / 255))
      << note;
}

}  // namespace
