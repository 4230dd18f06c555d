/*
 * Builds small curve sets, runs them through the vertex builder and checks the resulting flat
 * vertex list against values worked out by hand. Vertices come in pairs, the start and end of one
 * short piece, and the pieces follow each other along a curve, curve after curve. The fixtures
 * place a side's points by globalID, ten to a segment, so with the shared step constant a vertex
 * index converts directly to a position on the side. The cases cover the vertex modes, the links
 * between pieces, orientation blending, malformed sides and building in runs, where the runs must
 * reproduce the one-pass result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "render/curve_geometry.h"

namespace {

using model::ColorPoint;
using model::Curve;
using model::CurveSet;
using render::CurveVertex;
using render::VertexMode;

// Each globalID step is cut into this many pieces of two vertices, so a step spans 10 vertices and
// a ten-step segment 100. The literal indices in the tests (v[50] for step 5, v[30] for step 3)
// depend on it and must be reworked if it changes.
constexpr float kLineSteps = 5.0f;

// The grey value goes into nearly every channel, so a test can read the interpolation weight from
// whichever channel it likes. The second noise attribute is the exception, fixed at 0.5.
ColorPoint Point(int32_t globalID, int32_t colorID, float grey, float blur = 0.0f) {
  ColorPoint p;
  p.globalID = globalID;
  p.colorID = colorID;
  p.color[0] = p.color[1] = p.color[2] = grey;
  p.blur = blur;
  p.noiseColor = {grey, grey, grey, grey};
  p.noiseAttribute = {grey, 0.5f, grey, grey};
  return p;
}

// A straight one-segment curve from (-0.5, -0.5) to (0.5, 0.5) with the given
// sides.
Curve Line(std::vector<ColorPoint> left, std::vector<ColorPoint> right) {
  // Four control points make one segment, and each further segment adds three. Callers therefore
  // give the last point of each side globalID 10 to reach the end of this curve.
  Curve c;
  c.control_points = {{-0.5f, -0.5f}, {-0.2f, -0.2f}, {0.2f, 0.2f}, {0.5f, 0.5f}};
  c.left_colors = std::move(left);
  c.right_colors = std::move(right);
  return c;
}

// Builds all curves of the set without sample points. The default selection of -1 matches no
// fixture point, since their colorIDs start at 0.
std::vector<CurveVertex> Build(const CurveSet& set, VertexMode mode = VertexMode::kNormal, int32_t selected = -1) {
  std::vector<CurveVertex> vertices;
  render::BuildCurveVertices(set, static_cast<int32_t>(set.curves.size()), mode, selected, kLineSteps, vertices,
                             nullptr);
  return vertices;
}

TEST(CurveGeometry, OneSegmentGivesOneHundredVerticesFromFirstToLastPoint) {
  CurveSet set;
  set.curves.push_back(Line({Point(0, 0, 0.2f), Point(10, 1, 0.8f)}, {Point(0, 2, 0.4f), Point(10, 3, 0.6f)}));
  const std::vector<CurveVertex> v = Build(set);
  // Asserted rather than expected, because front(), back() and v[50] below need a list of this
  // length.
  ASSERT_EQ(v.size(), 100u);
  // This overload takes a number of segments: 3 * 10 steps * 5 pieces * 2 vertices = 300.
  EXPECT_EQ(render::CurveVertexCount(3, kLineSteps), 300u);
  EXPECT_FLOAT_EQ(v.front().left[0], 0.2f);
  EXPECT_FLOAT_EQ(v.front().right[0], 0.4f);
  EXPECT_NEAR(v.back().left[0], 0.8f, 1e-6);
  EXPECT_NEAR(v.back().right[0], 0.6f, 1e-6);
  // y is negated: the model's downward rows become the target's upward y.
  EXPECT_FLOAT_EQ(v.front().position[0], -0.5f);
  EXPECT_FLOAT_EQ(v.front().position[1], 0.5f);
  EXPECT_NEAR(v.back().position[1], -0.5f, 1e-6);
  // Halfway along: step 5 starts at vertex 50, parameter 0.5 of the side.
  EXPECT_NEAR(v[50].left[0], 0.5f, 1e-6);
  EXPECT_NEAR(v[50].leftNoiseColor[3], 0.5f, 1e-6);
}

TEST(CurveGeometry, NeighboursChainThePiecesAndMarkOpenEnds) {
  CurveSet set;
  set.curves.push_back(Line({Point(0, 0, 0), Point(10, 1, 0)}, {Point(0, 2, 0), Point(10, 3, 0)}));
  const std::vector<CurveVertex> v = Build(set);
  EXPECT_EQ(v.front().neighbour[0], render::kNoNeighbour);
  EXPECT_EQ(v.front().neighbour[1], render::kNoNeighbour);
  EXPECT_EQ(v.back().neighbour[0], render::kNoNeighbour);
  // The bound leaves out the last piece, which has no successor. With 100 vertices there are 50
  // pieces, so piece stops at 48 and the highest index read is 2 * 48 + 3 = 99.
  for (size_t piece = 0; piece + 1 < v.size() / 2; ++piece) {
    const CurveVertex& end = v[2 * piece + 1];
    const CurveVertex& nextStart = v[2 * piece + 2];
    const CurveVertex& nextEnd = v[2 * piece + 3];
    // An end vertex names the far end of the following piece. The comparison is exact, so both
    // must carry the identical float, not one recomputed with different rounding.
    ASSERT_EQ(end.neighbour[0], nextEnd.position[0]) << "piece " << piece;
    ASSERT_EQ(end.neighbour[1], nextEnd.position[1]) << "piece " << piece;
    ASSERT_EQ(nextStart.neighbour[0], end.position[0]) << "piece " << piece;
    ASSERT_EQ(nextStart.position[0], end.position[0]) << "pieces join";
  }
}

TEST(CurveGeometry, ClosedCurveLinksAcrossItsEnd) {
  Curve loop;
  // Seven points give two segments, hence 200 vertices and sides that run to globalID 20. The last
  // point repeats the first exactly, and that makes the curve closed.
  loop.control_points = {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}, {-0.5f, 0.5f}, {-0.5f, 0}, {0, 0}};
  loop.left_colors = {Point(0, 0, 0), Point(20, 1, 1)};
  loop.right_colors = {Point(0, 2, 0), Point(20, 3, 1)};
  CurveSet set;
  set.curves.push_back(loop);
  const std::vector<CurveVertex> v = Build(set);
  ASSERT_EQ(v.size(), 200u);
  const size_t n = v.size();
  // First start names the start of the last piece; last end the end of the first.
  EXPECT_EQ(v[0].neighbour[0], v[n - 2].position[0]);
  EXPECT_EQ(v[0].neighbour[1], v[n - 2].position[1]);
  EXPECT_EQ(v[n - 1].neighbour[0], v[1].position[0]);
  EXPECT_EQ(v[n - 1].neighbour[1], v[1].position[1]);
}

// Only the right side is blurred here, so a left[3] of 0.8 can only have come from the other side.
TEST(CurveGeometry, BlurIsTheLargerOfBothSidesOnBothElements) {
  CurveSet set;
  set.curves.push_back(
      Line({Point(0, 0, 0, 0.0f), Point(10, 1, 0, 0.0f)}, {Point(0, 2, 0, 0.8f), Point(10, 3, 0, 0.8f)}));
  for (const CurveVertex& vertex : Build(set)) {
    ASSERT_FLOAT_EQ(vertex.left[3], 0.8f);
    ASSERT_FLOAT_EQ(vertex.right[3], 0.8f);
  }
}

// Each side packs as start ID, start weight, end ID, end weight. With points at 0 and 10, step 5
// gives both ends a weight of 0.5.
TEST(CurveGeometry, IdentifierModePacksBracketIDsAndWeights) {
  CurveSet set;
  set.curves.push_back(Line({Point(0, 7, 0), Point(10, 9, 0)}, {Point(0, 8, 0), Point(10, 10, 0)}));
  const std::vector<CurveVertex> v = Build(set, VertexMode::kIdentifier);
  const CurveVertex& step5 = v[50];
  EXPECT_EQ(step5.left[0], 7.0f);
  EXPECT_FLOAT_EQ(step5.left[1], 0.5f);
  EXPECT_EQ(step5.left[2], 9.0f);
  EXPECT_FLOAT_EQ(step5.left[3], 0.5f);
  // IDs are exact on every vertex, whatever the blend of weights.
  for (const CurveVertex& vertex : v) {
    // This includes the final vertex at globalID 10: it stays in the bracket from 7 to 9 with its
    // weight moved to the end point, and does not step past the last point.
    ASSERT_EQ(vertex.left[0], 7.0f);
    ASSERT_EQ(vertex.right[2], 10.0f);
    ASSERT_NEAR(vertex.left[1] + vertex.left[3], 1.0f, 1e-6);
  }
}

TEST(CurveGeometry, BracketsAdvanceAlongEachSideSeparately) {
  // Left has a middle point at step 4; right only its two ends.
  CurveSet set;
  set.curves.push_back(
      Line({Point(0, 0, 0.0f), Point(4, 1, 1.0f), Point(10, 2, 0.0f)}, {Point(0, 3, 0.0f), Point(10, 4, 1.0f)}));
  const std::vector<CurveVertex> v = Build(set);
  // Left at step 7 lies in the bracket from 4 to 10, (7 - 4) / 6 = 0.5 of the way from 1 down to
  // 0. Right still uses its single bracket, 7 / 10 = 0.7.
  struct Case {
    const char* name;
    size_t vertex;
    float left, right;
  } cases[] = {
      {"step 2 start", 20, 0.5f, 0.2f},
      {"step 4 start, the middle point", 40, 1.0f, 0.4f},
      {"step 7 start", 70, 0.5f, 0.7f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(v[c.vertex].left[0], c.left, 1e-6) << c.name;
    EXPECT_NEAR(v[c.vertex].right[0], c.right, 1e-6) << c.name;
  }
}

// The selection is by colorID, not by index or globalID. Point 7 sits at globalID 5, so its weight
// climbs from 0 at step 0 through 3 / 5 = 0.6 at step 3 to 1 at step 5.
TEST(CurveGeometry, BasisModeWeighsOnlyTheSelectedPoint) {
  CurveSet set;
  set.curves.push_back(Line({Point(0, 6, 0), Point(5, 7, 0), Point(10, 8, 0)}, {Point(0, 9, 0), Point(10, 10, 0)}));
  const std::vector<CurveVertex> v = Build(set, VertexMode::kBasis, 7);
  EXPECT_FLOAT_EQ(v[0].left[0], 0.0f);
  EXPECT_NEAR(v[50].left[0], 1.0f, 1e-6) << "at the selected point";
  EXPECT_NEAR(v[30].left[0], 0.6f, 1e-6) << "on the way up";
  for (const CurveVertex& vertex : v) {
    ASSERT_EQ(vertex.right[0], 0.0f) << "the right side's bracket never holds point 7";
    ASSERT_EQ(vertex.right[3], 1.0f);
  }
}

TEST(CurveGeometry, OrientationsInterpolateTheShortWayModuloPi) {
  // The weight w belongs to a: 0.25 * 1 + 0.75 * 2 = 1.75. In the first case 0.1 and 3.0 are more
  // than half of pi apart, so 3.0 counts as 3.0 - pi = -0.1416; the midpoint -0.0208 is the same
  // orientation as 3.1208.
  struct Case {
    float a, b, w, expected;
  } cases[] = {{0.1f, 3.0f, 0.5f, 3.1208f},
               {1.0f, 2.0f, 0.25f, 1.75f},
               {-0.5f, 0.5f, 0.5f, 0.0f},
               {0.2f, 0.2f, 0.3f, 0.2f},
               {3.0f, 0.1f, 1.0f, 3.0f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(render::LerpOrientation(c.a, c.b, c.w), c.expected, 1e-4) << c.a << ", " << c.b << ", " << c.w;
  }
}

TEST(CurveGeometry, SamplePointsFollowTheVerticesWithTheirCurve) {
  CurveSet set;
  set.curves.push_back(Line({Point(0, 0, 0), Point(10, 1, 0)}, {Point(0, 2, 0), Point(10, 3, 0)}));
  set.curves.push_back(Line({Point(0, 4, 0), Point(10, 5, 0)}, {Point(0, 6, 0), Point(10, 7, 0)}));
  std::vector<CurveVertex> vertices;
  std::vector<render::CurveSamplePoint> samples;
  render::BuildCurveVertices(set, 2, VertexMode::kNormal, -1, kLineSteps, vertices, &samples);
  ASSERT_EQ(samples.size(), vertices.size());
  // Each curve has 100 vertices, so index 99 is the last of the first curve and 100 the first of
  // the second.
  EXPECT_EQ(samples[99].curve, 0);
  EXPECT_EQ(samples[100].curve, 1);
  EXPECT_EQ(samples[123].x, vertices[123].position[0]);
  EXPECT_EQ(samples[123].y, vertices[123].position[1]);
}

TEST(CurveGeometry, EmptySetAndMalformedSidesBuildWithoutFault) {
  CurveSet empty;
  EXPECT_TRUE(Build(empty).empty());
  // Sides this system never writes: one point, no point, equal globalIDs.
  CurveSet odd;
  odd.curves.push_back(Line({Point(0, 0, 0.3f)}, {}));
  // Two points at globalID 0 form a bracket of zero length, where a plain division by its length
  // would give NaN or infinity.
  odd.curves.push_back(Line({Point(0, 1, 0.3f), Point(0, 2, 0.6f)}, {Point(0, 3, 0), Point(10, 4, 0)}));
  for (const CurveVertex& vertex : Build(odd)) {
    for (float value : vertex.left) ASSERT_TRUE(std::isfinite(value));
    for (float value : vertex.right) ASSERT_TRUE(std::isfinite(value));
  }
}

TEST(CurveGeometry, RunsOfWholeCurvesAddUpToTheWholeGeometry) {
  CurveSet set;
  for (int c = 0; c < 5; ++c) {
    set.curves.push_back(Line({Point(0, 4 * c, 0.1f * c), Point(10, 4 * c + 1, 0.5f)},
                              {Point(0, 4 * c + 2, 0.2f), Point(10, 4 * c + 3, 0.1f * c)}));
  }
  // Three more points give the third curve a second segment, so the curves hold 100, 100, 200, 100
  // and 100 vertices. Its sides still end at globalID 10, halfway along.
  set.curves[2].control_points.insert(set.curves[2].control_points.end(), {{0.6f, 0.4f}, {0.7f, 0.2f}, {0.8f, 0.1f}});
  const std::vector<CurveVertex> whole = Build(set);
  ASSERT_EQ(whole.size(), render::CurveVertexCount(set, 5, kLineSteps));
  // A run closes before a curve that would exceed its limit, and a curve is never split: at a
  // limit of 50 each curve still arrives whole, as a run of its own.
  struct Case {
    const char* name;
    size_t runVertices;
    std::vector<size_t> runs;  // vertices of each run
  } cases[] = {
      {"one run", 1000, {600}},
      {"two curves a run", 200, {200, 200, 200}},  // the two-segment curve fills a run alone
      {"runs smaller than a curve", 50, {100, 100, 200, 100, 100}},
  };
  for (const Case& c : cases) {
    std::vector<CurveVertex> run;
    std::vector<size_t> sizes;
    size_t next = 0;
    render::BuildCurveVertexRuns(set, 5, VertexMode::kNormal, -1, kLineSteps, c.runVertices, run, nullptr,
                                 [&](size_t first, std::span<const CurveVertex> vertices) {
                                   // Runs must arrive in order and without gaps, with first
                                   // counting from the start of the whole geometry.
                                   EXPECT_EQ(first, next) << c.name;
                                   for (size_t i = 0; i < vertices.size(); ++i) {
                                     // Comparing bytes demands the same bits in every field, so a
                                     // run may not compute a vertex by a route that rounds
                                     // differently. A failed assertion here leaves only the
                                     // lambda, and the builder goes on to the next run.
                                     ASSERT_EQ(std::memcmp(&vertices[i], &whole[first + i], sizeof(CurveVertex)), 0)
                                         << c.name << ": vertex " << first + i;
                                   }
                                   next += vertices.size();
                                   sizes.push_back(vertices.size());
                                 });
    EXPECT_EQ(sizes, c.runs) << c.name;
  }
}

}  // namespace
