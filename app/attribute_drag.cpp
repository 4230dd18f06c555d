/*
 * Moves the selected colour points with the pointer and shows where their values stand. Both parts
 * scale the unit position to pane pixels and measure it from c.pickerCursor, so they agree on the
 * offset. The edit starts from selectedOriginals, not from the current values, so repeating it for
 * the same pointer gives the same result and nothing adds up over frames. The level and
 * noise-shape markers are averages of the points' current values, so the edit has to run before
 * the drawing for them to show its change.
 */
#include "app/attribute_drag.h"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

using attributes::AttributeKind;
using render::Picker;

constexpr float kPi = 3.1415927f;

// The colour-picker cell the pointer's offset from the anchor points at.
const float* PickerCell(const render::Colorization& c, float px, float py) {
  // Without movement this is the picked column itself. Past the edge it sticks: a pick at 100 and
  // an offset of 200 give 300, clamped to 255.
  const int column = std::clamp(static_cast<int>(px + c.palettePick[0] - c.pickerCursor[0]), 0, 255);
  const int row = std::clamp(static_cast<int>(py + c.palettePick[1] - c.pickerCursor[1]), 0, 255);
  return &c.colorPickerPixels[static_cast<size_t>((row * 256 + column) * 4)];
}

}  // namespace

void EditSelectedColorPoints(render::Colorization& c, model::CurveSet& set, float x, float y, AttributeKind kind,
                             bool primary) {
  const float px = static_cast<float>(c.paneWidth) * x;
  const float py = static_cast<float>(c.paneHeight) * y;
  const float pcx = c.pickerCursor[0], pcy = c.pickerCursor[1];
  // PickerCell indexes without a size check of its own, so the primary colour cases test this
  // first and leave the points alone when the field is not loaded.
  const bool hasPicker = c.colorPickerPixels.size() >= 256u * 256u * 4u;

  // The primary noise-shape drag sets D and A outright, the same for all.
  float theta = 0.0f, amount = 0.0f;
  if (kind == AttributeKind::kNoiseAttribute && primary) {
    float vx = px - pcx, vy = py - pcy;
    // An orientation has no sign, and acos of the vertical part cannot tell left from right, so a
    // leftward vector is turned round first.
    if (vx < 0.0f) vx = -vx, vy = -vy;
    const float length = std::sqrt(vx * vx + vy * vy);
    amount = std::clamp(length / 128.0f, 0.0f, 1.0f);
    // The test avoids a division by zero when the pointer is on the anchor; theta is then about
    // pi/2 and A is 1.
    if (length > 0.0001f) vx /= length, vy /= length;
    // Straight up gives acos(1) = 0 and straight down gives pi; adding pi and taking the remainder
    // brings both to 0, so D stays below pi.
    theta = std::fmod(std::acos(-vy) + kPi, kPi);
  }

  // The three selection arrays run in parallel, and what the slots of an original hold depends on
  // the kind, so the kind must match the one they were stored for.
  for (size_t i = 0; i < c.selectedPoints.size(); ++i) {
    model::ColorPoint& p = *c.selectedPoints[i];
    const float w = c.selectedWeights[i];
    const std::array<float, 4>& o = c.selectedOriginals[i];
    switch (kind) {
      case AttributeKind::kColor:
        if (primary) {
          if (!hasPicker) break;
          const float* cell = PickerCell(c, px, py);
          // The change from the picked colour is added, so points keep their differences: original
          // 0.4, weight 0.5, cell 0.9 and picked 0.5 give 0.6.
          for (int k = 0; k < 3; ++k)
            p.color[k] = std::clamp(o[static_cast<size_t>(k)] + w * (cell[k] - c.pickedColor[k]), 0.0f, 1.0f);
        } else {
          const float d = (pcy - py) / 128.0f;
          for (int k = 0; k < 3; ++k) p.color[k] = std::clamp(o[static_cast<size_t>(k)] + w * d, 0.0f, 1.0f);
        }
        break;
      case AttributeKind::kBlur:
        // 64 pixels down at weight 0.5 add 4 to the blur.
        if (!primary) p.blur = std::clamp(o[0] + w * (py - pcy) * 16.0f / 128.0f, 0.0f, 32.0f);
        break;
      case AttributeKind::kNoiseColor: {
        float* rgb[3] = {&p.noiseColor.r, &p.noiseColor.g, &p.noiseColor.b};
        if (primary) {
          if (!hasPicker) break;
          const float* cell = PickerCell(c, px, py);
          for (int k = 0; k < 3; ++k)
            *rgb[k] = std::clamp(o[static_cast<size_t>(k)] + w * (cell[k] - c.pickedColor[k]), -1.0f, 1.0f);
        } else {
          const float h = (pcy - py) / 256.0f;
          for (int k = 0; k < 3; ++k) {
            const float v = o[static_cast<size_t>(k)];
            // The drag scales the strength of the channel and stops at zero, so its sign does not
            // flip: at weight 1, -0.2 with h = 0.25 becomes -0.45, and 0.2 with h = -0.5 becomes
            // 0.
            const float changed = v > 0.0f ? std::max(0.0f, v + w * h) : std::min(0.0f, v - w * h);
            *rgb[k] = std::clamp(changed, -1.0f, 1.0f);
          }
          p.noiseColor.a = std::clamp(o[3] + (px - pcx) / 128.0f, 0.0f, 1.0f);
        }
        break;
      }
      case AttributeKind::kNoiseAttribute:
        if (primary) {
          p.noiseAttribute.D = theta;
          p.noiseAttribute.A = 1.0f - amount;
        } else {
          // Slot 0 holds the original S and slot 2 the original V.
          p.noiseAttribute.S = std::clamp(o[0] + w * (py - pcy) / 128.0f, 0.0f, 1.0f);
          p.noiseAttribute.V = std::clamp(o[2] + w * (pcx - px) / 128.0f, 0.0f, 1.0f);
        }
        break;
    }
  }
  c.UpdateCurveVertices(set);
}

