/*
 * Checks the way from edge pixels to curves: copying a level into the work buffer, tracing its
 * chains, dropping the short ones and turning fitted points into grey curves in normalised
 * coordinates. The first tests feed MakeExtractedCurve control points directly; the tracing tests
 * draw horizontal lines of known length, so the expected rows, IDs and ends can be worked out by
 * hand. Tracing consumes the marks, so a drawn buffer serves for one full run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction/extracted_curve.h"
#include "test_support.h"

namespace {

core::PointList Line(int count, int row) {
  core::PointList points;
  for (int i = 0; i < count; ++i) points.push_back({static_cast<double>(i), static_cast<double>(row)});
  return points;
}

void ExpectGrey(const model::ColorPoint& p, int32_t globalID, int32_t colorID, const std::string& what) {
  EXPECT_EQ(p.globalID, globalID) << what;
  EXPECT_EQ(p.colorID, colorID) << what;
  for (float c : p.color) EXPECT_EQ(c, 0.5f) << what;
  EXPECT_EQ(p.noiseColor.r, 0.0f) << what;
  EXPECT_EQ(p.noiseColor.g, 0.0f) << what;
  EXPECT_EQ(p.noiseColor.b, 0.0f) << what;
  EXPECT_EQ(p.noiseColor.a, 0.0f) << what;
  EXPECT_EQ(p.noiseAttribute.S, 0.5f) << what;
  EXPECT_EQ(p.noiseAttribute.D, 0.0f) << what;
  EXPECT_EQ(p.noiseAttribute.V, 0.0f) << what;
  EXPECT_EQ(p.noiseAttribute.A, 0.0f) << what;
  EXPECT_EQ(p.blur, 0.0f) << what;
  EXPECT_EQ(p.position[0], 0.0f) << what;
  EXPECT_EQ(p.position[1], 0.0f) << what;
  EXPECT_EQ(p.radius, 0.0f) << what;
  EXPECT_EQ(p.arcLength, 0.0f) << what;
}

TEST(MakeExtractedCurve, BuildsAGreyCurveWithTwoColourPointsASide) {
  struct Case {
    std::string name;
    int points;
    int32_t firstColorID;
    int32_t lastGlobalID;
  };
  // Control points number three per segment plus one, and the last global ID is ten per segment:
  // 31 points make 10 segments and end at 100. The four colour IDs run on from the first, left
  // side before right, so a curve starting at 400 uses 400 to 403.
  const std::vector<Case> cases = {
      {"one segment", 4, 0, 10},
      {"three segments", 10, 4, 30},
      {"many segments, later curve", 31, 400, 100},
  };
  for (const Case& c : cases) {
    const model::Curve curve = extraction::MakeExtractedCurve(Line(c.points, 3), c.firstColorID, 512, 8);
    ASSERT_EQ(curve.nb_control_points(), c.points) << c.name;
    ASSERT_EQ(curve.nb_left_colors(), 2) << c.name;
    ASSERT_EQ(curve.nb_right_colors(), 2) << c.name;
    ExpectGrey(curve.left_colors[0], 0, c.firstColorID, c.name + ", left 0");
    ExpectGrey(curve.left_colors[1], c.lastGlobalID, c.firstColorID + 1, c.name + ", left 1");
    ExpectGrey(curve.right_colors[0], 0, c.firstColorID + 2, c.name + ", right 0");
    ExpectGrey(curve.right_colors[1], c.lastGlobalID, c.firstColorID + 3, c.name + ", right 1");
  }
}

TEST(MakeExtractedCurve, NormalisesPixelCoordinates) {
  const core::PointList points = {{0, 0}, {256, 2}, {511, 4}, {0.5, 8}};
  const model::Curve curve = extraction::MakeExtractedCurve(points, 0, 512, 8);
  // Both axes map 0 to -1 and the full size to 1 by 2 * p / size - 1. Column 256 of 512 gives 0
  // and row 2 of 8 gives -0.5. The comparison is exact, so the expected values are computed in
  // double and narrowed at the end.
  const std::vector<std::pair<float, float>> expected = {{-1.0f, -1.0f},
                                                         {0.0f, -0.5f},
                                                         {static_cast<float>(2.0 * 511 / 512 - 1), 0.0f},
                                                         {static_cast<float>(2.0 * 0.5 / 512 - 1), 1.0f}};
  for (size_t j = 0; j < expected.size(); ++j) {
    EXPECT_EQ(curve.control_points[j].x, expected[j].first) << "point " << j;
    EXPECT_EQ(curve.control_points[j].y, expected[j].second) << "point " << j;
  }
}

TEST(CopyLevelToWorkBuffer, KeepsOnlyEdgePixelsAndMarksThem) {
  const std::vector<float> level = {0.7f, 9, 30, 40, 0.0f, 9, 31, 41, -1.0f, 9, 32, 42};
  // Filling the target with 5 exposes a float that the copy leaves unwritten. Only the pixel with
  // x above 0 survives, and its y of 9 becomes the mark 1; the pixels with x of 0 and -1 are
  // zeroed in full.
  std::vector<float> work(level.size(), 5.0f);
  extraction::CopyLevelToWorkBuffer(level, work);
  const std::vector<float> expected = {0.7f, 1, 30, 40, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(work, expected);
}

// A 40 x 8 work buffer with horizontal lines of the given lengths, one every
// second row, in that order.
std::vector<float> Lines(const std::vector<int>& lengths) {
  // The blank row between lines keeps them from being neighbours, so each line is a chain of its
  // own. Line l lies in row 2 * l, which leaves room for four lines of up to 40 pixels.
  std::vector<float> pixels(4 * 40 * 8, 0.0f);
  for (size_t l = 0; l < lengths.size(); ++l) {
    for (int x = 0; x < lengths[l]; ++x) pixels[4 * (2 * l * 40 + x) + 1] = 1.0f;
  }
  return pixels;
}

TEST(TraceEdgeCurves, TracesChainsLongerThanDespeckleInChainOrder) {
  struct Case {
    std::string name;
    std::vector<int> lengths;
    int despeckle;
    std::vector<int> tracedRows;
  };
  // Lengths 20, 2 and 30 lie in rows 0, 2 and 4; with despeckle 15 the middle one is dropped and
  // the curves come from rows 0 and 4. With despeckle 0 the single pixel in row 0 still gives no
  // curve.
  const std::vector<Case> cases = {
      {"15 points dropped, 16 kept", {15, 16}, 15, {2}},
      {"curves follow the chain order", {20, 2, 30}, 15, {0, 4}},
      {"despeckle 0 keeps two points", {1, 2, 3}, 0, {2, 4}},
      {"nothing long enough", {5, 5}, 15, {}},
  };
  for (const Case& c : cases) {
    std::vector<float> pixels = Lines(c.lengths);
    model::CurveSet set;
    testing_support::DiagCapture diag;
    const extraction::TraceSummary summary = extraction::TraceEdgeCurves({pixels, 40, 8}, c.despeckle, 1.6f, set);

    ASSERT_EQ(set.curves.size(), c.tracedRows.size()) << c.name;
    int controlPoints = 0;
    for (size_t i = 0; i < set.curves.size(); ++i) {
      const model::Curve& curve = set.curves[i];
      const float row = model::RowToNormalised(static_cast<float>(c.tracedRows[i]), 8.0f);
      ASSERT_GE(curve.nb_control_points(), 4) << c.name;
      EXPECT_EQ((curve.nb_control_points() - 1) % 3, 0) << c.name;
      EXPECT_EQ(curve.control_points.front().x, -1.0f) << c.name << ", curve " << i;
      EXPECT_EQ(curve.control_points.front().y, row) << c.name << ", curve " << i;
      EXPECT_EQ(curve.control_points.back().y, row) << c.name << ", curve " << i;
      // IDs count the curves kept, not the chains found: after a dropped chain the next curve
      // still takes the next four.
      EXPECT_EQ(curve.left_colors.front().colorID, static_cast<int32_t>(4 * i)) << c.name;
      EXPECT_EQ(curve.right_colors.back().colorID, static_cast<int32_t>(4 * i + 3)) << c.name;
      EXPECT_EQ(curve.left_colors.back().globalID, 10 * model::SegmentCount(curve)) << c.name;
      controlPoints += curve.nb_control_points();
    }
    EXPECT_EQ(summary.curves, static_cast<int>(set.curves.size())) << c.name;
    EXPECT_EQ(summary.controlPoints, controlPoints) << c.name;
    const std::vector<std::string> lines = {"(INFO) : Extraction::TraceFullEgdes() - Starting to trace curves..\n",
                                            "(INFO) : " + std::to_string(set.curves.size()) + " curves with " +
                                                std::to_string(controlPoints) + " control points traced.\n"};
    EXPECT_EQ(diag.lines(), lines) << c.name;
  }
}

TEST(TraceEdgeCurves, AStraightChainEndsAtItsLastPixel) {
  std::vector<float> pixels = Lines({16});
  model::CurveSet set;
  testing_support::DiagCapture diag;
  extraction::TraceEdgeCurves({pixels, 40, 8}, 15, 1.6f, set);
  ASSERT_EQ(set.curves.size(), 1u);
  // Sixteen pixels fill columns 0 to 15, so the curve has to end at column 15 and not one pixel
  // beyond.
  EXPECT_EQ(set.curves[0].control_points.back().x, model::ColumnToNormalised(15.0f, 40.0f));
  // The marks are consumed: a second run finds nothing.
  model::CurveSet again;
  extraction::TraceEdgeCurves({pixels, 40, 8}, 15, 1.6f, again);
  EXPECT_TRUE(again.curves.empty());
}

}  // namespace
