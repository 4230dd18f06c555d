#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "extraction/bezier_fit.h"

namespace {

using core::PointD;
using core::PointList;

// The fitter's output with the caller's closing point appended.
PointList Fit(const PointList& d, double errorBound) {
  PointList out;
  extraction::FitBezierChain(d.data(), static_cast<int>(d.size()), errorBound, out);
  if (!d.empty()) out.push_back(d.back());
  return out;
}

PointD Bezier(const PointD* p, double t) {
  const double u = 1.0 - t;
  const double b0 = u * u * u, b1 = 3 * t * u * u, b2 = 3 * t * t * u, b3 = t * t * t;
  return {b0 * p[0].x + b1 * p[1].x + b2 * p[2].x + b3 * p[3].x, b0 * p[0].y + b1 * p[1].y + b2 * p[2].y + b3 * p[3].y};
}

// Squared distance from q to segment p[0..3], by dense sampling refined
// around the best sample.
double SquaredDistanceToSegment(const PointD* p, PointD q) {
  auto dist = [&](double t) {
    const PointD b = Bezier(p, t);
    return (b.x - q.x) * (b.x - q.x) + (b.y - q.y) * (b.y - q.y);
  };
  constexpr int kSamples = 64;
  int bestSample = 0;
  double best = INFINITY;
  for (int i = 0; i <= kSamples; ++i) {
    const double d = dist(static_cast<double>(i) / kSamples);
    if (d < best) best = d, bestSample = i;
  }
  // Ternary search inside the neighbouring sample intervals.
  double lo = std::max(0.0, (bestSample - 1.0) / kSamples);
  double hi = std::min(1.0, (bestSample + 1.0) / kSamples);
  for (int i = 0; i < 60; ++i) {
    const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
    if (dist(a) < dist(b)) {
      hi = b;
    } else {
      lo = a;
    }
  }
  return std::min(best, dist(0.5 * (lo + hi)));
}

// Squared distance from q to the chain. A segment lies inside the box of its
// control points, so segments whose box is farther than the best so far are
// skipped; `hint` (the segment nearest the previous query) is tried first.
double SquaredDistanceToChain(const PointList& chain, PointD q, size_t* hint = nullptr) {
  const size_t segments = (chain.size() - 1) / 3;
  double best = INFINITY;
  size_t bestSegment = hint ? std::min(*hint, segments - 1) : 0;
  auto visit = [&](size_t s) {
    const PointD* p = &chain[3 * s];
    double lowX = p[0].x, highX = p[0].x, lowY = p[0].y, highY = p[0].y;
    for (int i = 1; i < 4; ++i) {
      lowX = std::min(lowX, p[i].x), highX = std::max(highX, p[i].x);
      lowY = std::min(lowY, p[i].y), highY = std::max(highY, p[i].y);
    }
    const double dx = std::max({lowX - q.x, 0.0, q.x - highX});
    const double dy = std::max({lowY - q.y, 0.0, q.y - highY});
    if (dx * dx + dy * dy >= best) return;
    const double d = SquaredDistanceToSegment(p, q);
    if (d < best) best = d, bestSegment = s;
  };
  visit(bestSegment);
  for (size_t s = 0; s < segments; ++s) visit(s);
  if (hint) *hint = bestSegment;
  return best;
}

void ExpectPoint(PointD actual, PointD expected, double tolerance, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

TEST(BezierFit, EvenlySpacedLineIsOneSegmentWithThirds) {
  PointList line;
  for (int i = 0; i <= 30; ++i) line.push_back({2.0 * i, 1.0 * i});
  const PointList out = Fit(line, 1.6);
  ASSERT_EQ(out.size(), 4u);
  ExpectPoint(out[0], {0, 0}, 1e-9, "P0");
  ExpectPoint(out[1], {20, 10}, 1e-9, "P1 at one third");
  ExpectPoint(out[2], {40, 20}, 1e-9, "P2 at two thirds");
  ExpectPoint(out[3], {60, 30}, 1e-9, "P3");
}

TEST(BezierFit, ZeroBoundSplitsDownToPairs) {
  PointList wave;
  for (int i = 0; i < 9; ++i) wave.push_back({10.0 * i, (i % 2) * 3.0});
  EXPECT_EQ(Fit(wave, 0.0).size(), 3u * (wave.size() - 1) + 1);
  // Even a straight line: nothing is accepted below a zero bound.
  const PointList line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  EXPECT_EQ(Fit(line, 0.0).size(), 10u);
}

TEST(BezierFit, ThreePointsOffTheChordSplitAtTheMiddleWithTheAverageTangent) {
  const PointList d = {{0, 0}, {10, 10}, {20, 0}};
  // A zero bound accepts nothing, so the range must split at its only inner point.
  const PointList out = Fit(d, 0.0);
  ASSERT_EQ(out.size(), 7u);
  ExpectPoint(out[3], {10, 10}, 1e-12, "shared middle point");
  // Centre tangent normalise(((d0 - d1) + (d1 - d2)) / 2) = (-1, 0); each
  // half's inner points sit a third of the chord from their ends along it.
  const double third = std::sqrt(200.0) / 3.0;
  ExpectPoint(out[2], {10 - third, 10}, 1e-9, "left half, P2 on the centre tangent");
  ExpectPoint(out[4], {10 + third, 10}, 1e-9, "right half, P1 on the reversed tangent");
}

TEST(BezierFit, DegenerateInputsGiveOneCollapsedSegment) {
  struct Case {
    const char* name;
    PointList d;
    double bound;
  } cases[] = {
      {"one point", {{3, 4}}, 1.6},
      {"one point, zero bound", {{3, 4}}, 0.0},
      {"two equal points", {{3, 4}, {3, 4}}, 1.6},
      {"many coincident points", PointList(1000, PointD{3, 4}), 1.6},
  };
  for (const Case& c : cases) {
    const PointList out = Fit(c.d, c.bound);
    ASSERT_EQ(out.size(), 4u) << c.name;
    for (const PointD& p : out) ExpectPoint(p, {3, 4}, 0.0, c.name);
  }
  EXPECT_TRUE(Fit({}, 1.6).empty());
}

// Whether reparameterisation runs depends on e: only squared errors in
// [e, e * e) are retried, so with e <= 1 a range is fitted or split at once.
TEST(BezierFit, ReparameterisationOnlyBetweenBoundAndItsSquare) {
  // A quarter circle sampled unevenly: chord-length parameters are poor, so
  // the first error lands above the bound but the retry can bring it down.
  PointList arc;
  for (int i = 0; i <= 40; ++i) {
    const double a = 0.5 * M_PI * std::pow(i / 40.0, 1.7);
    arc.push_back({40 * std::cos(a), 40 * std::sin(a)});
  }
  const size_t atOne = Fit(arc, 1.0).size();
  const size_t atTwo = Fit(arc, 2.0).size();
  EXPECT_LE(atTwo, atOne);
  for (double bound : {0.5, 1.0, 1.6, 4.0}) {
    const PointList out = Fit(arc, bound);
    for (const PointD& q : arc) {
      EXPECT_LT(SquaredDistanceToChain(out, q), bound + 1e-9) << "bound " << bound;
    }
  }
}

TEST(BezierFit, NoisyCircleStaysWithinTheBound) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 0.3);
  PointList circle;
  constexpr int kPoints = 10000;
  for (int i = 0; i < kPoints; ++i) {
    const double a = 2 * M_PI * i / kPoints;
    circle.push_back({500 + 400 * std::cos(a) + noise(random), 500 + 400 * std::sin(a) + noise(random)});
  }
  const double bound = 1.6;
  const PointList out = Fit(circle, bound);
  ASSERT_EQ((out.size() - 1) % 3, 0u);
  EXPECT_LT(out.size(), 3000u) << "a smooth circle needs far fewer segments than points";
  double worst = 0;
  size_t hint = 0;
  for (const PointD& q : circle) worst = std::max(worst, SquaredDistanceToChain(out, q, &hint));
  EXPECT_LT(worst, bound) << "every point within sqrt(e) of the chain";
}

