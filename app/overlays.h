// What the shell's overlays draw, computed on the CPU: the colour-point
// markers beside their curves and the pointer in right-pane units.
#pragma once

#include <vector>

#include "app/view_transform.h"
#include "model/curve_set.h"

namespace app {

inline constexpr int kMarkerCapacity = 5000;  // vertices of the marker buffer

// One marker: pane position (y up, view applied) and the point's colour.
struct MarkerVertex {
  float x, y;
  float r, g, b;
};
static_assert(sizeof(MarkerVertex) == 20);

// A marker per colour point of curves 0 .. curveCount - 1, left side first,
// placed 32 / viewScale / 1000 to the side of its curve so that on screen it
// sits 0.032 pane units away at any zoom. At most kMarkerCapacity markers;
// the rest are left out.
std::vector<MarkerVertex> ColorPointMarkers(const model::CurveSet& set, int curveCount, const View& view);

// The pointer in right-pane units: x' = mx / (W / 2) - 1 (0..1 over the right
// pane), y' = my / H (0 at the top).
struct PanePosition {
  float x, y;
};
PanePosition RightPaneUnits(float mx, float my, float windowWidth, float windowHeight);

}  // namespace app
