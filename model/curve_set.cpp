#include "model/curve_set.h"

#include <algorithm>
#include <cmath>

namespace model {

int32_t SegmentCount(const Curve& curve) { return (curve.nb_control_points() - 1) / 3; }

CurveCounters CountCurves(const CurveSet& set) {
  CurveCounters counters;
  counters.curveCount = static_cast<int32_t>(set.curves.size());
  for (const Curve& curve : set.curves) counters.segmentCount += SegmentCount(curve);
  if (!set.curves.empty()) {
    const Curve& last = set.curves.back();
    const int32_t leftID = last.left_colors.empty() ? -1 : last.left_colors.back().colorID;
    const int32_t rightID = last.right_colors.empty() ? -1 : last.right_colors.back().colorID;
    counters.colorCount = std::max(leftID, rightID) + 1;
  }
  return counters;
}

ControlPoint CurvePoint(const Curve& curve, int32_t segment, float t) {
  const ControlPoint* p = &curve.control_points[static_cast<size_t>(3 * segment)];
  // A segment collapsed onto one point is that point. The weights below do
  // not sum to exactly 1 in float32, so evaluating them would scatter the
  // point by an ulp from step to step, and the renderer would draw those
  // scattered pieces as a dot of arbitrary direction: the zero-length curve
  // of a click would then colour the whole picture.
  if (p[1].x == p[0].x && p[1].y == p[0].y && p[2].x == p[0].x && p[2].y == p[0].y && p[3].x == p[0].x &&
      p[3].y == p[0].y) {
    return p[0];
  }
  const float u = 1.0f - t;
  const float b0 = u * u * u;
  const float b1 = 3.0f * t * u * u;
  const float b2 = 3.0f * t * t * u;
  const float b3 = t * t * t;
  return {b0 * p[0].x + b1 * p[1].x + b2 * p[2].x + b3 * p[3].x, b0 * p[0].y + b1 * p[1].y + b2 * p[2].y + b3 * p[3].y};
}

CurvePlace GlobalIDPlace(const Curve& curve, int32_t globalID) {
  const int32_t segment = std::max(globalID / kStepsPerSegment, 0);
  if (segment >= SegmentCount(curve)) return {std::max(SegmentCount(curve) - 1, 0), 1.0f};
  return {segment, static_cast<float>(globalID % kStepsPerSegment) / static_cast<float>(kStepsPerSegment)};
}

int32_t StepGlobalID(int32_t segment, float t) {
  return kStepsPerSegment * segment + static_cast<int32_t>(std::floor(10.0f * t + 0.2f));
}

namespace {

template <typename Set, typename Point>
Point* FindIn(Set& set, int32_t curveCount, int32_t id) {
  const size_t count = std::min(set.curves.size(), static_cast<size_t>(std::max(curveCount, 0)));
  for (size_t c = 0; c < count; ++c) {
    auto& curve = set.curves[c];
    for (auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (auto& point : *side) {
        if (point.colorID == id) return &point;
      }
    }
  }
  return nullptr;
}

}  // namespace

ColorPoint* FindColorPoint(CurveSet& set, int32_t curveCount, int32_t id) {
  return FindIn<CurveSet, ColorPoint>(set, curveCount, id);
}

const ColorPoint* FindColorPoint(const CurveSet& set, int32_t curveCount, int32_t id) {
  return FindIn<const CurveSet, const ColorPoint>(set, curveCount, id);
}

}  // namespace model
