// The curve line geometry: every curve of the set as short straight pieces
// whose vertices carry the interpolated attributes of both sides. The
// effect's curve passes widen the pieces and rasterise them as constraints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "model/curve_set.h"

namespace render {

// One vertex of the curve mesh, 112 bytes, in the order the vertex layout
// names them (semantic, index): POSITION 0, then TEXTURE 0..6.
struct CurveVertex {
  float position[2];   // normalised device coordinates, y up
  float left[4];       // left side: colour and blur (per mode)
  float right[4];      // right side: as left
  float neighbour[2];  // the adjacent piece's point, or kNoNeighbour
  float leftNoiseColor[4];
  float rightNoiseColor[4];
  float leftNoiseAttribute[4];  // S, D, V, A
  float rightNoiseAttribute[4];
};
static_assert(sizeof(CurveVertex) == 112, "the vertex layout assumes 112-byte vertices");

// Neighbour value of a vertex at an open end of a curve.
inline constexpr float kNoNeighbour = 10000.0f;

// For picking: a vertex position exactly as in the mesh, and its curve.
struct CurveSamplePoint {
  float x;
  float y;
  int32_t curve;
};
static_assert(sizeof(CurveSamplePoint) == 12);

// What elements TEXTURE 0 and 1 (left, right) carry.
enum class VertexMode {
  kNormal,      // colour r, g, b and the larger blur of the two sides
  kBasis,       // (b, b, b, 1): the weight of the selected colour point
  kIdentifier,  // (colorID j, 1 - u, colorID j+1, u) of the bracketing points
};

// The mode the renderer's flags select: identifier mode wins over basis mode.
VertexMode VertexModeFor(bool idMode, int32_t selectedColorID);

// Vertices of segmentCount segments: ten steps a segment, floor(lineSteps)
// pieces a step (as the float loop 0, 1/lineSteps, ... below 1 counts them),
// two vertices a piece.
size_t CurveVertexCount(int32_t segmentCount, float lineSteps);

// The vertices of curves 0 .. curveCount - 1 of the set.
size_t CurveVertexCount(const model::CurveSet& set, int32_t curveCount, float lineSteps);

// Fills `vertices` (resized to CurveVertexCount of the curves' segments) for
// curves 0 .. curveCount - 1 in the given mode, and, when `samples` is not
// null, one sample point per vertex. Attributes are interpolated linearly in
// segment steps between the colour points bracketing each step, the
// orientation D modulo pi. A curve whose last control point equals its first
// is closed: its end vertices name each other's pieces as neighbours.
void BuildCurveVertices(const model::CurveSet& set, int32_t curveCount, VertexMode mode, int32_t selectedColorID,
                        float lineSteps, std::vector<CurveVertex>& vertices, std::vector<CurveSamplePoint>* samples);

// Builds the vertices BuildCurveVertices makes, in the same order, a run of
// whole curves at a time, so that large geometry never lies whole on the
// CPU: `sink` gets each run with the number of its first vertex. A run holds
// at most `runVertices` vertices but when one curve alone has more. `run` is
// the buffer the runs are built in (kept by the caller to reuse it);
// `samples` as above, for all the curves. With `wanted`, only the curves it
// is true for are built (runs end before the others, whose vertices are
// left out), and `samples` must be null.
void BuildCurveVertexRuns(const model::CurveSet& set, int32_t curveCount, VertexMode mode, int32_t selectedColorID,
                          float lineSteps, size_t runVertices, std::vector<CurveVertex>& run,
                          std::vector<CurveSamplePoint>* samples,
                          const std::function<void(size_t firstVertex, std::span<const CurveVertex> vertices)>& sink,
                          const std::function<bool(size_t curve)>& wanted = {});

// Interpolates two orientations (radians, undirected: modulo pi) the short
// way round; w weights a. The result lies in [0, pi) for inputs above -pi.
float LerpOrientation(float a, float b, float w);

}  // namespace render
