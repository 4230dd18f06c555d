/*
 * Tests the two stages that place colour points along curves, on the CPU alone.
 * LayDenseColorPoints walks each curve in steps of 0.1 of a segment and drops a pair of points,
 * left and right, whenever enough chord has been covered. MeasureColorPointRadii then takes a
 * reach for each point from an identifier image, and ThinColorPoints uses those radii to drop
 * points that their neighbours cover. Thinning therefore needs arc lengths and radii to be filled
 * in first, which these tests do by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "attributes/color_points.h"
#include "test_support.h"

namespace {

using attributes::LayDenseColorPoints;
using attributes::MeasureColorPointRadii;
using attributes::ThinColorPoints;

// A straight curve of `segments` segments from (x0, y) to (x1, y) in
// normalised coordinates, with a dummy colour point a side.
model::Curve Straight(float x0, float x1, float y, int segments) {
  // Neighbouring segments share a control point, hence 3 * segments + 1 of them. Their even
  // spacing makes the steps along the curve equally long, so the expected positions can be worked
  // out by hand.
  model::Curve c;
  const int n = 3 * segments;
  for (int i = 0; i <= n; ++i) {
    c.control_points.push_back({x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(n), y});
  }
  c.left_colors.resize(2);
  c.right_colors.resize(2);
  return c;
}

// The chord walked from the curve start after `steps` steps, accumulated as
// the dense layout does.
float Walked(const model::Curve& c, int steps) {
  // The visitor cannot stop the walk, so later steps are counted and ignored. The sum is built
  // step by step in float because the tests need the same rounding as the layout; computing the
  // length directly could differ in the last bit.
  float a = 0.0f;
  int k = 0;
  model::ForEachCurveStep(c, [&](int32_t s, float t) {
    if (k++ >= steps) return;
    const model::ControlPoint p = model::CurvePoint(c, s, t), q = model::CurvePoint(c, s, t + 0.1f);
    a += std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y));
  });
  return a;
}

TEST(DenseColorPoints, EdgeCases) {
  const model::Curve longCurve = Straight(-0.5f, 0.5f, 0.1f, 2);
  // M such that M times the chord of the first three steps is exactly 10.
  const float walked3 = Walked(longCurve, 3);
  // The division may round either way, so the loops settle on the smallest float whose product
  // with the chord is at least 10. Here a step is 1 / 20 = 0.05 long, three steps are 0.15, and M
  // comes out near 66.7. One float less must then miss the threshold at step 3 and place the point
  // at step 4.
  float exactM = 10.0f / walked3;
  while (exactM * walked3 < 10.0f) exactM = std::nextafter(exactM, 1e9f);
  while (std::nextafter(exactM, 0.0f) * walked3 >= 10.0f) exactM = std::nextafter(exactM, 0.0f);
  ASSERT_EQ(exactM * walked3, 10.0f);
  struct Case {
    const char* name;
    model::Curve curve;
    float width, height;
    std::vector<int> globalIDs;  // expected on both sides
  } cases[] = {
      {"shorter than the spacing: start and end only", Straight(0.0f, 0.004f, 0.0f, 1), 1000, 500, {0, 10}},
      {"threshold reached exactly places a point", Straight(-0.5f, 0.5f, 0.1f, 2), exactM, exactM / 2, {}},
      {"just below the threshold waits a step",
       Straight(-0.5f, 0.5f, 0.1f, 2),
       std::nextafter(exactM, 0.0f),
       exactM / 2,
       {}},
  };
  for (Case& c : cases) {
    model::CurveSet set;
    set.curves.push_back(c.curve);
    const int32_t count = LayDenseColorPoints(set, 1, c.width, c.height);
    const model::Curve& got = set.curves[0];
    ASSERT_EQ(got.nb_left_colors(), got.nb_right_colors()) << c.name;
    EXPECT_EQ(count, got.nb_left_colors() + got.nb_right_colors()) << c.name;
    for (int i = 0; i < got.nb_left_colors(); ++i) {
      // Dense IDs alternate between the sides: the first pair gets 0 and 1, the second 2 and 3.
      // Thinning numbers differently, all of the left side before the right.
      EXPECT_EQ(got.left_colors[static_cast<size_t>(i)].colorID, 2 * i) << c.name;
      EXPECT_EQ(got.right_colors[static_cast<size_t>(i)].colorID, 2 * i + 1) << c.name;
      EXPECT_EQ(got.left_colors[static_cast<size_t>(i)].globalID, got.right_colors[static_cast<size_t>(i)].globalID);
      EXPECT_EQ(got.left_colors[static_cast<size_t>(i)].color[1], 0.5f) << c.name;
      EXPECT_EQ(got.left_colors[static_cast<size_t>(i)].noiseColor.r, 0.0f) << c.name;
      EXPECT_EQ(got.left_colors[static_cast<size_t>(i)].noiseAttribute.S, 0.5f) << c.name;
    }
    // An empty list means that the case does not fix the whole layout; the two threshold cases
    // check only where the second point lands.
    if (!c.globalIDs.empty()) {
      std::vector<int> ids;
      for (const auto& p : got.left_colors) ids.push_back(p.globalID);
      EXPECT_EQ(ids, c.globalIDs) << c.name;
    }
    // The checks are chosen by the start of the case name, so renaming a case silently drops its
    // check.
    if (std::string(c.name).starts_with("threshold")) {
      ASSERT_GT(got.nb_left_colors(), 2) << c.name;
      EXPECT_EQ(got.left_colors[1].globalID, 3) << c.name;
    }
    if (std::string(c.name).starts_with("just below")) {
      ASSERT_GT(got.nb_left_colors(), 2) << c.name;
      EXPECT_EQ(got.left_colors[1].globalID, 4) << c.name;
    }
  }
}

TEST(DenseColorPoints, SpacingEndMarginAndSegmentStarts) {
  // W 1000, H 500: M = 1000, a point about every 0.01 of chord.
  model::CurveSet set;
  set.curves.push_back(Straight(-0.05f, 0.04f, -0.2f, 3));
  set.curves.push_back(Straight(0.0f, 0.3f, 0.5f, 1));
  const int32_t count = LayDenseColorPoints(set, 2, 1000, 500);
  int32_t total = 0;
  // IDs continue from one curve to the next, so each curve must start where the points of both
  // sides of the previous one ended.
  int32_t nextID = 0;
  for (const model::Curve& c : set.curves) {
    total += c.nb_left_colors() + c.nb_right_colors();
    const auto& left = c.left_colors;
    EXPECT_EQ(left.front().globalID, 0);
    EXPECT_EQ(left.back().globalID, 10 * model::SegmentCount(c));
    EXPECT_EQ(left.front().colorID, nextID);
    nextID += c.nb_left_colors() + c.nb_right_colors();
    // Points follow once the walked chord reaches 10 / M, so gaps lie
    // between that and one step more.
    const float stepChord = (c.control_points.back().x - c.control_points.front().x) /
                            static_cast<float>(10 * model::SegmentCount(c)) * 1000.0f;
    EXPECT_GT(left.size(), 3u);
    // The final gap is left out because the end point is placed whatever its distance. On the
    // first curve a step is 0.09 / 30 * 1000 = 3, so gaps lie between 10 and 13; on the second a
    // step is 30, so each step places a point.
    for (size_t i = 1; i + 1 < left.size(); ++i) {
      const float gap = (left[i].arcLength - left[i - 1].arcLength) * 1000.0f;
      EXPECT_GE(gap, 10.0f - 1e-3f) << i;
      EXPECT_LT(gap, 10.0f + stepChord + 1e-3f) << i;
    }
    // The last placed point is more than 5 / M from the end point.
    const auto& last = left[left.size() - 2];
    EXPECT_GT(std::fabs(c.control_points.back().x - last.position[0]) * 1000.0f, 5.0f);
  }
  EXPECT_EQ(count, total);
}

model::ColorPoint Point(float arcLength, float radius, int32_t id = 0) {
  model::ColorPoint p;
  p.arcLength = arcLength;
  p.radius = radius;
  p.colorID = id;
  return p;
}

TEST(SparseThinning, Rules) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> side;  // (arcLength, radius)
    std::vector<float> kept;                    // arc lengths kept
  } cases[] = {
      {"unreached interior point goes", {{0, 0}, {0.02f, 0}, {0.05f, 0}}, {0, 0.05f}},
      {"second kept, third within both radii goes",
       {{0, 0.005f}, {0.01f, 0.015f}, {0.02f, 0.015f}, {0.2f, 0}},
       {0, 0.01f, 0.2f}},
      {"third kept as the last point", {{0, 0.005f}, {0.01f, 0.015f}, {0.02f, 0.015f}}, {0, 0.01f, 0.02f}},
      {"last interior point yields to a close end",
       {{0, 0.001f}, {0.01f, 0.001f}, {0.05f, 0.001f}, {0.06f, 0.03f}},
       {0, 0.01f, 0.06f}},
      {"a lone first point is never removed", {{0, 0.001f}, {0.01f, 0.5f}}, {0, 0.01f}},
  };
  // A point goes when its distance to the last kept point lies within the radii of both. In the
  // second case 0.01 is 0.01 from the start, beyond the start's radius of 0.005, and stays; 0.02
  // is 0.01 from it with both radii 0.015, and goes. The end point always stays and can push out
  // the interior point before it: 0.05 lies 0.01 from the end at 0.06, whose radius is 0.03.
  for (const Case& c : cases) {
    model::CurveSet set;
    model::Curve curve;
    for (const auto& [arc, radius] : c.side) {
      curve.left_colors.push_back(Point(arc, radius));
      curve.right_colors.push_back(Point(arc, radius));
    }
    set.curves.push_back(curve);
    // The same curve twice shows that numbering carries on across curves. With two points kept a
    // side, the first right side starts at 2, the second curve at 4, and the count is 8.
    set.curves.push_back(curve);
    testing_support::DiagCapture quiet;
    const int32_t count = ThinColorPoints(set, 2);
    std::vector<float> kept;
    for (const auto& p : set.curves[0].left_colors) kept.push_back(p.arcLength);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(count, static_cast<int32_t>(4 * c.kept.size())) << c.name;
    // IDs run curve by curve, left then right.
    EXPECT_EQ(set.curves[0].right_colors.front().colorID, static_cast<int32_t>(c.kept.size())) << c.name;
    EXPECT_EQ(set.curves[1].left_colors.front().colorID, static_cast<int32_t>(2 * c.kept.size())) << c.name;
    EXPECT_EQ(quiet.Text(), "") << c.name;
  }
}

TEST(SparseThinning, RadiusIsTheLargestReach) {
  model::CurveSet set;
  model::Curve curve;
  curve.left_colors = {Point(0, 0, 0), Point(0.1f, 0, 2)};
  curve.right_colors = {Point(0, 0, 1), Point(0.1f, 0, 3)};
  set.curves.push_back(curve);
  // s = 0.1 on every pixel: reach 2 * 0.1 * w.
  const std::vector<float> entries = {
      0.0f,  -1.0f, -1.0f, -1.0f,  // ID 0 with weight 0: no reach
      2.1f,  2.15f, -1.0f, 9.5f,   // ID 2: reaches 0.02 and 0.03; ID 9 is nobody
      -1.0f, -1.0f, -1.0f, -1.0f,  // nothing
  };
  const std::vector<float> info = {0.1f, 0, 1, 0, 0.1f, 0, 1, 0, 0.1f, 0, 1, 0};
  // The two reaches of ID 2 are 2 * 0.1 * 0.1 = 0.02 and 2 * 0.1 * 0.15 = 0.03, and the larger one
  // wins; they are not added. IDs 1 and 3 occur in no pixel and end with radius 0.
  MeasureColorPointRadii(set, 1, entries, info);
  EXPECT_EQ(set.curves[0].left_colors[0].radius, 0.0f);
  EXPECT_NEAR(set.curves[0].left_colors[1].radius, 0.03f, 1e-6f);
  EXPECT_EQ(set.curves[0].right_colors[0].radius, 0.0f);
  EXPECT_EQ(set.curves[0].right_colors[1].radius, 0.0f);
}

}  // namespace
