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

}  // namespace extraction
