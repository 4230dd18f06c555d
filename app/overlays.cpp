/*
 * Turns colour points into view-transformed vertices: ColorPointMarkers walks the curves, and
 * Marker offsets each point in curve space before applying scale and pan. No state is kept between
 * calls.
 */
#include "app/overlays.h"

#include <cmath>

namespace app {
namespace {

MarkerVertex Marker(const model::Curve& curve, const model::ColorPoint& p, bool left, const View& view) {
  const auto [segment, t] = model::GlobalIDPlace(curve, p.globalID);
  const model::ControlPoint a = model::CurvePoint(curve, segment, t);
  const model::ControlPoint b = model::CurvePoint(curve, segment, t + 0.1f);
  float tx = b.x - a.x, ty = b.y - a.y;
  const float length = std::sqrt(tx * tx + ty * ty);
  // Where the two samples coincide, the tangent stays zero and the marker sits on the curve
  // itself.
  if (length > 0.0f) {
    tx /= length;
    ty /= length;
  }
  const float d = 32.0f / view.viewScale / 1000.0f;
  const float side = left ? d : -d;
  const float x = a.x + side * ty;
  const float y = a.y - side * tx;
  // Negating y flips the axis: for tangent (1, 0) a left marker at y - d shows above its curve.
  return {x * view.viewScale + view.viewPan[0], -y * view.viewScale + view.viewPan[1], p.color[0], p.color[1],
          p.color[2]};
}

}  // namespace

std::vector<MarkerVertex> ColorPointMarkers(const model::CurveSet& set, int curveCount, const View& view) {
  std::vector<MarkerVertex> markers;
  // A negative curveCount becomes 0 before the cast, which would otherwise make it huge.
  const size_t count = std::min(set.curves.size(), static_cast<size_t>(std::max(curveCount, 0)));
  for (size_t c = 0; c < count; ++c) {
    const model::Curve& curve = set.curves[c];
    if (curve.nb_control_points() < 4) continue;
    for (bool left : {true, false}) {
      for (const model::ColorPoint& p : left ? curve.left_colors : curve.right_colors) {
        if (markers.size() >= static_cast<size_t>(kMarkerCapacity)) return markers;
        markers.push_back(Marker(curve, p, left, view));
      }
    }
  }
  return markers;
}

// With W = 800, mx = 600 gives x = 0.5; left-pane pointers give negative x.
PanePosition RightPaneUnits(float mx, float my, float windowWidth, float windowHeight) {
  return {mx / (windowWidth / 2.0f) - 1.0f, my / windowHeight};
}

}  // namespace app
