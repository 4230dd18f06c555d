#include "extraction/edge_analysis.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <mutex>

#include "core/diag.h"
#include "core/parallel.h"
#include "extraction/bezier_fit.h"

namespace extraction {
namespace {

// Both factors are widened before the product, since 50000 x 50000 pixels would overflow a 32-bit
// int.
size_t PixelCount(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// Fewest rows a thread of a per-pixel pass takes.
constexpr int kMinRowsPerBand = 32;

// Runs row(y) for every row over bands on the machine's cores.
template <typename Row>
void ForRows(int height, Row&& row) {
  core::ForBands(height, kMinRowsPerBand, [&](int first, int end) {
    for (int y = first; y < end; ++y) row(y);
  });
}

// The low byte of trunc(v), as a byte image channel stores an out-of-range
// value; NaN and infinities give 0.
std::uint8_t LowByte(float v) {
  if (!std::isfinite(v)) return 0;
  // The clamp keeps the value within int64_t, as converting a larger double is undefined. The mask
  // then wraps instead of saturating: 300.7 gives 44 and -1 gives 255.
  const double t = std::clamp(std::trunc(static_cast<double>(v)), -4.0e18, 4.0e18);
  return static_cast<std::uint8_t>(static_cast<int64_t>(t) & 0xFF);
}

// The edge pixel of `level` nearest to `start` in the 3 x 3 window around
// `current` (coordinates clamped into the image); the first in scan order
// wins a tie.
std::optional<PixelPosition> SearchWindow(const StackLevel& level, int width, int height, PixelPosition current,
                                          PixelPosition start) {
  // No two pixels of the image are this far apart, so the first edge pixel met always beats the
  // starting bound.
  int64_t bound = static_cast<int64_t>(width) * width + static_cast<int64_t>(height) * height;
  std::optional<PixelPosition> found;
  for (int dy = -1; dy <= 1; ++dy) {
    const int y = std::clamp(current.y + dy, 0, height - 1);
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = std::clamp(current.x + dx, 0, width - 1);
      if (!(level.edgeLevel[4 * (static_cast<size_t>(y) * width + x)] > 0.0f)) continue;
      // Distance is measured from start, not current, which limits drift: with start (5, 5) and
      // current (6, 5), an edge at (5, 5) scores 0 and beats one at (7, 5), which scores 4.
      const int64_t ddx = x - start.x;
      const int64_t ddy = y - start.y;
      const int64_t distance = ddx * ddx + ddy * ddy;
      if (distance < bound) {
        bound = distance;
        found = PixelPosition{x, y};
      }
    }
  }
  return found;
}

}  // namespace

float StackResponseMax(std::span<const StackLevel> levels) {
  // Starting at 1 keeps the result usable as a divisor even when no level has an edge.
  float responseMax = 1.0f;
  for (const StackLevel& level : levels) {
    for (size_t i = 0; i < level.edgeLevel.size(); i += 4) {
      if (level.edgeLevel[i] >= responseMax) responseMax = level.edgeLevel[i];
    }
  }
  return responseMax;
}

float TrackEdgesAcrossStack(std::span<StackLevel> levels, int width, int height, float responseMax,
                            std::span<float> result) {
  assert(result.size() == 4 * PixelCount(width, height));
  const int n = static_cast<int>(levels.size());
  // The quarters can coincide in a small stack: two levels give 0, 1 and 1, so the 50% and 75%
  // lines both come before level 1.
  const int q1 = n / 4;
  const int q2 = n / 2;
  const int q3 = (3 * n) / 4;
  float lifetimeMax = 1.0f;
  for (int d = 0; d < n; ++d) {
    if (d == q1) core::Diag("(INFO) : Extraction::AnalyseEgdes() - 25%% done..\n");
    if (d == q2) core::Diag("(INFO) : Extraction::AnalyseEgdes() - 50%% done..\n");
    if (d == q3) core::Diag("(INFO) : Extraction::AnalyseEgdes() - 75%% done..\n");
    const std::vector<float>& here = levels[static_cast<size_t>(d)].edgeLevel;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const float response = here[4 * (static_cast<size_t>(y) * width + x)];
        if (!(response > 0.0f)) continue;
        const PixelPosition start{x, y};
        float best = response;
        PixelPosition bestPosition = start;
        // One step of a track into level l. False means the window held no edge and ends that
        // direction, so a track cannot skip a level. Both directions share best and bestPosition.
        // Only y is written, so the x values that decide later starts stay intact.
        const auto follow = [&](int l, PixelPosition& current) {
          StackLevel& level = levels[static_cast<size_t>(l)];
          const std::optional<PixelPosition> found = SearchWindow(level, width, height, current, start);
          if (!found) return false;
          float* pixel = level.edgeLevel.data() + 4 * (static_cast<size_t>(found->y) * width + found->x);
          pixel[1] = 1.0f;
          current = *found;
          if (pixel[0] > best) {
            best = pixel[0];
            bestPosition = *found;
          }
          return true;
        };
        PixelPosition current = start;
        for (int l = d - 1; l >= 0 && follow(l, current); --l) {}
        int top = d;
        // The upward walk restarts from the starting pixel, not from where the downward walk
        // ended. top rises only after a successful step.
        current = start;
        for (int l = d + 1; l < n && follow(l, current); ++l) top = l;

        float* r = result.data() + 4 * (static_cast<size_t>(bestPosition.y) * width + bestPosition.x);
        // Tracks from different starts can peak at the same position; the later one overwrites
        // both values. With responseMax 4, a best of 2 is stored as 127.5.
        r[0] = 255.0f * best / responseMax;
        // A track that stays in level 0 has top 0. It is stored as 1 because y = 0 would leave the
        // pixel unmarked and hidden from the chain walk.
        r[1] = static_cast<float>(std::max(1, top));
        if (r[1] >= lifetimeMax) lifetimeMax = r[1];
      }
    }
  }
  return lifetimeMax;
}

