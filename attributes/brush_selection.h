// Brush selection: the colour points whose identifier entries fall inside a
// circular brush around the pointer, with their weights, the blend of the
// colour points at each one's strongest pixel, and the picker state that the
// attribute drag starts from.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "attributes/attribute_kind.h"
#include "model/curve_set.h"
#include "render/colorization.h"

namespace attributes {

// The point's value of `kind`, in the channel order of the drag and the
// picker: color (R, G, B, 0), blur (blur, 0, 0, 0), noiseColor (r, g, b, a),
// noiseAttribute (S, D, V, A).
std::array<float, 4> ValueOfKind(const model::ColorPoint& point, AttributeKind kind);

// One colour point found under the brush, with the data of the pixel where
// its normalised weight is largest (the first such pixel in scan order).
struct PickEntry {
  int32_t colorID = -1;
  float weight = 0.0f;
  float normalisedWeight = 0.0f;
  std::array<int32_t, 4> neighbourIDs{-1, -1, -1, -1};
  std::array<float, 4> neighbourWeights{-1, -1, -1, -1};
};

// Scans the brush of `brushSize` pixels around (c0, r0) in a packed
// identifier image (width x height, 4 entries a pixel, row 0 at the top).
std::vector<PickEntry> CollectPicks(const std::vector<float>& entries, int width, int height, int c0, int r0,
                                    float brushSize);

// The colour-picker cell (column, row) nearest to rgb; of equal distances the
// last in scan order (rows outer, columns inner).
std::array<int, 2> NearestPickerCell(const std::vector<float>& pickerPixels, float r, float g, float b);

// Selects the colour points under the brush at right-pane unit position
// (a, b) from one identifier render of the image set, fills the renderer's
// selection fields (selectedPoints, selectedWeights, selectedOriginals,
// selectedBlends) and the picker state (pickerCursor, palettePick,
// pickedColor) for `kind`. Restores selectedColorID and idMode and marks the
// geometry dirty. With nothing under the brush the lists are empty and the
// picker fields keep their values.
void SelectColorPointsUnderBrush(render::Colorization& renderer, model::CurveSet& set, float a, float b,
                                 AttributeKind kind, bool primary);

}  // namespace attributes
