/*
 * Renders synthetic pictures whose edges are known exactly, traces them, and measures how far the
 * resulting curves lie from the true geometry. Render makes a Scene, Trace runs it through the
 * extraction steps and returns cubic Bezier control points in image pixels, and SampleCurve turns
 * those into dense points. DiscError, Inflections or a distance computed in the test then judges
 * the samples. The joining test uses no picture: it hands small hand-made pixel chains straight to
 * JoinPixelChains. Nothing is shared between tests except the disc's constants.
 */
#include "extraction/subpixel_chains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "extraction/derivative_stack.h"
#include "extraction/edge_analysis.h"
#include "extraction/extracted_curve.h"
#include "test_support.h"

namespace {

using core::PointD;

// A synthetic scene: an 8-bit RGBA picture whose pixels are the area
// averages (16 x 16 samples a pixel) of a colour function of the continuous
// plane, pixel (x, y) covering [x, x + 1) x [y, y + 1).
struct Scene {
  int width = 0;
  int height = 0;
  // Row by row, four bytes a pixel: channel k of pixel (x, y) is at 4 * (y * width + x) + k.
  std::vector<std::uint8_t> rgba;
};

// Calls `colour` 256 times a pixel and stores the mean. The channels must lie in 0 to 255, since
// nothing clamps them before the cast to a byte. A pixel with 64 samples at 220 and 192 at 40
// becomes (64 * 220 + 192 * 40) / 256 = 85, which is how an edge's position inside a pixel gets
// into the picture.
Scene Render(int width, int height, const std::function<std::array<double, 3>(double, double)>& colour) {
  Scene scene{width, height, std::vector<std::uint8_t>(4 * static_cast<size_t>(width) * height)};
  constexpr int kSamples = 16;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::array<double, 3> sum{};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Adding 0.5 samples the centres of the sub-cells, from 1/32 to 31/32 of the pixel. The
          // samples are symmetric about the pixel's centre, so they do not shift the edges the
          // tests measure against.
          const std::array<double, 3> c = colour(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
          for (int k = 0; k < 3; ++k) sum[k] += c[k];
        }
      }
      std::uint8_t* p = scene.rgba.data() + 4 * (static_cast<size_t>(y) * width + x);
      // Rounds to the nearest level; a plain cast would cut the fraction off and darken the
      // picture by up to one level.
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(sum[k] / (kSamples * kSamples)));
      p[3] = 255;
    }
  }
  return scene;
}

// The pipeline on level 0: the stack, Canny and cleaning, then tracing with
// or without subpixel chains. The curves' control points in image pixels.
std::vector<core::PointList> Trace(const Scene& scene, bool subpixelChains, float accuracy = 1.6f) {
  const std::vector<float> image = extraction::ConvertImage(scene.rgba, scene.width, scene.height);
  // The number of levels depends on the longer side, and the vector has its full size before the
  // stack is built into it.
  std::vector<extraction::StackLevel> levels(
      static_cast<size_t>(extraction::StackLevelCount(std::max(scene.width, scene.height))));
  extraction::BuildDerivativeStack(image, scene.width, scene.height, levels);
  // A named object, so it lasts until Trace returns; an unnamed temporary would be gone before
  // AnalyseStack runs.
  testing_support::DiagCapture quiet;
  extraction::AnalyseStack(levels, scene.width, scene.height, extraction::AnalysisSettings{});
  // Four floats a pixel. Tracing reads its edges from this buffer, so the level 0 edges must be
  // copied in first.
  std::vector<float> work(4 * static_cast<size_t>(scene.width) * scene.height);
  extraction::CopyLevelToWorkBuffer(levels[0].edgeLevel, work);
  // Describes level 0 only, the same level the work buffer was filled from, so strengths and edges
  // refer to the same pixel grid.
  extraction::SubpixelSettings subpixel;
  subpixel.strength = levels[0].responseLevel;
  subpixel.width = scene.width;
  subpixel.height = scene.height;
  subpixel.lean = extraction::StackResponseLean();
  model::CurveSet set;
  extraction::TraceEdgeCurves({work, scene.width, scene.height}, 15, accuracy, set,
                              subpixelChains ? &subpixel : nullptr);
  // The traced coordinates run from -1 to 1 across the picture. With a width of 200, -1 maps to 0,
  // 0 to 100 and 1 to 200; y is mapped the same way, without a flip.
  std::vector<core::PointList> curves;
  for (const model::Curve& curve : set.curves) {
    core::PointList& points = curves.emplace_back();
    for (const model::ControlPoint& c : curve.control_points) {
      // Back to pixels in double precision, as the curve was normalised.
      points.push_back({(c.x + 1.0) * 0.5 * scene.width, (c.y + 1.0) * 0.5 * scene.height});
    }
  }
  return curves;
}

