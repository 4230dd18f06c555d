// Fitting a chain of cubic Bezier segments to a sequence of points
// (Schneider's algorithm for digitised curves).
#pragma once

#include "core/point.h"

namespace extraction {

// Fits d[0 .. n-1] (image pixels) with as few cubic segments as keep every
// point's squared distance to the curve, at its parameter, below
// `errorBound` (squared pixels). Appends the first three control points of
// each segment, in order, to `out`; the caller appends d[n - 1] to finish a
// list of 3k + 1 points. A single point, or a run of coincident points,
// gives one segment with all control points on it. n <= 0 appends nothing.
// Pure: all work memory is the call's own, and the recursion is an explicit
// work list, so long chains cannot exhaust the stack.
void FitBezierChain(const core::PointD* d, int n, double errorBound, core::PointList& out);

// FitBezierChain with the end tangents given rather than taken from the
// first and last two points: `tangentLeft` leaves d[0] into the curve,
// `tangentRight` leaves d[n - 1] back into it (unit vectors), and the
// parameters are also improved (Newton-Raphson) for segments whose error is
// within 16 times the bound, not only within its square, so that small
// bounds on smooth points do not split where better parameters would do;
// the tangent at a split is LocalTangent's over 8 pixels of arc.
// n < 2 is fitted as FitBezierChain above.
void FitBezierChain(const core::PointD* d, int n, double errorBound, core::PointD tangentLeft,
                    core::PointD tangentRight, core::PointList& out);

// The unit tangent at d[i], in the direction of growing index: the
// derivative at d[i] of a parabola in arc length fitted by least squares to
// the points within `reach` pixels of arc length on either side (at least
// two on each side that has them), so that neither the noise of the nearest
// points nor the bend of the curve tilts it.
core::PointD LocalTangent(const core::PointD* d, int n, int i, double reach);

}  // namespace extraction
