// The attribute drag: every frame after the brush selection, the selected
// colour points take new values from their values at the start of the drag
// and the pointer's offset from the drag's anchor; the picker in the
// window's bottom-right corner marks the current value.
#pragma once

#include <optional>

#include "model/curve_set.h"
#include "render/colorization.h"

namespace app {

// Changes the selected points for the pointer at right-pane unit position
// (x', y'), then refills the curve vertices (also when nothing changed).
void EditSelectedColorPoints(render::Colorization& renderer, model::CurveSet& set, float x, float y, int kind,
                             bool primary);

// The picker to show and its marker: kind 0 colour field, 1 level scale,
// 2 orientation dial, 3 noise shape; the marker in picker units (0..1, row 0
// at the top; for the dial a direction of length at most 1). None for the
// primary blur drag, and no marker with an empty selection.
struct PickerMarker {
  int pickerKind = 0;
  std::optional<std::array<float, 2>> marker;
};
std::optional<PickerMarker> PickerFor(const render::Colorization& renderer, float x, float y, int kind,
                                      bool primary);

// Draws the picker for the drag into a 256 x 256 viewport at the window's
// bottom-right corner (the back buffer must be bound).
void DrawPicker(render::Colorization& renderer, float x, float y, int kind, bool primary);

}  // namespace app