void CleanStackLevels(std::span<StackLevel> levels, int width, int height, int despeckle, int stackImage,
                      std::span<float> result) {
  const size_t pixels = PixelCount(width, height);
  assert(result.size() == 4 * pixels);
  // Each level is cleaned in place, all levels at once, each walk on a
  // thread of its own: the level's edges are marked in its own y, and what
  // the marking and the walk overwrite (y and z) is kept aside for the
  // pixels that had anything there, the edges and, outside the analysis,
  // pixels with a y of their own; the rest stays 0.
  const int levelCount = static_cast<int>(levels.size());
  core::ForBands(levelCount, 1, [&](int first, int end) {
    struct Saved {
      size_t index;
      float y, z;
      bool edge;
    };
    std::vector<Saved> saved;
    for (int l = first; l < end; ++l) {
      float* d = levels[static_cast<size_t>(l)].edgeLevel.data();
      saved.clear();
      for (size_t i = 0; i < pixels; ++i) {
        float* p = d + 4 * i;
        const bool edge = p[0] > 0.0f;
        if (!edge && p[1] == 0.0f) continue;
        saved.push_back({i, p[1], p[2], edge});
        p[1] = edge ? 1.0f : 0.0f;
      }
      // Pixels of dropped chains and the last point of every kept chain
      // lose their response; the kept ones keep it, with their mark
      // cleared by the walk.
      GatherChains(EdgeBufferView{levels[static_cast<size_t>(l)].edgeLevel, width, height},
                   [&](const core::PointList& chain) {
                     const size_t keep = IsChainKept(chain.size(), despeckle) ? chain.size() - 1 : 0;
                     for (size_t k = keep; k < chain.size(); ++k) {
                       d[4 * (static_cast<size_t>(chain[k].y) * width + static_cast<size_t>(chain[k].x))] = 0.0f;
                     }
                   });
      for (const Saved& s : saved) {
        float* p = d + 4 * s.index;
        // A kept pixel still has its response and was walked; an edge pixel
        // without marked neighbours was never walked and is still marked.
        const bool kept = s.edge && p[0] > 0.0f && p[1] == 0.0f;
        if (s.edge && !kept) p[0] = 0.0f;
        p[1] = kept ? 1.0f : s.y;
        p[2] = s.z;
      }
    }
  });
  // Only the selected level's cleaned edges go on.
  const float* s =
      stackImage >= 0 && stackImage < levelCount ? levels[static_cast<size_t>(stackImage)].edgeLevel.data() : nullptr;
  ForRows(height, [&](int y) {
    for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
      float* r = result.data() + 4 * i;
      const bool edge = s != nullptr && s[4 * i] > 0.0f;
      r[0] = edge ? s[4 * i] : 0.0f;
      r[1] = edge ? 1.0f : 0.0f;
      r[2] = r[3] = 0.0f;
    }
  });
}

