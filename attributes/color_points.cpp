/*
 * Places colour points along curves in two passes: a dense, regular layout first, then a thinning
 * driven by how far each point reaches in an identifier render. GenerateSparseColorPoints runs the
 * sequence, and the other functions work on the set in place. The order matters, because the radii
 * are looked up by the colour IDs of the dense layout and thinning hands out new IDs, after which
 * the old render no longer names the right points.
 */
#include "attributes/color_points.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "attributes/solver.h"
#include "core/diag.h"
#include "core/progress.h"
#include "core/tick.h"

namespace attributes {
namespace {

model::ColorPoint Template() {
  model::ColorPoint p;
  p.color[0] = p.color[1] = p.color[2] = 0.5f;
  // Must start at 0: the measurement only raises radii, and thinning takes 0 on an interior point
  // to mean that it reaches nowhere.
  p.radius = 0.0f;
  // No noise until a fit measures some: a file whose noise was never fitted
  // draws the same with its noise shown as without.
  p.noiseColor = {0.0f, 0.0f, 0.0f, 0.0f};
  p.noiseAttribute = {0.5f, 0.0f, 0.0f, 0.0f};
  p.blur = 0.0f;
  return p;
}

float Distance(const model::ControlPoint& p, const model::ControlPoint& q) {
  const float dx = p.x - q.x, dy = p.y - q.y;
  return std::sqrt(dx * dx + dy * dy);
}

void ThinSide(std::vector<model::ColorPoint>& side, int32_t& colorCount) {
  const std::size_t n = side.size();
  std::vector<model::ColorPoint> kept;
  if (n > 0) {
    kept.push_back(side[0]);
    for (std::size_t m = 1; m + 1 < n; ++m) {
      const model::ColorPoint& p = side[m];
      if (!(p.radius > 0.0f)) continue;
      const model::ColorPoint& last = kept.back();
      const float delta = p.arcLength - last.arcLength;
      // Reaching the smaller of the two radii is enough. After a point at 0 with radius 0.2, one
      // at 0.05 with radius 0.04 is kept; the next at 0.08 with radius 0.06 is only 0.03 further
      // on, less than both 0.04 and 0.06, and goes.
      if (delta >= last.radius || delta >= p.radius) kept.push_back(p);
    }
    if (n > 1) {
      const model::ColorPoint& end = side[n - 1];
      // The size test protects the side's first point. With the end at 1.0 and radius 0.1, a last
      // kept point at 0.97 goes, since 0.05 > 0.03; at most one point is removed this way.
      if (kept.size() > 1 && 0.5f * end.radius > end.arcLength - kept.back().arcLength) kept.pop_back();
      kept.push_back(end);
    }
  }
  // The counter is shared by the caller's sides, so the IDs run on from one side to the next
  // without gaps.
  for (model::ColorPoint& p : kept) p.colorID = colorCount++;
  side = std::move(kept);
}

}  // namespace

int32_t LayDenseColorPoints(model::CurveSet& set, int32_t curveCount, float curveSpaceWidth, float curveSpaceHeight) {
  const float M = std::max(curveSpaceWidth, curveSpaceHeight);
  int32_t colorCount = 0;
  const int32_t curves = std::min<int32_t>(curveCount, static_cast<int32_t>(set.curves.size()));
  for (int32_t ci = 0; ci < curves; ++ci) {
    model::Curve& curve = set.curves[static_cast<std::size_t>(ci)];
    if (curve.control_points.empty()) continue;
    std::vector<model::ColorPoint> left, right;
    model::ColorPoint t = Template();
    // Adds one point to each side at the same place, so left and right stay equally long and the
    // pair takes two consecutive IDs.
    auto place = [&](const model::ControlPoint& at, float arcLength, int32_t globalID) {
      t.position[0] = at.x;
      t.position[1] = at.y;
      t.arcLength = arcLength;
      t.globalID = globalID;
      t.colorID = colorCount++;
      left.push_back(t);
      t.colorID = colorCount++;
      right.push_back(t);
    };
    place(curve.control_points.front(), 0.0f, 0);
    // `a` is the length since the last placed point and `L` the length from the curve's start,
    // both sums of chords in normalised units.
    float a = 0.0f, L = 0.0f;
    model::ForEachCurveStep(curve, [&](int32_t s, float step) {
      const float next = step + model::kStepParameter;
      const model::ControlPoint p = model::CurvePoint(curve, s, step);
      const model::ControlPoint q = model::CurvePoint(curve, s, next);
      // The test precedes the addition, so a point lands on the first step start at or past the
      // spacing, and the excess is not carried over. With M = 1000 and steps of 0.004, points fall
      // 0.012 apart, not 0.01.
      if (M * a >= kDenseSpacing) {
        place(p, L, model::StepGlobalID(s, step));
        a = 0.0f;
      }
      const float d = Distance(p, q);
      a += d;
      L += d;
    });
    const model::ControlPoint& end = curve.control_points.back();
    // The first point is never removed, so the end placed below always makes at least two points
    // per side.
    if (left.size() > 1) {
      const model::ControlPoint last{left.back().position[0], left.back().position[1]};
      if (Distance(last, end) * M <= kDenseEndMargin) {
        left.pop_back();
        right.pop_back();
        // Gives the pair's two IDs back, so that the end point takes them and the numbering has no
        // hole.
        colorCount -= 2;
      }
    }
    place(end, L, model::kStepsPerSegment * model::SegmentCount(curve));
    curve.left_colors = std::move(left);
    curve.right_colors = std::move(right);
  }
  return colorCount;
}

void GenerateDenseColorPoints(render::Colorization& c, model::CurveSet& set) {
  c.colorCount = LayDenseColorPoints(set, c.curveCount, c.curveSpaceWidth, c.curveSpaceHeight);
  core::Diag("(INFO) : %d dense color points generated.\n", c.colorCount);
}

void MeasureColorPointRadii(model::CurveSet& set, int32_t curveCount, std::span<const float> entries,
                            std::span<const float> info) {
  // The first colour point carrying each ID (curves in order, left side
  // first), found once instead of by a scan of the set per channel.
  std::unordered_map<int32_t, model::ColorPoint*> byID;
  const int32_t curves = std::min<int32_t>(curveCount, static_cast<int32_t>(set.curves.size()));
  for (int32_t ci = 0; ci < curves; ++ci) {
    model::Curve& curve = set.curves[static_cast<std::size_t>(ci)];
    for (auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (model::ColorPoint& p : *side) byID.try_emplace(p.colorID, &p);
    }
  }
  // The two buffers are paired pixel by pixel; the shorter one sets the limit, and an incomplete
  // last pixel is ignored.
  const std::size_t pixels = std::min(entries.size(), info.size()) / 4;
  for (std::size_t px = 0; px < pixels; ++px) {
    const float s = info[4 * px];
    for (std::size_t ch = 0; ch < 4; ++ch) {
      const PackedEntry e = DecodeEntry(entries[4 * px + ch]);
      if (e.id < 0) continue;
      // ThinSide compares this reach with differences of arcLength, so `s` has to be in the same
      // units. For example, s = 0.05 and weight 0.5 reach 0.05.
      const float reach = 2.0f * s * e.weight;
      const auto it = byID.find(e.id);
      if (it != byID.end()) it->second->radius = std::max(it->second->radius, reach);
    }
  }
}

int32_t ThinColorPoints(model::CurveSet& set, int32_t curveCount) {
  int32_t colorCount = 0;
  const int32_t curves = std::min<int32_t>(curveCount, static_cast<int32_t>(set.curves.size()));
  for (int32_t ci = 0; ci < curves; ++ci) {
    model::Curve& curve = set.curves[static_cast<std::size_t>(ci)];
    ThinSide(curve.left_colors, colorCount);
    ThinSide(curve.right_colors, colorCount);
    // A short side is only logged; the thinning and numbering carry on with it.
    if (curve.nb_right_colors() < 2 || curve.nb_left_colors() < 2) {
      core::Diag("(ERROR) : a curve has less than 2 colors on a side!\n");
    }
  }
  return colorCount;
}

void GenerateSparseColorPoints(render::Colorization& c, model::CurveSet& set, bool finalRender) {
  const int64_t start = core::TickMs();
  GenerateDenseColorPoints(c, set);

  // These settings are put back by hand at the end, so an exit added in between would have to
  // restore them as well.
  const float savedScale = c.viewScale;
  const float savedPan[2] = {c.viewPan[0], c.viewPan[1]};
  const int savedSelected = c.selectedColorID;
  const bool savedIdMode = c.idMode;
  const int savedSteps = c.diffusionSteps;
  c.viewScale = 1.0f;
  c.viewPan[0] = c.viewPan[1] = 0.0f;
  c.selectedColorID = -1;
  c.idMode = true;
  c.diffusionSteps = 0;
  // The mesh still has the vertex count of the old points' curves (the same
  // segments), so refilling it with the dense points is enough.
  c.geometryDirty = true;
  c.RenderImageDiffusion(set);

  // Both buffers must come from the same render, since the IDs and weights of one are combined
  // with the lengths of the other.
  const std::vector<float> entries = c.device().ReadBack(c.imageColor());
  const std::vector<float> info = c.device().ReadBack(c.imageSet().curveTarget1);
  core::ReportProgress(0.5);
  MeasureColorPointRadii(set, c.curveCount, entries, info);

  // Thinning leaves fewer points under new IDs, so the renderer's count has to follow before
  // anything is drawn again.
  c.colorCount = ThinColorPoints(set, c.curveCount);
  core::Diag("(INFO) : %d sparse color points generated.\n", c.colorCount);
  core::Diag("(INFO) : %d miliseconds needed for computing sparse color points.\n",
             static_cast<int>(core::TickMs() - start));

  c.viewScale = savedScale;
  c.viewPan[0] = savedPan[0];
  c.viewPan[1] = savedPan[1];
  c.selectedColorID = savedSelected;
  c.idMode = savedIdMode;
  c.diffusionSteps = savedSteps;
  // Set even without a final render, because the geometry still describes the dense points.
  c.geometryDirty = true;
  if (finalRender) c.RenderImageDiffusion(set);
}

}  // namespace attributes