// Evaluates one cubic segment from the four points p[0] to p[3], with t from 0 to 1. `derivative`
// 0 gives the point, 1 the first derivative, and any other value the second. At t = 0 these are
// p[0], 3 * (p[1] - p[0]) and 6 * (p[2] - 2 * p[1] + p[0]).
PointD Bezier(const PointD* p, double t, int derivative) {
  const double s = 1.0 - t;
  if (derivative == 0) {
    const double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
    return {b0 * p[0].x + b1 * p[1].x + b2 * p[2].x + b3 * p[3].x,
            b0 * p[0].y + b1 * p[1].y + b2 * p[2].y + b3 * p[3].y};
  }
  if (derivative == 1) {
    const double b0 = 3 * s * s, b1 = 6 * s * t, b2 = 3 * t * t;
    return {b0 * (p[1].x - p[0].x) + b1 * (p[2].x - p[1].x) + b2 * (p[3].x - p[2].x),
            b0 * (p[1].y - p[0].y) + b1 * (p[2].y - p[1].y) + b2 * (p[3].y - p[2].y)};
  }
  return {6 * s * (p[2].x - 2 * p[1].x + p[0].x) + 6 * t * (p[3].x - 2 * p[2].x + p[1].x),
          6 * s * (p[2].y - 2 * p[1].y + p[0].y) + 6 * t * (p[3].y - 2 * p[2].y + p[1].y)};
}

// Dense samples of a curve: the point, and the sign of its curvature.
struct Sample {
  PointD at;
  // Positive where the curve turns from the x axis towards the y axis. It is not divided by the
  // speed, so its size depends on how the segment is parametrised and only the sign is comparable
  // between curves.
  double curvature;  // cross product of the first and second derivatives
};

// Neighbouring segments share an end point, so n segments have 3n + 1 control points and the loop
// advances by three. Seven points give two segments and 130 samples, with the joint sampled twice,
// once with the derivatives of each side.
std::vector<Sample> SampleCurve(const core::PointList& control) {
  std::vector<Sample> samples;
  constexpr int kPerSegment = 64;
  // Written as s + 3 < size because size() - 3 would wrap round for a list shorter than three
  // points. Fewer than four points give no samples.
  for (size_t s = 0; s + 3 < control.size(); s += 3) {
    for (int i = 0; i <= kPerSegment; ++i) {
      const double t = static_cast<double>(i) / kPerSegment;
      const PointD d1 = Bezier(&control[s], t, 1);
      const PointD d2 = Bezier(&control[s], t, 2);
      samples.push_back({Bezier(&control[s], t, 0), d1.x * d2.y - d1.y * d2.x});
    }
  }
  return samples;
}

// Sign changes of the curvature along the samples, ignoring near-straight
// stretches (|curvature| below a small share of its largest value).
int Inflections(const std::vector<Sample>& samples) {
  double largest = 0.0;
  for (const Sample& s : samples) largest = std::max(largest, std::abs(s.curvature));
  int changes = 0, sign = 0;
  for (const Sample& s : samples) {
    // A skipped sample leaves `sign` as it was, so plus, flat, minus counts once and plus, flat,
    // plus not at all. On an exactly straight curve `largest` is 0, nothing is skipped, every
    // sample counts as -1 and the result is still 0.
    if (std::abs(s.curvature) < 1e-3 * largest) continue;
    const int now = s.curvature > 0 ? 1 : -1;
    if (sign != 0 && now != sign) ++changes;
    sign = now;
  }
  return changes;
}