// A long wandering scribble of unit steps with half a pixel of noise (a
// traced edge at its worst): every input point must lie within the bound of
// its own segment, the one whose end points bracket it (each segment starts
// and ends on an input point), over the segment's parameters 0 to 1 alone.
TEST(BezierFit, EveryPointOfALongScribbleLiesWithinTheBoundOfItsSegment) {
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::uniform_real_distribution<double> turn(-0.05, 0.05);
  PointList scribble;
  double x = 0, y = 0, heading = 0, turning = 0;
  for (int i = 0; i < 100000; ++i) {
    turning = 0.98 * turning + turn(random);
    heading += 0.1 * turning;
    x += std::cos(heading);
    y += std::sin(heading);
    scribble.push_back({x + noise(random), y + noise(random)});
  }
  const int n = static_cast<int>(scribble.size());
  struct Case {
    const char* name;
    bool givenTangents;
  } cases[] = {{"tangents from the end points", false}, {"given end tangents", true}};
  const double bound = 1.6;
  for (const Case& c : cases) {
    PointList out;
    if (c.givenTangents) {
      const PointD last = extraction::LocalTangent(scribble.data(), n, n - 1, 8.0);
      extraction::FitBezierChain(scribble.data(), n, bound, extraction::LocalTangent(scribble.data(), n, 0, 8.0),
                                 {-last.x, -last.y}, out);
    } else {
      extraction::FitBezierChain(scribble.data(), n, bound, out);
    }
    out.push_back(scribble.back());
    const size_t segments = (out.size() - 1) / 3;
    int outside = 0;
    double worst = 0;
    size_t start = 0;
    for (size_t k = 0; k < segments; ++k) {
      ASSERT_EQ(scribble[start].x, out[3 * k].x) << c.name << ": segment " << k << " starts on its first point";
      size_t end = start + 1;
      while (end + 1 < scribble.size() &&
             (scribble[end].x != out[3 * k + 3].x || scribble[end].y != out[3 * k + 3].y)) {
        ++end;
      }
      for (size_t i = start; i <= end; ++i) {
        const double d = SquaredDistanceToSegment(&out[3 * k], scribble[i]);
        worst = std::max(worst, d);
        outside += d >= bound ? 1 : 0;
      }
      start = end;
    }
    EXPECT_EQ(start, scribble.size() - 1) << c.name << ": the segments cover the scribble";
    EXPECT_EQ(outside, 0) << c.name << ": worst distance " << std::sqrt(worst) << " px against " << std::sqrt(bound);
  }
}

}  // namespace