std::vector<std::uint8_t> LevelEdgeImage(const StackLevel& level, float responseMax) {
  const size_t pixels = level.edgeLevel.size() / 4;
  std::vector<std::uint8_t> image(4 * pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const std::uint8_t v = LowByte(255.0f * level.edgeLevel[4 * i] / responseMax);
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(4 * i), 4, v);
  }
  return image;
}

std::vector<std::uint8_t> LevelMagnitudeImage(const StackLevel& level) {
  const size_t pixels = level.edgeLevel.size() / 4;
  std::vector<std::uint8_t> image(4 * pixels);
  for (size_t i = 0; i < pixels; ++i) {
    // After AnalyseStack, y holds only the mark, so red is 0 or 1 here.
    image[4 * i] = LowByte(level.edgeLevel[4 * i + 1]);
    image[4 * i + 1] = LowByte(level.edgeLevel[4 * i + 2]);
    image[4 * i + 2] = LowByte(level.edgeLevel[4 * i + 3]);
    image[4 * i + 3] = 255;
  }
  return image;
}

std::vector<std::uint8_t> TracedResultImage(std::span<float> result, int width, int height, int despeckle,
                                            float lifetimeMax) {
  std::vector<std::uint8_t> image(4 * PixelCount(width, height), 0);
  GatherChains(EdgeBufferView{result, width, height}, [&](const core::PointList& chain) {
    if (!IsChainKept(chain.size(), despeckle)) return;
    for (size_t k = 0; k + 1 < chain.size(); ++k) {
      const size_t i = static_cast<size_t>(chain[k].y) * width + static_cast<size_t>(chain[k].x);
      const std::uint8_t red = LowByte(result[4 * i]);
      // A red of 0 would look like a pixel off the chains; both 0.4 and 256 have a low byte of 0
      // and become 1.
      image[4 * i] = red == 0 ? 1 : red;
      // The walk left the lifetime in z: 3 out of a maximum of 12 gives 63. After cleaning, both
      // values are 1 and green is 255.
      image[4 * i + 1] = LowByte(result[4 * i + 2] * 255.0f / lifetimeMax);
    }
  });
  return image;
}

AnalysisResult AnalyseStack(std::span<StackLevel> levels, int width, int height, const AnalysisSettings& settings) {
  const size_t pixels = PixelCount(width, height);
  // A stack whose build was stopped part-way has levels with no buffers:
  // there is nothing to analyse, and no edges.
  const bool whole = std::all_of(levels.begin(), levels.end(),
                                 [&](const StackLevel& level) { return level.edgeLevel.size() >= 4 * pixels; });
  if (!whole) {
    core::Diag("(ERROR) : Extraction::AnalyseEgdes() - the scale stack is incomplete; no edges\n");
    AnalysisResult none;
    none.result.assign(4 * pixels, 0.0f);
    return none;
  }
  core::Diag("(INFO) : Extraction::AnalyseEgdes() - Applying Canny to all stack levels..\n");
  // Each level on a thread of its own.
  const int levelCount = static_cast<int>(levels.size());
  core::ForBands(levelCount, 1, [&](int first, int end) {
    for (StackLevel& level : levels.subspan(static_cast<size_t>(first), static_cast<size_t>(end - first))) {
      if (level.derivativeLevel.empty()) continue;
      ApplyCanny(width, height, level.derivativeLevel, level.magnitudeLevel, level.responseLevel, settings.canny,
                 level.edgeLevel);
    }
  });

  AnalysisResult out;
  // StackResponseMax and the clearing of every level's y in one pass over
  // the levels' rows.
  std::mutex maxLock;
  core::ForBands(levelCount * height, kMinRowsPerBand, [&](int first, int end) {
    float bandMax = 1.0f;
    for (int row = first; row < end; ++row) {
      float* d =
          levels[static_cast<size_t>(row / height)].edgeLevel.data() + 4 * static_cast<size_t>(row % height) * width;
      for (int x = 0; x < width; ++x) {
        if (d[4 * x] >= bandMax) bandMax = d[4 * x];
        d[4 * x + 1] = 0.0f;
      }
    }
    const std::lock_guard lock(maxLock);
    out.responseMax = std::max(out.responseMax, bandMax);
  });
  // Cleaning writes every value of R; tracking expects it cleared.
  if (settings.useStackResult) {
    out.result.assign(4 * pixels, 0.0f);
  } else {
    out.result.resize(4 * pixels);
  }
  out.lifetimeMax = 1.0f;
  if (settings.useStackResult) {
    core::Diag("(INFO) : Extraction::AnalyseEgdes() - Stack edge processing started..\n");
    out.lifetimeMax = TrackEdgesAcrossStack(levels, width, height, out.responseMax, out.result);
    core::Diag("(INFO) : Extraction::AnalyseEgdes() - Stack processing finished.\n");
  } else {
    CleanStackLevels(levels, width, height, settings.despeckle, settings.stackImage, out.result);
  }

  core::Diag("(INFO) : Extraction::AnalyseEgdes() - Sending Canny results to GPU\n");
  if (!settings.makeViews) return out;
  out.levelEdgeImages.resize(levels.size());
  out.levelMagnitudeImages.resize(levels.size());
  core::ForBands(levelCount, 1, [&](int first, int end) {
    for (auto l = static_cast<size_t>(first); l < static_cast<size_t>(end); ++l) {
      out.levelEdgeImages[l] = LevelEdgeImage(levels[l], out.responseMax);
      out.levelMagnitudeImages[l] = LevelMagnitudeImage(levels[l]);
    }
  });
  // The traced view walks a copy: the work buffer gets R with its marks.
  std::vector<float> walked = out.result;
  out.tracedResultImage = TracedResultImage(walked, width, height, settings.despeckle, out.lifetimeMax);
  return out;
}