// The fractional centre keeps the circle from being symmetric about the pixel grid, so the edge
// crosses pixels at many different offsets. The disc spans x from 20.37 to 180.37, well inside the
// 200 pixel picture.
constexpr double kDiscX = 100.37, kDiscY = 99.71, kDiscRadius = 80.0;

Scene Disc() {
  return Render(200, 200, [](double x, double y) -> std::array<double, 3> {
    const bool inside = std::hypot(x - kDiscX, y - kDiscY) < kDiscRadius;
    return inside ? std::array<double, 3>{220, 180, 60} : std::array<double, 3>{40, 50, 90};
  });
}

// Distances from the circle in pixels, measured along the radius.
struct RadialError {
  double rms = 0.0;
  double max = 0.0;
};

// Adds `shift` to each sample before measuring, which lets curves on pixel indices be compared
// with a circle given in continuous coordinates. There must be at least one sample, because the
// mean divides by their number.
RadialError DiscError(const std::vector<Sample>& samples, PointD shift) {
  RadialError e;
  for (const Sample& s : samples) {
    const double d = std::hypot(s.at.x + shift.x - kDiscX, s.at.y + shift.y - kDiscY) - kDiscRadius;
    // Holds the sum of squares until the loop is done; the root of the mean is taken afterwards.
    e.rms += d * d;
    e.max = std::max(e.max, std::abs(d));
  }
  e.rms = std::sqrt(e.rms / static_cast<double>(samples.size()));
  return e;
}

TEST(SubpixelChains, AnAntialiasedDiscGivesOneSmoothClosedCurveOnTheCircle) {
  const std::vector<core::PointList> curves = Trace(Disc(), true);
  ASSERT_EQ(curves.size(), 1u);
  const core::PointList& c = curves[0];
  // 3n + 1 control points make n segments, so the limit of 8 allows up to 25 points.
  const int segments = static_cast<int>(c.size() - 1) / 3;
  EXPECT_LE(segments, 8);
  EXPECT_EQ(c.front().x, c.back().x) << "closed: the last control point is the first";
  EXPECT_EQ(c.front().y, c.back().y);
  // The join is smooth: the tangents at the first point line up.
  const PointD out{c[1].x - c[0].x, c[1].y - c[0].y};
  const PointD in{c.back().x - c[c.size() - 2].x, c.back().y - c[c.size() - 2].y};
  // The cross product divided by both lengths is the sine of the angle between the tangents; 1e-3
  // allows about 0.06 degrees.
  EXPECT_NEAR((out.x * in.y - out.y * in.x) / (std::hypot(out.x, out.y) * std::hypot(in.x, in.y)), 0.0, 1e-3);

  const std::vector<Sample> samples = SampleCurve(c);
  // No shift here: refined points already count pixel centres at half-integer positions.
  const RadialError error = DiscError(samples, {0, 0});
  EXPECT_LE(error.max, 0.25) << "rms " << error.rms;
  // A circle bends one way throughout, so a single sign change would mean the curve wobbles.
  EXPECT_EQ(Inflections(samples), 0);
  std::printf("disc, subpixel chains: %d segments, radial error rms %.3f max %.3f px, %d inflections\n", segments,
              error.rms, error.max, Inflections(samples));
}

TEST(SubpixelChains, PixelChainsStayReachableAndFollowThePixels) {
  // The pixel chains lie on the pixel indices, half a pixel from the
  // centres the refined points use.
  const std::vector<core::PointList> curves = Trace(Disc(), false);
  ASSERT_FALSE(curves.empty());
  int segments = 0, inflections = 0;
  std::vector<Sample> all;
  for (const core::PointList& c : curves) {
    segments += static_cast<int>(c.size() - 1) / 3;
    const std::vector<Sample> samples = SampleCurve(c);
    inflections += Inflections(samples);
    all.insert(all.end(), samples.begin(), samples.end());
    EXPECT_NEAR(c.front().x, std::round(c.front().x), 1e-3) << "the chain ends sit on pixel indices";
    EXPECT_NEAR(c.front().y, std::round(c.front().y), 1e-3) << "the chain ends sit on pixel indices";
  }
  // Pixel (x, y) has its centre at (x + 0.5, y + 0.5), so the half-pixel shift moves index
  // positions onto the circle's coordinates. The inflections are only printed, since chains of
  // whole pixels may wobble.
  const RadialError error = DiscError(all, {0.5, 0.5});
  EXPECT_LT(error.max, 2.0);
  std::printf("disc, pixel chains: %zu curves, %d segments, radial error rms %.3f max %.3f px, %d inflections\n",
              curves.size(), segments, error.rms, error.max, inflections);
}

