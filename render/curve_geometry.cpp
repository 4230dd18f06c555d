#include "render/curve_geometry.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>

namespace render {
namespace {

using model::ColorPoint;
using model::ControlPoint;
using model::Curve;

constexpr float kPi = 3.1415927f;

// Everything a side contributes to a vertex, at one place along the curve.
struct SideValues {
  float element[4];  // colour and blur, basis weight or packed IDs, per mode
  float noiseColor[4];
  float noiseAttribute[4];
  float blur;
};

// The two colour points of a side around the current step, advanced as the
// step counter grows.
class Bracket {
 public:
  explicit Bracket(const std::vector<ColorPoint>& side) : side_(side) {
    // The first pair whose upper point lies beyond globalID 0.
    while (j_ + 2 < side_.size() && side_[j_ + 1].globalID <= 0) ++j_;
  }

  void Advance(int32_t n) {
    while (Upper().globalID <= n && j_ + 2 < side_.size()) ++j_;
  }

  // Position of step place n between the two points, in their units; beyond
  // the last point it extrapolates.
  float Parameter(float n) const {
    const float g0 = static_cast<float>(Lower().globalID);
    const float g1 = static_cast<float>(Upper().globalID);
    // Coincident globalIDs have no extent: take the lower point's values.
    return g1 == g0 ? 0.0f : (n - g0) / (g1 - g0);
  }

  SideValues At(float x, VertexMode mode, int32_t selectedColorID) const {
    const ColorPoint& p = Lower();
    const ColorPoint& q = Upper();
    auto lerp = [x](float a, float b) { return (1.0f - x) * a + x * b; };
    SideValues v{};
    v.blur = lerp(p.blur, q.blur);
    switch (mode) {
      case VertexMode::kIdentifier:
        v.element[0] = static_cast<float>(p.colorID);
        v.element[1] = 1.0f - x;
        v.element[2] = static_cast<float>(q.colorID);
        v.element[3] = x;
        break;
      case VertexMode::kBasis: {
        const float beta = (1.0f - x) * (p.colorID == selectedColorID ? 1.0f : 0.0f) +
                           x * (q.colorID == selectedColorID ? 1.0f : 0.0f);
        v.element[0] = v.element[1] = v.element[2] = beta;
        v.element[3] = 1.0f;
        break;
      }
      case VertexMode::kNormal:
        for (int c = 0; c < 3; ++c) v.element[c] = lerp(p.color[c], q.color[c]);
        break;
    }
    v.noiseColor[0] = lerp(p.noiseColor.r, q.noiseColor.r);
    v.noiseColor[1] = lerp(p.noiseColor.g, q.noiseColor.g);
    v.noiseColor[2] = lerp(p.noiseColor.b, q.noiseColor.b);
    v.noiseColor[3] = lerp(p.noiseColor.a, q.noiseColor.a);
    v.noiseAttribute[0] = lerp(p.noiseAttribute.S, q.noiseAttribute.S);
    v.noiseAttribute[1] = LerpOrientation(p.noiseAttribute.D, q.noiseAttribute.D, 1.0f - x);
    v.noiseAttribute[2] = lerp(p.noiseAttribute.V, q.noiseAttribute.V);
    v.noiseAttribute[3] = lerp(p.noiseAttribute.A, q.noiseAttribute.A);
    return v;
  }

 private:
  // A side with fewer than two points breaks the model's rules; it is read
  // as its one point twice (or as neutral values) rather than out of bounds.
  const ColorPoint& Lower() const { return PointAt(j_); }
  const ColorPoint& Upper() const { return PointAt(j_ + 1); }
  const ColorPoint& PointAt(size_t i) const {
    static const ColorPoint kNone{};
    return side_.empty() ? kNone : side_[std::min(i, side_.size() - 1)];
  }

