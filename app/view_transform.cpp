#include "app/view_transform.h"

#include <algorithm>

namespace app {
namespace {

// Rescales the pan from the current scale to `scale`, so that the zoom keeps
// the pane centre fixed.
void RescalePan(View& view, float scale) {
  const float inverse = 1.0f / view.viewScale;
  for (float& p : view.viewPan) p *= inverse;
  for (float& p : view.viewPan) p *= scale;
}

}  // namespace

void ZoomByKey(View& view, bool zoomIn) {
  const float step = view.viewScale * 0.015f;
  const float scale = zoomIn ? view.viewScale + step : view.viewScale - step;
  RescalePan(view, scale);
  view.viewScale = std::max(scale, 0.01f);
}

void ZoomByWheel(View& view, int notches) {
  if (notches == 0) return;
  const float scale = view.viewScale + static_cast<float>(notches) * view.viewScale * 0.2f;
  RescalePan(view, scale);
  view.viewScale = std::max(scale, 0.1f);
}

void PanByDrag(View& view, float dx, float dy, float imageWidth, float imageHeight) {
  view.viewPan[0] += (4.0f / imageWidth) * dx;
  view.viewPan[1] -= (4.0f / imageHeight) * dy;
}

}  // namespace app
