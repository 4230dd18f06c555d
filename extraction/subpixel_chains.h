// Edge chains moved off the pixel grid onto the edge itself: each chain
// pixel slides along the chain's normal to the ridge of the edge strength,
// the points are smoothed without shrinking, chains that continue each other
// are joined and chains whose ends meet become closed loops. The fitter then
// sees the edge rather than the staircase of marked pixels.
//
// Coordinates: the pixel chains hold pixel indices (column, row); refined
// points are in the continuous image plane where pixel (x, y) covers
// [x, x + 1) x [y, y + 1), so a pixel's centre is (x + 0.5, y + 0.5). That is
// the plane MakeExtractedCurve normalises.
#pragma once

#include <span>
#include <vector>

#include "core/point.h"

namespace extraction {

struct SubpixelSettings {
  // The edge strength the ridge is sought in, one float a pixel, row-major,
  // width * height (a level's responseLevel). Empty: the points stay at the
  // pixel centres and are only smoothed.
  std::span<const float> strength;
  int width = 0;
  int height = 0;
  // How far the strength peaks before an edge along each axis, pixels
  // (StackResponseLean for a level's response); the points are moved back.
  double lean = 0.0;
  // How far a point may move along the normal, pixels.
  double maxShift = 1.0;
  // Taubin smoothing passes (each a shrinking and an inflating step).
  int smoothingPasses = 6;
  // Chain ends closer than this (pixels, between the pixel centres) may be
  // joined, and a chain whose two ends are this close is closed.
  double joinDistance = 3.0;
  // Largest turn, radians, between the direction a chain leaves an end and
  // the direction the other chain continues, for a join or a closure.
  double joinAngle = 0.8;
  // Chains of fewer pixels are never closed into loops.
  int minLoopPixels = 8;
};

// A chain of points with whether it closes on itself. A closed chain does not
// repeat its first point at the end.
struct RefinedChain {
  core::PointList points;
  bool closed = false;
};

// Joins pixel chains whose ends continue each other (ends within
// joinDistance, directions within joinAngle) and marks chains whose ends
// meet as closed. At a place where three or more chain ends meet (a junction)
// nothing is joined, so no chain runs on into another branch. Chains keep
// the order of their first piece.
std::vector<RefinedChain> JoinPixelChains(const std::vector<core::PointList>& chains, const SubpixelSettings& settings);

// Moves every point of a pixel chain to the edge: along the normal of the
// chain (estimated over a few neighbours) to the maximum of the strength (a
// Gaussian through the strength at -1, 0, +1 pixels, bilinearly sampled),
// corrected by the strength's lean and at most maxShift; then
// smoothingPasses of Taubin smoothing (lambda 0.5, mu -0.53), which removes
// the staircase without shrinking curves. The ends of an open chain move only
// along the normal.
RefinedChain RefineChain(const RefinedChain& pixels, const SubpixelSettings& settings);

// The share of the tracing's error bound (squared pixels) the fit of refined
// chains uses. The bound was chosen for pixel chains, whose staircase alone
// lies up to half a pixel off the edge; refined points lie within about a
// tenth of that, so the same setting asks for a fit five times closer in
// distance (1.6 square pixels: 0.25 pixels).
inline constexpr double kRefinedBoundShare = 1.0 / 25.0;

// Fits a refined chain with FitBezierChain's error bound (squared pixels),
// the end tangents estimated over the first and last few points; a closed
// chain gives a closed curve whose last control point equals the first, with
// the same tangent on both sides of that point. 3k + 1 points.
core::PointList FitRefinedChain(const RefinedChain& chain, double errorBound);

}  // namespace extraction
