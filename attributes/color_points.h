// Where colour points sit: dense points at a fixed spacing along every
// curve, and their thinning to the sparse set that covers each side.
#pragma once

#include <cstdint>
#include <span>

#include "model/curve_set.h"
#include "render/colorization.h"

namespace attributes {

// Spacing of dense points and the end-point margin, in pixels of the larger
// curve-space dimension M, applied to chord lengths in normalised units
// times M: a point every 10 (about five pixels), and a last point within 5
// of the end point gives way to it.
inline constexpr float kDenseSpacing = 10.0f;
inline constexpr float kDenseEndMargin = 5.0f;

// Replaces both sides of curves 0..curveCount-1 with template points (grey,
// noise colour 0, noise size 0.5, no blur) laid at the dense spacing, the same on both sides, colour IDs alternating
// left, right from 0. Returns the new colour count. Needs no GPU.
int32_t LayDenseColorPoints(model::CurveSet& set, int32_t curveCount, float curveSpaceWidth, float curveSpaceHeight);

// The same on the renderer's counters: sets colorCount and logs
// "(INFO) : %d dense color points generated.\n". The geometry is stale
// afterwards; the caller refreshes it.
void GenerateDenseColorPoints(render::Colorization& c, model::CurveSet& set);

// Raises the radius of every colour point named in an identifier render to
// the largest reach 2 s w over the channels naming it. `entries` holds four
// packed entries per pixel, `info` four floats per pixel with s in channel 0
// (curveTarget1). Pixels row by row, channels in order; an ID that no colour
// point carries is ignored.
void MeasureColorPointRadii(model::CurveSet& set, int32_t curveCount, std::span<const float> entries,
                            std::span<const float> info);

// Thins every side of curves 0..curveCount-1 by the radii: an interior point
// is kept when it reaches somewhere and lies, along the curve, at least its
// own radius or the last kept point's radius from that point; the last kept
// interior point goes when the side's end point lies within half the end's
// radius of it; first and last points always stay. Renumbers colour IDs
// curve by curve, left then right, and returns the new colour count.
int32_t ThinColorPoints(model::CurveSet& set, int32_t curveCount);

// The "Sparse attributes" operation: dense points, one identifier render
// with diffusionSteps 0 at view scale 1 (the render settings are restored
// afterwards), radius measurement, thinning, then a normal render with the
// new points. The caller refreshes the curves (RefreshCurves) afterwards.
// Without `finalRender` the last render is left out (geometryDirty is still
// set): for a caller that fits the colours next, which renders anyway.
void GenerateSparseColorPoints(render::Colorization& c, model::CurveSet& set, bool finalRender = true);

}  // namespace attributes
