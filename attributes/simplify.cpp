/*
 * Thins the colour points along each side of a curve while keeping the interpolated colour within
 * a tolerance. Arc lengths are computed first, because the thinning interpolates over them. Each
 * side is then converted to L*a*b*, subdivided at the point that deviates most, converted back and
 * renumbered. One running counter passes through all the sides, so the new colour IDs are
 * consecutive across the processed curves.
 */
#include "attributes/simplify.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "attributes/lab.h"
#include "core/diag.h"
#include "core/tick.h"

namespace attributes {
namespace {

// Walks one side in step with the curve: j is the point last passed, j + 1 the point being
// approached, and target that point's globalID. The side needs at least two points for j + 1 to
// exist.
struct SideCursor {
  std::vector<model::ColorPoint>* points = nullptr;
  std::size_t j = 0;
  int32_t target = 0;
};

// Points that share a globalID (a file may pile them up) lie at the same
// place, so each gets the arc length of that place: the cursor passes over
// them at once and would otherwise leave them, the side's last point among
// them, with stale lengths.
void StartSide(SideCursor& side) {
  // With globalIDs 0, 0, 0, 5 the cursor stops at j = 2 with target 5, and the first three points
  // get length 0.
  std::vector<model::ColorPoint>& p = *side.points;
  side.j = 0;
  while (side.j + 2 < p.size() && p[side.j + 1].globalID <= 0) ++side.j;
  side.target = p.size() > 1 ? p[side.j + 1].globalID : 0;
  for (std::size_t i = 0; i <= side.j && i < p.size(); ++i) p[i].arcLength = 0.0f;
}

// After step m with the chord sum `sum`: moves on past every point reached.
void Advance(SideCursor& side, int32_t m, float sum) {
  // Stops with j + 1 on the last point, which therefore goes on receiving the sum until the curve
  // ends. With globalIDs 0, 4, 4, 9, step 4 moves j from 0 to 2, and the second point at 4 gets
  // the same sum as the first.
  std::vector<model::ColorPoint>& p = *side.points;
  while (m >= side.target && side.j + 2 < p.size()) {
    ++side.j;
    side.target = p[side.j + 1].globalID;
    if (side.target <= m) p[side.j + 1].arcLength = sum;
  }
}

float Deviation(const model::ColorPoint& s, const model::ColorPoint& e, const model::ColorPoint& p) {
  const float span = e.arcLength - s.arcLength;
  // Two ends at the same arc length would divide by zero, so the point is then compared with the
  // start colour alone. Otherwise lengths 0, 4 and 10 give lambda 0.4.
  const float lambda = span != 0.0f ? (p.arcLength - s.arcLength) / span : 0.0f;
  float squared = 0.0f;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    const float d = s.color[ch] + lambda * (e.color[ch] - s.color[ch]) - p.color[ch];
    squared += d * d;
  }
  return std::sqrt(squared);
}

void ToLab(model::ColorPoint& p) {
  const auto lab = SrgbToLab(p.color[0], p.color[1], p.color[2]);
  for (std::size_t ch = 0; ch < 3; ++ch) p.color[ch] = lab[ch];
}

void ToSrgb(model::ColorPoint& p) {
  const auto rgb = LabToSrgb(p.color[0], p.color[1], p.color[2]);
  for (std::size_t ch = 0; ch < 3; ++ch) p.color[ch] = rgb[ch];
}

void SimplifySide(std::vector<model::ColorPoint>& side, int32_t& colorCount, float tolerance) {
  std::vector<model::ColorPoint> points = side;
  for (model::ColorPoint& p : points) ToLab(p);
  std::vector<model::ColorPoint> kept;
  if (!points.empty()) {
    const int last = static_cast<int>(points.size()) - 1;
    // A side without length has no positions to interpolate over, so only its two ends are kept.
    if (last > 0 && points[0].arcLength == points[static_cast<std::size_t>(last)].arcLength) {
      kept.push_back(points[0]);
    } else {
      SimplifyColorRange(points, kept, 0, last, tolerance);
    }
    // The subdivision emits only the start of each accepted range, so the side's last point has to
    // be added here. A single point was already emitted as a start.
    if (last > 0) kept.push_back(points[static_cast<std::size_t>(last)]);
  }
  for (model::ColorPoint& p : kept) {
    p.colorID = colorCount++;
    ToSrgb(p);
  }
  side = std::move(kept);
}

}  // namespace

