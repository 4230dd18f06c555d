// Edge chains in a buffer of marked pixels: the primitives that count,
// follow and walk marked pixels, and the gathering of every chain in the
// order the seed search finds them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "core/point.h"

namespace extraction {

// A buffer of four floats a pixel (x, y, z, w), row-major with row 0 at the
// top, that chains are walked in. A pixel is marked when its y is greater
// than 0; walking a chain clears y of its pixels and keeps the former y in
// z. The view does not own the pixels.
struct EdgeBufferView {
  std::span<float> pixels;  // 4 * width * height floats
  int width = 0;
  int height = 0;

  float* At(int x, int y) const { return pixels.data() + 4 * (static_cast<size_t>(y) * width + x); }
  bool IsInside(int x, int y) const { return x >= 0 && x < width && y >= 0 && y < height; }
  bool IsMarked(int x, int y) const { return At(x, y)[1] > 0.0f; }
};

struct PixelPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PixelPosition&) const = default;
};

// 0 when (x, y) is not marked; otherwise the number of its marked neighbours
// inside the image (0..8). (x, y) must lie inside the image.
int CountEdgeNeighbours(const EdgeBufferView& buffer, int x, int y);

// The first marked neighbour of (x, y) in the order up-left, up, up-right,
// left, right, down-left, down, down-right, skipping positions outside the
// image; nothing when none is marked.
std::optional<PixelPosition> FindNextEdgePixel(const EdgeBufferView& buffer, int x, int y);

// The first pixel in row order whose neighbour count is exactly 1 (a chain
// end); failing that the first whose count is at least 1 (a closed contour or
// a knot); nothing when no marked pixel has a marked neighbour. Scans the
// whole buffer from the top every time.
std::optional<PixelPosition> FindChainSeed(const EdgeBufferView& buffer);

// Walks the chain starting at the marked pixel `seed`: each pixel is appended
// as (column, row), its y copied into z and then cleared, and the walk moves
// to the first marked neighbour (FindNextEdgePixel) until there is none.
core::PointList WalkChain(const EdgeBufferView& buffer, PixelPosition seed);

// Whether a chain of `pointCount` points survives the despeckle setting:
// chains of at most max(1, despeckle) points are dropped.
bool IsChainKept(size_t pointCount, int despeckle);

// Receives each chain as it is walked; it must not change the buffer's y
// channel.
using ChainStep = std::function<void(const core::PointList& chain)>;

// Walks every chain of the buffer, seeding each with what FindChainSeed
// would return at that moment, and hands it to `step`. Consumes the marks
// (marked pixels without marked neighbours are never walked and stay
// marked). Keeps the neighbour counts of all pixels up to date as walks
// clear marks, with the chain ends in a priority queue and a forward cursor
// for the first pixel with any marked neighbour, so the cost grows with the
// pixel count and the chain lengths rather than with chains x pixels.
void GatherChains(const EdgeBufferView& buffer, const ChainStep& step);

// Receives each chain as GatherChainsUntil walks it and returns true to
// stop the gathering there; the same rule on the y channel applies.
using ChainStopStep = std::function<bool(const core::PointList& chain)>;

// GatherChains that stops right after the chain for which `step` returns
// true; the chains not yet walked keep their marks.
void GatherChainsUntil(const EdgeBufferView& buffer, const ChainStopStep& step);

// The same chains in the same order, by calling FindChainSeed from the top
// for every chain. The reference the fast gathering is checked against; its
// cost is chains x pixels.
void GatherChainsByRescan(const EdgeBufferView& buffer, const ChainStep& step);

}  // namespace extraction
