#include "extraction/edge_chains.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <queue>
#include <vector>

namespace extraction {
namespace {

// The search order of FindNextEdgePixel: the row above, then left and right,
// then the row below, each from left to right.
constexpr PixelPosition kNeighbourOrder[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// WalkChain over any view of the marks: isMarked(x, y) must agree with the
// buffer's y channel, and onClear(p) is called right after p's mark is
// cleared. The next pixel is chosen in kNeighbourOrder, as FindNextEdgePixel
// does.
template <typename IsMarked, typename OnClear>
core::PointList Walk(const EdgeBufferView& buffer, PixelPosition seed, IsMarked&& isMarked, OnClear&& onClear) {
  assert(buffer.IsInside(seed.x, seed.y));
  core::PointList chain;
  PixelPosition current = seed;
  for (;;) {
    float* pixel = buffer.At(current.x, current.y);
    chain.push_back({static_cast<double>(current.x), static_cast<double>(current.y)});
    pixel[2] = pixel[1];
    pixel[1] = 0.0f;
    onClear(current);
    bool found = false;
    for (const PixelPosition& o : kNeighbourOrder) {
      const int nx = current.x + o.x;
      const int ny = current.y + o.y;
      if (buffer.IsInside(nx, ny) && isMarked(nx, ny)) {
        current = {nx, ny};
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  return chain;
}

}  // namespace

int CountEdgeNeighbours(const EdgeBufferView& buffer, int x, int y) {
  assert(buffer.IsInside(x, y));
  if (!buffer.IsMarked(x, y)) return 0;
  int count = 0;
  for (const PixelPosition& o : kNeighbourOrder) {
    const int nx = x + o.x;
    const int ny = y + o.y;
    if (buffer.IsInside(nx, ny) && buffer.IsMarked(nx, ny)) ++count;
  }
  return count;
}

std::optional<PixelPosition> FindNextEdgePixel(const EdgeBufferView& buffer, int x, int y) {
  for (const PixelPosition& o : kNeighbourOrder) {
    const int nx = x + o.x;
    const int ny = y + o.y;
    if (buffer.IsInside(nx, ny) && buffer.IsMarked(nx, ny)) return PixelPosition{nx, ny};
  }
  return std::nullopt;
}

std::optional<PixelPosition> FindChainSeed(const EdgeBufferView& buffer) {
  for (int y = 0; y < buffer.height; ++y) {
    for (int x = 0; x < buffer.width; ++x) {
      if (CountEdgeNeighbours(buffer, x, y) == 1) return PixelPosition{x, y};
    }
  }
  for (int y = 0; y < buffer.height; ++y) {
    for (int x = 0; x < buffer.width; ++x) {
      if (CountEdgeNeighbours(buffer, x, y) >= 1) return PixelPosition{x, y};
    }
  }
  return std::nullopt;
}

core::PointList WalkChain(const EdgeBufferView& buffer, PixelPosition seed) {
  return Walk(
      buffer, seed, [&](int x, int y) { return buffer.IsMarked(x, y); }, [](PixelPosition) {});
}

bool IsChainKept(size_t pointCount, int despeckle) { return pointCount > static_cast<size_t>(std::max(1, despeckle)); }

void GatherChainsUntil(const EdgeBufferView& buffer, const ChainStopStep& step) {
  const int width = buffer.width;
  const int height = buffer.height;
  const int32_t pixelCount = width * height;
  assert(buffer.pixels.size() == 4 * static_cast<size_t>(pixelCount));

  // A byte a pixel mirrors the marks, so that walks and count updates stay
  // in a map a sixteenth of the buffer's size instead of striding through
  // the floats. Walks clear both together.
  std::vector<uint8_t> marked(static_cast<size_t>(pixelCount));
  for (int32_t i = 0; i < pixelCount; ++i) {
    marked[static_cast<size_t>(i)] = buffer.pixels[4 * static_cast<size_t>(i) + 1] > 0.0f ? 1 : 0;
  }
  const auto isMarked = [&](int x, int y) { return marked[static_cast<size_t>(y * width + x)] != 0; };

  // neighbours[i] == CountEdgeNeighbours of pixel i at every moment. Marks
  // are only ever cleared, so counts only fall: a pixel reaches 1 at most
  // once, and once at 0 it stays there.
  std::vector<uint8_t> neighbours(static_cast<size_t>(pixelCount), 0);
  // Every pixel whose count is 1 is in the queue; entries whose count has
  // since dropped to 0 are discarded when they reach the top.
  std::priority_queue<int32_t, std::vector<int32_t>, std::greater<>> chainEnds;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!isMarked(x, y)) continue;
      int count = 0;
      for (const PixelPosition& o : kNeighbourOrder) {
        if (buffer.IsInside(x + o.x, y + o.y) && isMarked(x + o.x, y + o.y)) ++count;
      }
      const int32_t i = y * width + x;
      neighbours[static_cast<size_t>(i)] = static_cast<uint8_t>(count);
      if (count == 1) chainEnds.push(i);
    }
  }
  // No pixel before the cursor has a marked neighbour any more; since counts
  // never rise again, the cursor only moves forward.
  int32_t cursor = 0;
  // Pixels that became chain ends during the current walk. Most of them are
  // the walk's own next pixel and are cleared a step later, so they join the
  // queue only if they are still ends when the walk is over; the queue is
  // not looked at during a walk.
  std::vector<int32_t> newEnds;

  const auto onClear = [&](PixelPosition p) {
    marked[static_cast<size_t>(p.y * width + p.x)] = 0;
    neighbours[static_cast<size_t>(p.y * width + p.x)] = 0;
    for (const PixelPosition& o : kNeighbourOrder) {
      const int nx = p.x + o.x;
      const int ny = p.y + o.y;
      if (!buffer.IsInside(nx, ny)) continue;
      // A marked neighbour counted the pixel just cleared; an unmarked one
      // has count 0 and is left alone.
      uint8_t& count = neighbours[static_cast<size_t>(ny * width + nx)];
      if (count > 0 && --count == 1) newEnds.push_back(ny * width + nx);
    }
  };

  for (;;) {
    for (const int32_t i : newEnds) {
      if (neighbours[static_cast<size_t>(i)] == 1) chainEnds.push(i);
    }
    newEnds.clear();
    while (!chainEnds.empty() && neighbours[static_cast<size_t>(chainEnds.top())] != 1) chainEnds.pop();
    int32_t seed;
    if (!chainEnds.empty()) {
      seed = chainEnds.top();
    } else {
      while (cursor < pixelCount && neighbours[static_cast<size_t>(cursor)] == 0) ++cursor;
      if (cursor == pixelCount) break;
      seed = cursor;
    }
    if (step(Walk(buffer, PixelPosition{seed % width, seed / width}, isMarked, onClear))) break;
  }
}

void GatherChains(const EdgeBufferView& buffer, const ChainStep& step) {
  GatherChainsUntil(buffer, [&](const core::PointList& chain) {
    step(chain);
    return false;
  });
}

void GatherChainsByRescan(const EdgeBufferView& buffer, const ChainStep& step) {
  while (const std::optional<PixelPosition> seed = FindChainSeed(buffer)) step(WalkChain(buffer, *seed));
}

}  // namespace extraction