TEST(SubpixelChains, SoftStraightEdgesComeOutStraight) {
  struct Case {
    std::string name;
    double angle;  // of the edge's normal, radians
    double blur;   // width of the soft ramp, pixels
  };
  const std::vector<Case> cases = {
      {"shallow", 0.21, 1.5},
      {"diagonal", std::numbers::pi / 4 + 0.05, 1.5},
      {"steep, sharp", 1.37, 0.0},
  };
  for (const Case& c : cases) {
    const double nx = std::cos(c.angle), ny = std::sin(c.angle);
    const double ox = 60.3, oy = 59.6;
    // Signed distance from the true edge; (nx, ny) has length 1, so the result is in pixels.
    const auto distance = [&](double x, double y) { return (x - ox) * nx + (y - oy) * ny; };
    const Scene scene = Render(120, 120, [&](double x, double y) -> std::array<double, 3> {
      const double d = distance(x, y);
      // The ramp reaches 0.5 exactly on the edge: with a blur of 1.5, d = 0.375 gives 0.5 + 0.25 =
      // 0.75. A blur of 0 is handled apart because it would divide by zero.
      const double w = c.blur == 0.0 ? (d < 0 ? 0.0 : 1.0) : std::clamp(0.5 + d / c.blur, 0.0, 1.0);
      return {30 + 180 * w, 40 + 150 * w, 70 + 100 * w};
    });
    const std::vector<core::PointList> curves = Trace(scene, true);
    ASSERT_EQ(curves.size(), 1u) << c.name;
    const std::vector<Sample> samples = SampleCurve(curves[0]);
    double worst = 0.0;
    for (const Sample& s : samples) {
      // Away from the image border, where the smoothing has no support.
      if (s.at.x < 8 || s.at.y < 8 || s.at.x > 112 || s.at.y > 112) continue;
      worst = std::max(worst, std::abs(distance(s.at.x, s.at.y)));
    }
    // A line, not a staircase: the pixel chains' steps are half a pixel.
    EXPECT_LT(worst, 0.25) << c.name;
    EXPECT_LE((curves[0].size() - 1) / 3, 6u) << c.name;
  }
}

// `count` points of `points` from `first` on.
core::PointList Rotated(const core::PointList& points, int first, int count) {
  // A plain slice that does not wrap round, so first + count must not exceed the number of points.
  return core::PointList(points.begin() + first, points.begin() + first + count);
}