void UpdateArcLengths(model::CurveSet& set, int32_t curveCount) {
  const std::size_t curves =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(curveCount, 0)), set.curves.size());
  for (std::size_t ci = 0; ci < curves; ++ci) {
    model::Curve& curve = set.curves[ci];
    // One short side skips the whole curve, and both sides keep the arc lengths they had.
    if (curve.left_colors.size() < 2 || curve.right_colors.size() < 2) continue;
    SideCursor sides[2] = {{&curve.left_colors}, {&curve.right_colors}};
    for (SideCursor& side : sides) StartSide(side);
    int32_t m = 0;
    float sum = 0.0f;
    model::ForEachCurveStep(curve, [&](int32_t s, float t) {
      const model::ControlPoint p = model::CurvePoint(curve, s, t);
      const model::ControlPoint q = model::CurvePoint(curve, s, t + model::kStepParameter);
      const float dx = q.x - p.x, dy = q.y - p.y;
      sum += std::sqrt(dx * dx + dy * dy);
      // Written on every step, before Advance moves on, so a point is left with the sum at the
      // step that reached it.
      for (SideCursor& side : sides) (*side.points)[side.j + 1].arcLength = sum;
      // Counts finished steps, the unit in which Advance compares globalIDs.
      ++m;
      for (SideCursor& side : sides) Advance(side, m, sum);
    });
  }
}

void SimplifyColorRange(const std::vector<model::ColorPoint>& points, std::vector<model::ColorPoint>& kept, int start,
                        int end, float tolerance) {
  // The subdivision as a work list, left part first, so that a long side
  // that splits at every point cannot run the stack out.
  std::vector<std::pair<int, int>> ranges = {{start, end}};
  while (!ranges.empty()) {
    const auto [s, e] = ranges.back();
    ranges.pop_back();
    float best = 0.0f;
    int bestIndex = -1;
    for (int i = s + 1; i < e; ++i) {
      const float d = Deviation(points[static_cast<std::size_t>(s)], points[static_cast<std::size_t>(e)],
                                points[static_cast<std::size_t>(i)]);
      // The strict comparison picks the first of equally distant points. With a tolerance of 0 or
      // more, a split therefore always falls strictly inside the range.
      if (d > best) {
        best = d;
        bestIndex = i;
      }
    }
    if (!(best > tolerance)) {
      kept.push_back(points[static_cast<std::size_t>(s)]);
      continue;
    }
    // The right part goes on first so that the left is taken first and the starts come out in
    // order. If points 0 to 4 split once at 2, then 0 and 2 are emitted, and the caller adds 4.
    ranges.emplace_back(bestIndex, e);
    ranges.emplace_back(s, bestIndex);
  }
}

int32_t SimplifySides(model::CurveSet& set, int32_t curveCount, float tolerance) {
  int32_t colorCount = 0;
  // A negative count is treated as 0 and one that is too large stops at the last curve.
  const std::size_t curves =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(curveCount, 0)), set.curves.size());
  for (std::size_t ci = 0; ci < curves; ++ci) {
    SimplifySide(set.curves[ci].left_colors, colorCount, tolerance);
    SimplifySide(set.curves[ci].right_colors, colorCount, tolerance);
  }
  return colorCount;
}

void SimplifyColors(render::Colorization& c, model::CurveSet& set, float tolerance, bool finalRender) {
  const int64_t start = core::TickMs();
  // Must come before the simplification, which reads the lengths and drops points.
  UpdateArcLengths(set, c.curveCount);
  const int oldCount = c.colorCount;
  c.colorCount = SimplifySides(set, c.curveCount, tolerance);
  core::Diag("(INFO) : %d colors have been simplified to %d.\n", oldCount, c.colorCount);
  core::Diag("(INFO) : %d miliseconds needed for color simplification.\n", static_cast<int>(core::TickMs() - start));
  c.geometryDirty = true;
  if (finalRender) c.RenderImageDiffusion(set);
}

}  // namespace attributes
