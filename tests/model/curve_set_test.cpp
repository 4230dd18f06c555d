/*
 * Checks the curve model's pure functions on small curves built in memory: counting segments and
 * colours, finding a colour point, stepping along a curve, evaluating it and converting
 * coordinates. Consecutive segments share a control point, so n segments take 3n + 1 points, and
 * several tests rely on that layout. Expected values are small enough to work out by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "model/curve_set.h"

namespace {

using model::ColorPoint;
using model::Curve;
using model::CurveSet;

ColorPoint Point(int32_t globalID, int32_t colorID) {
  ColorPoint p;
  p.globalID = globalID;
  p.colorID = colorID;
  return p;
}

// The control points keep their default values because callers use only their number. The listed
// ids become colour ids, and every globalID is 0.
Curve MakeCurve(int controlPoints, std::vector<int32_t> leftIDs, std::vector<int32_t> rightIDs) {
  Curve c;
  c.control_points.resize(static_cast<size_t>(controlPoints));
  for (int32_t id : leftIDs) c.left_colors.push_back(Point(0, id));
  for (int32_t id : rightIDs) c.right_colors.push_back(Point(0, id));
  return c;
}

TEST(CurveSet, SegmentCountIsControlPointsMinusOneOverThree) {
  struct Case {
    const char* name;
    int controlPoints;
    int32_t segments;
  } cases[] = {{"one segment", 4, 1}, {"three segments", 10, 3}, {"malformed 5", 5, 1}, {"empty", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(model::SegmentCount(MakeCurve(c.controlPoints, {}, {})), c.segments) << c.name;
  }
}

TEST(CurveSet, CountersAfterRefresh) {
  CurveSet set;
  EXPECT_EQ(model::CountCurves(set).curveCount, 0);
  EXPECT_EQ(model::CountCurves(set).segmentCount, 0);
  EXPECT_EQ(model::CountCurves(set).colorCount, 0) << "an empty set has no next colour id but 0";

  set.curves.push_back(MakeCurve(10, {0, 1}, {2, 3}));
  set.curves.push_back(MakeCurve(4, {40, 41, 42, 43}, {44, 45, 46, 47}));
  // Ten and four control points give 3 + 1 = 4 segments. The colour count is the next free id: the
  // last curve ends in 43 on the left and 47 on the right, so it is 47 + 1 = 48.
  const model::CurveCounters counters = model::CountCurves(set);
  EXPECT_EQ(counters.curveCount, 2);
  EXPECT_EQ(counters.segmentCount, 4);
  EXPECT_EQ(counters.colorCount, 48);

  // The larger of the two last IDs counts, whichever side holds it.
  set.curves.back().left_colors.back().colorID = 60;
  EXPECT_EQ(model::CountCurves(set).colorCount, 61);
}

TEST(CurveSet, FindColorPointScansCurvesInOrderLeftBeforeRight) {
  CurveSet set;
  // Id 7 occurs three times: on the right of the first curve and on both sides of the second. The
  // first in scan order must win, and the result points into the set itself.
  set.curves.push_back(MakeCurve(4, {0, 1}, {7, 3}));
  set.curves.push_back(MakeCurve(4, {7, 5}, {6, 7}));
  EXPECT_EQ(model::FindColorPoint(set, 2, 7), &set.curves[0].right_colors[0]);
  EXPECT_EQ(model::FindColorPoint(set, 2, 5), &set.curves[1].left_colors[1]);
  EXPECT_EQ(model::FindColorPoint(set, 2, 99), nullptr);
  EXPECT_EQ(model::FindColorPoint(set, 1, 5), nullptr) << "curves past curveCount are not scanned";
}

TEST(CurveSet, StepsRunTenTimesASegmentWithFloatAccumulation) {
  // Seven control points make two segments of ten steps, so the ids run from 0 to 19 without a gap
  // or a repeat. A t rounded the wrong way would show up as one or the other.
  Curve curve = MakeCurve(7, {}, {});
  std::vector<int32_t> globalIDs;
  float lastT = 0.0f;
  model::ForEachCurveStep(curve, [&](int32_t s, float t) {
    globalIDs.push_back(model::StepGlobalID(s, t));
    lastT = t;
  });
  std::vector<int32_t> expected;
  for (int32_t g = 0; g < 20; ++g) expected.push_back(g);
  EXPECT_EQ(globalIDs, expected);
  // Nine additions of 0.1f land just above 0.9.
  EXPECT_GT(lastT, 0.9f);
  // One more step from the last t must reach the segment's end, within float rounding.
  EXPECT_LT(lastT + 0.1f, 1.0f + 1e-6f);
}

TEST(CurveSet, CurvePointIsTheCubicBezier) {
  Curve curve;
  // Point 3, (4, 0), ends the first segment and starts the second. At t = 0.5 the weights are 1,
  // 3, 3 and 1 eighths, so x is (0 + 3 + 9 + 4) / 8 = 2 and y is (0 + 6 + 6 + 0) / 8 = 1.5.
  curve.control_points = {{0, 0}, {1, 2}, {3, 2}, {4, 0}, {5, 5}, {6, 6}, {7, 7}};
  struct Case {
    const char* name;
    int32_t segment;
    float t, x, y;
  } cases[] = {
      {"start", 0, 0.0f, 0.0f, 0.0f},
      {"middle", 0, 0.5f, 2.0f, 1.5f},
      {"end", 0, 1.0f, 4.0f, 0.0f},
      {"second segment start", 1, 0.0f, 4.0f, 0.0f},
      {"second segment end", 1, 1.0f, 7.0f, 7.0f},
  };
  for (const Case& c : cases) {
    const model::ControlPoint p = model::CurvePoint(curve, c.segment, c.t);
    EXPECT_FLOAT_EQ(p.x, c.x) << c.name;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.name;
  }
}

// Every step of a segment collapsed onto one point is exactly that point, so
// a zero-length curve has no pieces of any length; the Bernstein weights
// alone would scatter it by an ulp.
TEST(CurveSet, CollapsedSegmentEvaluatesToItsPointAtEveryStep) {
  const model::ControlPoint points[] = {{0.0f, -0.16666669f}, {-0.3f, 0.7f}, {123.456f, -9.87e-3f}};
  for (const model::ControlPoint& at : points) {
    Curve curve;
    curve.control_points.assign(7, at);
    // Index 4 belongs to the second segment alone, so the first stays collapsed within a curve
    // that does have length.
    curve.control_points[4] = {at.x + 1.0f, at.y};  // the second segment is not collapsed
    model::ForEachCurveStep(curve, [&](int32_t s, float t) {
      if (s != 0) return;
      // Both ends of the step are evaluated, so the last pass also covers a t of about 1.
      for (float u : {t, t + model::kStepParameter}) {
        const model::ControlPoint p = model::CurvePoint(curve, s, u);
        EXPECT_EQ(p.x, at.x) << at.x << " at t " << u;
        EXPECT_EQ(p.y, at.y) << at.y << " at t " << u;
      }
    });
  }
}
TEST(CurveSet, NormalisedAndPixelCoordinatesConvertBothWays) {
  // Pixels 0 to 640 map onto -1 to 1. Rows are not flipped: 360 of 480 gives 2 * 0.75 - 1 = 0.5,
  // and the inverse gives (0.5 + 1) / 2 * 480 = 360.
  EXPECT_FLOAT_EQ(model::ColumnToNormalised(0.0f, 640.0f), -1.0f);
  EXPECT_FLOAT_EQ(model::ColumnToNormalised(640.0f, 640.0f), 1.0f);
  EXPECT_FLOAT_EQ(model::RowToNormalised(360.0f, 480.0f), 0.5f);
  EXPECT_FLOAT_EQ(model::NormalisedToRow(0.5f, 480.0f), 360.0f);
  EXPECT_FLOAT_EQ(model::NormalisedToColumn(0.0f, 640.0f), 320.0f);
}

}  // namespace
