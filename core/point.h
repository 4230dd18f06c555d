// Double-precision points in image pixels, and the growable point lists that
// carry edge chains, strokes and fitted control points.
#pragma once

#include <vector>

namespace core {

struct PointD {
  double x = 0.0;
  double y = 0.0;
};

using PointList = std::vector<PointD>;

}  // namespace core
