// Turning traced edge chains into curves of the curve set: the grey curve
// built from a fitted point list, and the tracing of every chain of the work
// buffer.
#pragma once

#include <cstdint>
#include <span>

#include "core/point.h"
#include "extraction/edge_chains.h"
#include "extraction/subpixel_chains.h"
#include "model/curve_set.h"

namespace extraction {

// Number of colour points each extracted curve carries: two a side.
inline constexpr int32_t kExtractedCurveColorPoints = 4;

// A curve from `points`, 3k + 1 control points in pixels (column, row) of an
// imageWidth x imageHeight image, converted to normalised coordinates in
// double precision and stored as float32. Each side gets two grey colour
// points (0.5, 0.5, 0.5) at globalID 0 and 10k, with noise shape S = 0.5 and
// everything else 0; colorIDs are firstColorID, +1 on the left and +2, +3 on
// the right.
model::Curve MakeExtractedCurve(const core::PointList& points, int32_t firstColorID, int imageWidth, int imageHeight);

// Rebuilds a work buffer from one level's Canny result (both four floats a
// pixel, same size): edge pixels (x > 0) get x copied, y = 1 and z, w
// copied; every other pixel becomes 0.
void CopyLevelToWorkBuffer(std::span<const float> edgeLevel, std::span<float> workBuffer);

// What tracing made, for the caller's summary.
struct TraceSummary {
  int curves = 0;
  int controlPoints = 0;
};

// Gathers the chains of `workBuffer` (consuming its marks), fits every chain
// longer than max(1, despeckle) points with FitBezierChain at curveAccuracy
// (squared pixels), and appends one curve per fitted chain to `curveSet`,
// in chain order, with colorIDs 0-3 for the first, 4-7 for the second and so
// on; the caller empties the set first. Writes the start line and the
// "%d curves with %d control points traced." line.
// Without `subpixel` the curves follow the pixel chains (points at the pixel
// indices). With it, the kept chains are joined where they continue each
// other (JoinPixelChains), moved onto the edge and smoothed (RefineChain)
// and fitted with FitRefinedChain, so closed loops give closed curves; the
// points are then in the continuous plane, pixel centres at +0.5.
TraceSummary TraceEdgeCurves(const EdgeBufferView& workBuffer, int despeckle, float curveAccuracy,
                             model::CurveSet& curveSet, const SubpixelSettings* subpixel = nullptr);

}  // namespace extraction