std::optional<PickerMarker> PickerFor(const render::Colorization& c, float x, float y, AttributeKind kind,
                                      bool primary) {
  if (kind == AttributeKind::kBlur && primary) return std::nullopt;
  const float px = static_cast<float>(c.paneWidth) * x;
  const float py = static_cast<float>(c.paneHeight) * y;
  const float pcx = c.pickerCursor[0], pcy = c.pickerCursor[1];
  PickerMarker picker;
  const bool isColor = kind == AttributeKind::kColor || kind == AttributeKind::kNoiseColor;
  if (isColor && primary)
    picker.picker = Picker::kColorField;
  else if (kind == AttributeKind::kNoiseAttribute && primary)
    picker.picker = Picker::kOrientationDial;
  else if (kind == AttributeKind::kNoiseAttribute)
    picker.picker = Picker::kNoiseShape;
  else
    picker.picker = Picker::kLevelScale;
  const auto& points = c.selectedPoints;
  // Also keeps mean() below from dividing by zero.
  if (points.empty()) return picker;
  auto mean = [&](auto value) {
    float s = 0.0f;
    for (const model::ColorPoint* p : points) s += value(*p);
    return s / static_cast<float>(points.size());
  };
  if (picker.picker == Picker::kColorField) {
    // The limit is 256 here, not 255 as in PickerCell, because this is a position and may reach
    // the far edge, 1.0.
    const float u = std::trunc(std::clamp(std::trunc(px + c.palettePick[0] - pcx), 0.0f, 256.0f));
    const float v = std::trunc(std::clamp(std::trunc(py + c.palettePick[1] - pcy), 0.0f, 256.0f));
    picker.marker = std::array<float, 2>{u / 256.0f, v / 256.0f};
  } else if (kind == AttributeKind::kColor) {
    const float m = std::clamp(
        mean([](const model::ColorPoint& p) { return (p.color[0] + p.color[1] + p.color[2]) / 3.0f; }), 0.0f, 1.0f);
    picker.marker = std::array<float, 2>{0.0f, 1.0f - m};
  } else if (kind == AttributeKind::kBlur) {
    const float m = std::clamp(mean([](const model::ColorPoint& p) { return p.blur / 32.0f; }), 0.0f, 1.0f);
    picker.marker = std::array<float, 2>{0.0f, 1.0f - m};
  } else if (kind == AttributeKind::kNoiseColor) {
    const float a = std::clamp(mean([](const model::ColorPoint& p) { return p.noiseColor.a; }), 0.0f, 1.0f);
    const float m = std::clamp(
        mean([](const model::ColorPoint& p) { return (p.noiseColor.r + p.noiseColor.g + p.noiseColor.b) / 3.0f; }),
        0.0f, 1.0f);
    picker.marker = std::array<float, 2>{a, 1.0f - m};
  } else if (primary) {
    // Inside 128 pixels the marker follows the pointer; beyond that it stays on the rim: (1.5, 2)
    // has length 2.5 and becomes (0.6, 0.8).
    float dx = (px - pcx) / 128.0f, dy = (py - pcy) / 128.0f;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 1.0f) dx /= length, dy /= length;
    picker.marker = std::array<float, 2>{dx, dy};
  } else {
    const float v = mean([](const model::ColorPoint& p) { return p.noiseAttribute.V; });
    const float s = std::clamp(mean([](const model::ColorPoint& p) { return p.noiseAttribute.S; }), 0.0f, 1.0f);
    picker.marker = std::array<float, 2>{v, 1.0f - s};
  }
  return picker;
}

void DrawPicker(render::Colorization& c, float x, float y, AttributeKind kind, bool primary) {
  const std::optional<PickerMarker> picker = PickerFor(c, x, y, kind, primary);
  if (!picker) return;
  // Two panes lie side by side, so the window is 2 * paneWidth wide; panes of 800 x 600 put the
  // corner at (1344, 344).
  const gfx::Viewport viewport{2 * c.paneWidth - 256, c.paneHeight - 256, 256, 256, 0.0f, 1.0f};
  c.DisplayPalette(viewport, picker->picker, picker->marker);
}

}  // namespace app
