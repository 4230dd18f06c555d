// Curve scenes for the renderer's tests, built in pixel coordinates of a
// W x H curve space.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "model/curve_set.h"

namespace scenes {

using Rgb = std::array<float, 3>;

inline model::ColorPoint Colour(int32_t globalID, int32_t colorID, Rgb rgb) {
  model::ColorPoint p;
  p.globalID = globalID;
  p.colorID = colorID;
  for (int c = 0; c < 3; ++c) p.color[c] = rgb[static_cast<size_t>(c)];
  return p;
}

// A curve through the given pixel control points (3k + 1 of them) with the
// given colours at globalIDs spread evenly from 0 to 10k on each side, taking
// colour IDs from `nextID`.
inline model::Curve Curve(const std::vector<std::array<float, 2>>& pixels, float width, float height,
                          const std::vector<Rgb>& left, const std::vector<Rgb>& right, int32_t& nextID) {
  model::Curve c;
  for (const auto& p : pixels) {
    c.control_points.push_back({model::ColumnToNormalised(p[0], width), model::RowToNormalised(p[1], height)});
  }
  const int32_t end = 10 * model::SegmentCount(c);
  auto side = [&](const std::vector<Rgb>& colours, std::vector<model::ColorPoint>& out) {
    for (size_t i = 0; i < colours.size(); ++i) {
      const int32_t g = static_cast<int32_t>(i) * end / static_cast<int32_t>(colours.size() - 1);
      out.push_back(Colour(g, nextID++, colours[i]));
    }
  };
  side(left, c.left_colors);
  side(right, c.right_colors);
  return c;
}

// A closed circle of four cubic segments, clockwise on screen (rows grow
// downwards), so its left side is the outside.
inline std::vector<std::array<float, 2>> Circle(float cx, float cy, float r) {
  const float k = 0.5522847f * r;
  return {{cx + r, cy},     {cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r},     {cx - k, cy + r},
          {cx - r, cy + k}, {cx - r, cy},     {cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r},
          {cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy}};
}

// Four curves with unrelated colours crossing a 128 x 128 space.
inline model::CurveSet FourCurves() {
  const float w = 128, h = 128;
  model::CurveSet set;
  int32_t id = 0;
  set.curves.push_back(Curve({{10, 20}, {50, 5}, {80, 40}, {118, 25}}, w, h, {{0.9f, 0.1f, 0.1f}, {0.2f, 0.8f, 0.3f}},
                             {{0.1f, 0.2f, 0.9f}, {0.9f, 0.9f, 0.1f}}, id));
  set.curves.push_back(Curve({{20, 110}, {30, 60}, {70, 90}, {64, 64}, {58, 38}, {100, 70}, {115, 100}}, w, h,
                             {{0.5f, 0.1f, 0.7f}, {0.1f, 0.6f, 0.6f}, {0.9f, 0.5f, 0.1f}},
                             {{0.3f, 0.3f, 0.3f}, {0.8f, 0.2f, 0.5f}, {0.2f, 0.9f, 0.9f}}, id));
  set.curves.push_back(Curve({{5, 70}, {25, 80}, {30, 100}, {40, 125}}, w, h, {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
                             {{0.7f, 0.4f, 0.2f}, {0.1f, 0.1f, 0.5f}}, id));
  set.curves.push_back(Curve({{90, 118}, {100, 100}, {110, 90}, {122, 60}}, w, h,
                             {{0.6f, 0.9f, 0.2f}, {0.9f, 0.3f, 0.8f}}, {{0.2f, 0.4f, 0.1f}, {0.5f, 0.5f, 0.9f}}, id));
  return set;
}

}  // namespace scenes
