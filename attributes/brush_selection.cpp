/*
 * Renders the image set with packed identifiers, gathers the colour points named inside the brush
 * and leaves them in the renderer as parallel lists, together with the picker state a drag begins
 * from. SelectColorPointsUnderBrush drives it: it switches the render mode, reads the image back,
 * has CollectPicks reduce the pixels to one entry per colour point, blends values through
 * ValueOfKind, and restores the mode at the end. For colour kinds the mean blend goes through
 * NearestPickerCell to find the palette position.
 */
#include "attributes/brush_selection.h"

#include <cmath>

namespace attributes {
namespace {

constexpr float kPi = 3.1415927f;

}  // namespace

// Channels a kind does not use are 0, so callers can pass four floats around whatever the kind is.
std::array<float, 4> ValueOfKind(const model::ColorPoint& p, AttributeKind kind) {
  switch (kind) {
    case AttributeKind::kColor: return {p.color[0], p.color[1], p.color[2], 0.0f};
    case AttributeKind::kBlur: return {p.blur, 0.0f, 0.0f, 0.0f};
    case AttributeKind::kNoiseColor: return {p.noiseColor.r, p.noiseColor.g, p.noiseColor.b, p.noiseColor.a};
    case AttributeKind::kNoiseAttribute:
      return {p.noiseAttribute.S, p.noiseAttribute.D, p.noiseAttribute.V, p.noiseAttribute.A};
  }
  return {0.0f, 0.0f, 0.0f, 0.0f};
}

std::vector<PickEntry> CollectPicks(const std::vector<float>& entries, int width, int height, int c0, int r0,
                                    float brushSize) {
  std::vector<PickEntry> picks;
  // The loops cover a square of about twice the brush's width; the strict test against (brushSize
  // / 2)^2 cuts the disc out of it. Size 1 selects just the centre pixel, and a size below 1 gives
  // reach 0 and an empty result.
  const int reach = static_cast<int>(std::floor(brushSize));
  for (int r = r0 - reach; r <= r0 + reach - 1; ++r) {
    for (int c = c0 - reach; c <= c0 + reach - 1; ++c) {
      const float dc = static_cast<float>(c - c0), dr = static_cast<float>(r - r0);
      if (!(0.25f * brushSize * brushSize > dc * dc + dr * dr)) continue;
      if (r < 0 || c < 0 || r >= height || c >= width) continue;
      const float* v = &entries[(static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)) * 4];
      std::array<int32_t, 4> id{};
      std::array<float, 4> w{};
      float largest = 0.0f;
      for (int k = 0; k < 4; ++k) {
        if (v[k] > 0.0f) {
          // An entry packs the ID in its whole part and the weight in its fraction: 7.25 is ID 7
          // with weight 0.25. A whole number has weight 0 and is dropped below like an empty
          // entry.
          const float whole = std::floor(v[k]);
          id[k] = static_cast<int32_t>(whole);
          w[k] = v[k] - whole;
        } else {
          id[k] = -1;
          w[k] = -1.0f;
        }
        largest = std::max(largest, w[k]);
        if (w[k] <= 0.0f) {
          id[k] = -1;
          w[k] = -1.0f;
        }
      }
      float energy = 0.0f;
      for (int k = 0; k < 4; ++k) {
        if (id[k] >= 0) energy += w[k] * w[k] / largest;
      }
      for (int k = 0; k < 4; ++k) {
        if (id[k] < 0) continue;
        // This works out as w / (sum of w^2) over the pixel's valid entries: weights 0.5 and 0.25
        // give energy 0.625 and normalised weights 1.6 and 0.8. A pixel without valid entries
        // never divides by its zero `largest`, as both loops skip negative IDs.
        const float normalised = w[k] / (largest * energy);
        PickEntry fresh;
        fresh.colorID = id[k];
        fresh.weight = w[k];
        fresh.normalisedWeight = normalised;
        for (int j = 0; j < 4; ++j) {
          const bool other = j != k && id[j] >= 0;
          fresh.neighbourIDs[static_cast<size_t>(j)] = other ? id[j] : -1;
          // The point's own slot keeps its weight here too, so readers must test neighbourIDs, not
          // the weight.
          fresh.neighbourWeights[static_cast<size_t>(j)] = w[j];
        }
        PickEntry* existing = nullptr;
        for (PickEntry& e : picks) {
          if (e.colorID == id[k]) {
            existing = &e;
            break;
          }
        }
        if (!existing) {
          picks.push_back(fresh);
        } else if (normalised > existing->normalisedWeight) {
          *existing = fresh;
        }
      }
    }
  }
  return picks;
}