std::optional<PixelPosition> NearestEdgePixel(const EdgeBufferView& workBuffer, float px, float py) {
  float best = 10000000.0f;
  std::optional<PixelPosition> target;
  for (int i = 0; i < workBuffer.height; ++i) {
    for (int j = 0; j < workBuffer.width; ++j) {
      if (!workBuffer.IsMarked(j, i)) continue;
      const float dx = static_cast<float>(j) - px;
      const float dy = static_cast<float>(i) - py;
      const float d = dx * dx + dy * dy;
      if (d < best) {
        best = d;
        target = PixelPosition{j, i};
      }
    }
  }
  // best is a squared distance, so the root is compared with the limit; exactly 4 pixels still
  // counts.
  if (!target || std::sqrt(best) > 4.0f) return std::nullopt;
  return target;
}

std::optional<core::PointList> ChainThrough(const EdgeBufferView& workBuffer, PixelPosition target) {
  std::optional<core::PointList> selected;
  // The stop leaves later chains marked. A target without marked neighbours is on no chain, so
  // looking for it consumes them all and finds nothing.
  GatherChainsUntil(workBuffer, [&](const core::PointList& chain) {
    for (const core::PointD& p : chain) {
      if (static_cast<int>(p.x) == target.x && static_cast<int>(p.y) == target.y) {
        selected = chain;
        return true;
      }
    }
    return false;
  });
  return selected;
}

core::PointList FitPointChain(const core::PointList& points, float curveAccuracy) {
  core::PointList fitted;
  if (points.empty()) return fitted;
  FitBezierChain(points.data(), static_cast<int>(points.size()), static_cast<double>(curveAccuracy), fitted);
  // The fitter's output lacks the closing end point: two segments give 6 points, and this makes 7.
  fitted.push_back(points.back());
  return fitted;
}

int32_t NextColorID(const model::CurveSet& set) { return model::CountCurves(set).colorCount; }

bool HasDuplicateCurve(const model::CurveSet& set, const model::Curve& curve) {
  if (curve.control_points.empty()) return false;
  const model::ControlPoint& first = curve.control_points.front();
  for (const model::Curve& other : set.curves) {
    if (other.control_points.empty() || other.nb_control_points() != curve.nb_control_points()) continue;
    // Exact comparison works for curves started from the same pixel in the same image size, since
    // equal inputs convert to equal floats. Later control points are not compared.
    if (other.control_points.front().x == first.x && other.control_points.front().y == first.y) return true;
  }
  return false;
}

}  // namespace extraction