  const std::vector<ColorPoint>& side_;
  size_t j_ = 0;
};

// Fills the side elements of a vertex at fraction a of a step whose start and
// end values are given.
void Blend(const SideValues& start, const SideValues& end, float a, VertexMode mode, float* element, float* noiseColor,
           float* noiseAttribute) {
  auto lerp = [a](float s, float e) { return (1.0f - a) * s + a * e; };
  for (int c = 0; c < 4; ++c) element[c] = lerp(start.element[c], end.element[c]);
  if (mode == VertexMode::kIdentifier) {
    // The bracket is the same at both ends of a step: copy the IDs, since a
    // blend of two equal floats can round to just below the ID and name the
    // previous colour point.
    element[0] = start.element[0];
    element[2] = start.element[2];
  }
  for (int c = 0; c < 4; ++c) noiseColor[c] = lerp(start.noiseColor[c], end.noiseColor[c]);
  for (int c = 0; c < 4; ++c) noiseAttribute[c] = lerp(start.noiseAttribute[c], end.noiseAttribute[c]);
  noiseAttribute[1] = LerpOrientation(start.noiseAttribute[1], end.noiseAttribute[1], 1.0f - a);
}

void SetPoint(float* out, float x, float y) {
  out[0] = x;
  out[1] = y;
}

// Appends the vertices of one curve; returns how many.
size_t BuildCurve(const Curve& curve, VertexMode mode, int32_t selectedColorID, float lineSteps,
                  CurveVertex* vertices) {
  const int32_t segments = model::SegmentCount(curve);
  Bracket left(curve.left_colors);
  Bracket right(curve.right_colors);
  const float pieceStep = 1.0f / lineSteps;
  size_t v = 0;
  int32_t n = 0;

  for (int32_t s = 0; s < segments; ++s) {
    for (float d = 0.0f; d < 1.0f; d += model::kStepParameter) {
      const float e = d + model::kStepParameter;
      const float nf = static_cast<float>(n);
      SideValues leftStart = left.At(left.Parameter(nf), mode, selectedColorID);
      SideValues leftEnd = left.At(left.Parameter(nf + 1.0f), mode, selectedColorID);
      SideValues rightStart = right.At(right.Parameter(nf), mode, selectedColorID);
      SideValues rightEnd = right.At(right.Parameter(nf + 1.0f), mode, selectedColorID);
      if (mode == VertexMode::kNormal) {
        const float blurStart = std::max(leftStart.blur, rightStart.blur);
        const float blurEnd = std::max(leftEnd.blur, rightEnd.blur);
        leftStart.element[3] = rightStart.element[3] = blurStart;
        leftEnd.element[3] = rightEnd.element[3] = blurEnd;
      }

      for (float a = 0.0f; a < 1.0f; a += pieceStep) {
        const float b = a + pieceStep;
        const float fractions[2] = {a, b};
        for (float f : fractions) {
          CurveVertex& out = vertices[v++];
          const ControlPoint p = model::CurvePoint(curve, s, (1.0f - f) * d + f * e);
          SetPoint(out.position, p.x, -p.y);
          Blend(leftStart, leftEnd, f, mode, out.left, out.leftNoiseColor, out.leftNoiseAttribute);
          Blend(rightStart, rightEnd, f, mode, out.right, out.rightNoiseColor, out.rightNoiseAttribute);
        }
      }
      ++n;
      left.Advance(n);
      right.Advance(n);
    }
  }

  // Neighbours: each piece's end vertex names the end of the next piece and
  // each start vertex the end of the previous one (its own position).
  const size_t count = v;
  if (count == 0) return 0;
  const size_t pieces = count / 2;
  CurveVertex* piece = vertices;
  for (size_t i = 0; i < pieces; ++i) {
    CurveVertex& start = piece[2 * i];
    CurveVertex& end = piece[2 * i + 1];
    if (i > 0) SetPoint(start.neighbour, piece[2 * i - 1].position[0], piece[2 * i - 1].position[1]);
    if (i + 1 < pieces) SetPoint(end.neighbour, piece[2 * i + 3].position[0], piece[2 * i + 3].position[1]);
  }
  const ControlPoint& head = curve.control_points.front();
  const ControlPoint& tail = curve.control_points.back();
  const bool closed = head.x == tail.x && head.y == tail.y;
  CurveVertex& firstStart = piece[0];
  CurveVertex& lastEnd = piece[count - 1];
  if (closed) {
    SetPoint(firstStart.neighbour, piece[count - 2].position[0], piece[count - 2].position[1]);
    SetPoint(lastEnd.neighbour, piece[1].position[0], piece[1].position[1]);
  } else {
    SetPoint(firstStart.neighbour, kNoNeighbour, kNoNeighbour);
    SetPoint(lastEnd.neighbour, kNoNeighbour, kNoNeighbour);
  }
  return count;
}

}  // namespace

VertexMode VertexModeFor(bool idMode, int32_t selectedColorID) {
  if (idMode) return VertexMode::kIdentifier;
  return selectedColorID >= 0 ? VertexMode::kBasis : VertexMode::kNormal;
}

size_t CurveVertexCount(int32_t segmentCount, float lineSteps) {
  // Count the pieces the way the build loop makes them, so that the buffer
  // always matches what is written.
  size_t piecesPerStep = 0;
  for (float a = 0.0f; a < 1.0f; a += 1.0f / lineSteps) ++piecesPerStep;
  return piecesPerStep * static_cast<size_t>(std::max(segmentCount, 0)) * 20;
}

size_t CurveVertexCount(const model::CurveSet& set, int32_t curveCount, float lineSteps) {
  const size_t curves = std::min(set.curves.size(), static_cast<size_t>(std::max(curveCount, 0)));
  int32_t segments = 0;
  for (size_t c = 0; c < curves; ++c) segments += model::SegmentCount(set.curves[c]);
  return CurveVertexCount(segments, lineSteps);
}

void BuildCurveVertexRuns(const model::CurveSet& set, int32_t curveCount, VertexMode mode, int32_t selectedColorID,
                          float lineSteps, size_t runVertices, std::vector<CurveVertex>& run,
                          std::vector<CurveSamplePoint>* samples,
                          const std::function<void(size_t, std::span<const CurveVertex>)>& sink,
                          const std::function<bool(size_t)>& wanted) {
  const size_t curves = std::min(set.curves.size(), static_cast<size_t>(std::max(curveCount, 0)));
  assert(!wanted || samples == nullptr);
  if (samples) samples->clear();
  size_t first = 0;  // the run's first vertex in the whole geometry
  size_t used = 0;   // vertices in the run
  auto flush = [&] {
    if (used == 0) return;
    sink(first, std::span<const CurveVertex>(run).first(used));
    first += used;
    used = 0;
  };
  for (size_t c = 0; c < curves; ++c) {
    const size_t count = CurveVertexCount(model::SegmentCount(set.curves[c]), lineSteps);
    if (wanted && !wanted(c)) {
      flush();
      first += count;
      continue;
    }
    if (used > 0 && used + count > runVertices) flush();
    if (run.size() < used + count) run.resize(std::max(used + count, std::min(runVertices, size_t{1} << 16)));
    const size_t built = BuildCurve(set.curves[c], mode, selectedColorID, lineSteps, run.data() + used);
    assert(built == count);
    if (samples) {
      for (size_t i = used; i < used + built; ++i) {
        samples->push_back({run[i].position[0], run[i].position[1], static_cast<int32_t>(c)});
      }
    }
    used += built;
  }
  flush();
}

void BuildCurveVertices(const model::CurveSet& set, int32_t curveCount, VertexMode mode, int32_t selectedColorID,
                        float lineSteps, std::vector<CurveVertex>& vertices, std::vector<CurveSamplePoint>* samples) {
  vertices.assign(CurveVertexCount(set, curveCount, lineSteps), CurveVertex{});
  std::vector<CurveVertex> run;
  BuildCurveVertexRuns(set, curveCount, mode, selectedColorID, lineSteps, size_t{1} << 16, run, samples,
                       [&](size_t first, std::span<const CurveVertex> built) {
                         std::copy(built.begin(), built.end(), vertices.begin() + static_cast<ptrdiff_t>(first));
                       });
}

float LerpOrientation(float a, float b, float w) {
  float a1 = std::fmod(a + kPi, kPi);
  float b1 = std::fmod(b + kPi, kPi);
  if (std::fabs(a1 - b1) > kPi / 2.0f) {
    if (a1 < b1) {
      a1 += kPi;
    } else {
      b1 += kPi;
    }
  }
  return std::fmod(w * a1 + (1.0f - w) * b1 + kPi, kPi);
}

}  // namespace render