std::array<int, 2> NearestPickerCell(const std::vector<float>& picker, float r, float g, float b) {
  std::array<int, 2> best{0, 0};
  // If no cell lies within this starting distance, as with a NaN input, the result stays (0, 0).
  float bestDistance = 196608.0f;
  for (int row = 0; row < 256; ++row) {
    for (int column = 0; column < 256; ++column) {
      const float* cell = &picker[static_cast<size_t>((row * 256 + column) * 4)];
      const float d = (cell[0] - r) * (cell[0] - r) + (cell[1] - g) * (cell[1] - g) + (cell[2] - b) * (cell[2] - b);
      if (d <= bestDistance) {
        bestDistance = d;
        best = {column, row};
      }
    }
  }
  return best;
}

void SelectColorPointsUnderBrush(render::Colorization& c, model::CurveSet& set, float a, float b, AttributeKind kind,
                                 bool primary) {
  const int savedSelected = c.selectedColorID;
  const bool savedIdMode = c.idMode;
  c.selectedColorID = -1;
  c.idMode = true;
  c.geometryDirty = true;
  c.pickerCursor[0] = a * static_cast<float>(c.paneWidth);
  c.pickerCursor[1] = b * static_cast<float>(c.paneHeight);
  const int c0 = static_cast<int>(a * c.imageWidth);
  const int r0 = static_cast<int>(b * c.imageHeight);

  c.RenderImageDiffusion(set);
  const std::vector<float> entries = c.device().ReadBack(c.imageColor());
  const std::vector<PickEntry> picks =
      CollectPicks(entries, static_cast<int>(c.imageWidth), static_cast<int>(c.imageHeight), c0, r0, c.brushSize);

  c.selectedPoints.clear();
  c.selectedWeights.clear();
  c.selectedOriginals.clear();
  c.selectedBlends.clear();
  std::array<float, 4> sum{0, 0, 0, 0};
  for (const PickEntry& e : picks) {
    model::ColorPoint* p = model::FindColorPoint(set, c.curveCount, e.colorID);
    if (!p) continue;  // an entry naming no colour point is skipped
    const int channels = kind == AttributeKind::kBlur ? 1 : (kind == AttributeKind::kColor ? 3 : 4);
    std::array<float, 4> blend{0, 0, 0, 0};
    const std::array<float, 4> own = ValueOfKind(*p, kind);
    // The blend uses raw weights, not normalised ones: own value 0.8 at 0.5 and a neighbour's 0.4
    // at 0.25 give 0.4 + 0.1 = 0.5.
    for (int k = 0; k < channels; ++k) blend[static_cast<size_t>(k)] = e.weight * own[static_cast<size_t>(k)];
    for (size_t j = 0; j < 4; ++j) {
      if (e.neighbourIDs[j] < 0) continue;
      const model::ColorPoint* n = model::FindColorPoint(set, c.curveCount, e.neighbourIDs[j]);
      if (!n) continue;
      const std::array<float, 4> value = ValueOfKind(*n, kind);
      for (int k = 0; k < channels; ++k)
        blend[static_cast<size_t>(k)] += e.neighbourWeights[j] * value[static_cast<size_t>(k)];
    }
    // The four lists are pushed together, so index i means the same point in each.
    c.selectedPoints.push_back(p);
    c.selectedWeights.push_back(e.normalisedWeight);
    c.selectedOriginals.push_back(own);
    c.selectedBlends.push_back(blend);
    for (size_t k = 0; k < 4; ++k) sum[k] += blend[k];
  }

  if (!c.selectedPoints.empty()) {
    for (float& s : sum) s /= static_cast<float>(c.selectedPoints.size());
    const bool isColorField = kind == AttributeKind::kColor || kind == AttributeKind::kNoiseColor;
    // NearestPickerCell reads 256 x 256 RGBA cells without checking the size itself.
    if (isColorField && c.colorPickerPixels.size() >= 256u * 256u * 4u) {
      const std::array<int, 2> cell = NearestPickerCell(c.colorPickerPixels, sum[0], sum[1], sum[2]);
      c.palettePick[0] = static_cast<float>(cell[0]);
      c.palettePick[1] = static_cast<float>(cell[1]);
      const float* rgb = &c.colorPickerPixels[static_cast<size_t>((cell[1] * 256 + cell[0]) * 4)];
      for (int k = 0; k < 3; ++k) c.pickedColor[k] = rgb[k] == 0.0f ? 0.001f : rgb[k];
    } else if (kind == AttributeKind::kNoiseAttribute && primary) {
      // Orientations from -pi up are folded into [0, pi), then the cursor moves (1 - A) * 128 from
      // the pointer at right angles to theta. With D = 0 and A = 0.5 it moves by (0, 64).
      const float theta = std::fmod(sum[1] + kPi, kPi);
      const float x = (1.0f - sum[3]) * 128.0f;
      c.pickerCursor[0] += -x * std::sin(theta);
      c.pickerCursor[1] += x * std::cos(theta);
    }
  }

  c.selectedColorID = savedSelected;
  c.idMode = savedIdMode;
  // The geometry was last built for the identifier render, so it must be rebuilt for the restored
  // mode.
  c.geometryDirty = true;
}

}  // namespace attributes
