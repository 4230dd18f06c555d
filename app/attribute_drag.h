// The attribute drag: every frame after the brush selection, the selected
// colour points take new values from their values at the start of the drag
// and the pointer's offset from the drag's anchor; the picker in the
// window's bottom-right corner marks the current value.
#pragma once

#include <optional>

#include "attributes/attribute_kind.h"
#include "model/curve_set.h"
#include "render/colorization.h"

namespace app {

// Changes attribute `kind` of the selected points for the pointer at
// right-pane unit position (x', y'), then refills the curve vertices (also
// when nothing changed). The primary (left-button) drag of kColor and
// kNoiseColor moves over the colour field, of kNoiseAttribute sets the
// orientation D and A; blur has a secondary drag only.
void EditSelectedColorPoints(render::Colorization& renderer, model::CurveSet& set, float x, float y,
                             attributes::AttributeKind kind, bool primary);

// The picker to show during a drag of `kind` and its marker: the colour field
// for the primary drag of kColor and kNoiseColor, the orientation dial and
// the noise-shape field for the primary and secondary drag of
// kNoiseAttribute, the level scale otherwise; the marker in picker units
// (0..1, row 0 at the top; for the dial a direction of length at most 1).
// None for the primary blur drag, and no marker with an empty selection.
struct PickerMarker {
  render::Picker picker = render::Picker::kColorField;
  std::optional<std::array<float, 2>> marker;
};
std::optional<PickerMarker> PickerFor(const render::Colorization& renderer, float x, float y,
                                      attributes::AttributeKind kind, bool primary);

// Draws the picker for the drag into a 256 x 256 viewport at the window's
// bottom-right corner (the back buffer must be bound).
void DrawPicker(render::Colorization& renderer, float x, float y, attributes::AttributeKind kind, bool primary);

}  // namespace app
