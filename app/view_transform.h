// The view transform shared by both panes: a curve-space point q (y up) is
// shown at q * viewScale + viewPan. These steps change it from the keys, the
// wheel and the middle-button drag, in single precision as the shell always
// has, so that a view reached by a sequence of inputs is reproducible.
#pragma once

namespace app {

struct View {
  float viewScale = 1.0f;
  float viewPan[2] = {0.0f, 0.0f};
  bool operator==(const View&) const = default;
};

// Zoom keys: W in (+1.5 %) or S out (-1.5 %) about the pane centre; the scale
// stays at 0.01 or above, the pan keeps the value of the unbounded scale.
void ZoomByKey(View& view, bool zoomIn);

// `notches` wheel notches (positive away from the user) zoom by 20 % each
// about the pane centre; the scale stays at 0.1 or above.
void ZoomByWheel(View& view, int notches);

// A middle-button drag of (dx, dy) pointer pixels moves the pan by 4 / image
// width (height) per pixel, y flipped since rows grow downwards.
void PanByDrag(View& view, float dx, float dy, float imageWidth, float imageHeight);

}  // namespace app