TEST(SubpixelChains, JoiningContinuesChainsAndStopsAtJunctions) {
  struct Case {
    std::string name;
    std::vector<core::PointList> chains;
    std::vector<size_t> lengths;  // of the joined chains, in order
    std::vector<bool> closed;
  };
  // Walks n whole steps from the start point: line(0, 5, 1, 0, 10) covers x from 0 to 9.
  const auto line = [](double x0, double y0, double dx, double dy, int n) {
    core::PointList points;
    for (int i = 0; i < n; ++i) points.push_back({x0 + i * dx, y0 + i * dy});
    return points;
  };
  // The first `count` of `steps` pixels around a circle of radius r.
  const auto ring = [](double r, int steps, int count) {
    core::PointList points;
    for (int i = 0; i < count; ++i) {
      const double a = 2 * std::numbers::pi * i / steps;
      points.push_back({std::round(20 + r * std::cos(a)), std::round(20 + r * std::sin(a))});
    }
    return points;
  };
  const auto reversed = [](core::PointList p) {
    std::reverse(p.begin(), p.end());
    return p;
  };
  // Joining adds no points, so two pieces of 10 give 20 although pixel x = 10 between them is
  // empty. In the ring cases neighbouring steps are about 1.05 pixels apart: 88 of 90 steps leave
  // one gap of three steps, while the two halves, steps 0 to 42 and 45 to 87, leave two such gaps
  // and join to 86 points. The crossing differs from the junction in that the third chain runs on
  // past the two ends instead of stopping there.
  const std::vector<Case> cases = {
      {"a straight line in two pieces", {line(0, 5, 1, 0, 10), line(11, 5, 1, 0, 10)}, {20}, {false}},
      {"the second piece walked backwards", {line(0, 5, 1, 0, 10), reversed(line(11, 5, 1, 0, 10))}, {20}, {false}},
      {"a corner is not a continuation", {line(0, 5, 1, 0, 10), line(10, 6, 0, 1, 10)}, {10, 10}, {false, false}},
      {"three ends at a point: a junction",
       {line(0, 20, 1, 0, 10), line(11, 20, 1, 0, 10), line(10, 0, 0, 1, 19)},
       {10, 10, 19},
       {false, false, false}},
      {"two ends beside the middle of a chain: a crossing",
       {line(0, 20, 1, 0, 10), line(11, 20, 1, 0, 10), line(10, 0, 0, 1, 41)},
       {10, 10, 41},
       {false, false, false}},
      {"a ring whose ends meet closes", {ring(15.0, 90, 88)}, {88}, {true}},
      {"a ring of too few pixels stays open", {ring(1.5, 7, 6)}, {6}, {false}},
      {"two halves of a ring close together", {ring(15.0, 90, 43), Rotated(ring(15.0, 90, 90), 45, 43)}, {86}, {true}},
  };
  for (const Case& c : cases) {
    const std::vector<extraction::RefinedChain> joined = extraction::JoinPixelChains(c.chains, {});
    // Fatal, because the loop below uses the index of each joined chain in the expected lists.
    ASSERT_EQ(joined.size(), c.lengths.size()) << c.name;
    for (size_t i = 0; i < joined.size(); ++i) {
      EXPECT_EQ(joined[i].points.size(), c.lengths[i]) << c.name << ", chain " << i;
      EXPECT_EQ(joined[i].closed, c.closed[i]) << c.name << ", chain " << i;
    }
  }
}

TEST(SubpixelChains, ThreeRegionsMeetingKeepTheirBranchesApart) {
  // Three colours meet at a Y: no curve may run from one branch into another
  // along a path the edges do not take, so every curve point lies near one
  // of the three boundary rays.
  const double cx = 60.4, cy = 58.7;
  // At -90, 30 and 150 degrees, in rising order as the sector tests below need. The third sector
  // is what remains: atan2 jumps from 180 to -180 degrees inside it, so one range test could not
  // describe it.
  const double rays[3] = {-std::numbers::pi / 2, std::numbers::pi / 6, 5 * std::numbers::pi / 6};
  const Scene scene = Render(120, 120, [&](double x, double y) -> std::array<double, 3> {
    const double a = std::atan2(y - cy, x - cx);
    if (a >= rays[0] && a < rays[1]) return {220, 60, 50};
    if (a >= rays[1] && a < rays[2]) return {40, 200, 60};
    return {50, 60, 210};
  });
  const std::vector<core::PointList> curves = Trace(scene, true);
  ASSERT_FALSE(curves.empty());
  for (size_t k = 0; k < curves.size(); ++k) {
    for (const Sample& s : SampleCurve(curves[k])) {
      if (std::hypot(s.at.x - cx, s.at.y - cy) < 3.0) continue;  // the meeting point itself
      double nearest = 1e9;
      for (const double a : rays) {
        const double along = (s.at.x - cx) * std::cos(a) + (s.at.y - cy) * std::sin(a);
        const double across = -(s.at.x - cx) * std::sin(a) + (s.at.y - cy) * std::cos(a);
        // Only the half line in front of the centre counts. A point 10 pixels from the centre,
        // opposite the -90 degree ray, is 0 across that ray's line but behind it, and 8.66 from
        // the other two, so it fails.
        nearest = std::min(nearest, along > 0 ? std::abs(across) : 1e9);
      }
      EXPECT_LT(nearest, 1.5) << "curve " << k << " at (" << s.at.x << ", " << s.at.y << ")";
    }
  }
}

}  // namespace
