// The analysis of the scale stack after Canny (tracking edges across levels
// or cleaning every level of short chains), the byte images the extraction
// view shows, and the single-chain tracing under the pointer. Plain
// buffers only; the Extraction object uploads the images.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/point.h"
#include "extraction/canny.h"
#include "extraction/derivative_stack.h"
#include "extraction/edge_chains.h"
#include "model/curve_set.h"

namespace extraction {

struct AnalysisSettings {
  CannySettings canny;
  int despeckle = 15;
  bool useStackResult = false;
  int stackImage = 0;
  // The byte images of the extraction view; a caller that never draws the
  // view (the command line) leaves them out and saves a few bytes a pixel
  // for every level.
  bool makeViews = true;
};

// Everything one analysis produces. Images are width * height * 4 bytes
// (red, green, blue, alpha), row 0 at the top.
struct AnalysisResult {
  float responseMax = 1.0f;
  float lifetimeMax = 1.0f;
  // The result buffer R as it stands before the traced view walks it: four
  // floats a pixel, what the work buffer receives.
  std::vector<float> result;
  std::vector<std::vector<std::uint8_t>> levelEdgeImages;       // one per level
  std::vector<std::vector<std::uint8_t>> levelMagnitudeImages;  // one per level
  std::vector<std::uint8_t> tracedResultImage;
};

// The largest Canny response (edgeLevel x) over all pixels of all levels,
// but at least 1.
float StackResponseMax(std::span<const StackLevel> levels);

// Follows every edge pixel of every level into the levels below and above
// (each step the nearest edge pixel, to the starting pixel, in the 3 x 3
// window around the last one found), marks reached pixels with y = 1 in
// their level and writes at the position of the strongest response along
// the way R.x = 255 * best / responseMax and R.y = lifetime (the top level
// reached, at least 1). Writes the 25%, 50% and 75% progress lines before
// their levels. `result` is 4 * width * height floats, cleared by the
// caller. Returns the largest lifetime written, at least 1.
float TrackEdgesAcrossStack(std::span<StackLevel> levels, int width, int height, float responseMax,
                            std::span<float> result);

// Drops from every level the chains of at most max(1, despeckle) pixels and
// the last point of every kept chain (kept pixels get y = 1 in their
// level), then leaves in `result` only the cleaned edges of level
// `stackImage`: x = response, y = 1, everything else 0. A stackImage with no
// level leaves `result` empty (all 0).
void CleanStackLevels(std::span<StackLevel> levels, int width, int height, int despeckle, int stackImage,
                      std::span<float> result);

// The grey edge view of a level: every channel trunc(255 * x / responseMax).
std::vector<std::uint8_t> LevelEdgeImage(const StackLevel& level, float responseMax);
// The magnitude view of a level: low bytes of trunc(y), trunc(z), trunc(w), and 255.
std::vector<std::uint8_t> LevelMagnitudeImage(const StackLevel& level);
// The traced result view: walks the chains of `result` (consuming its marks)
// and for every kept chain's points but the last writes red = low byte of
// trunc(R.x), or 1 when that is 0, and green = low byte of
// trunc(R.z * 255 / lifetimeMax).
std::vector<std::uint8_t> TracedResultImage(std::span<float> result, int width, int height, int despeckle,
                                            float lifetimeMax);

// Canny on every level, then tracking or cleaning, the views (unless
// settings.makeViews is false: then all view images are empty) and R, with the
// diagnostic lines of the analysis. `levels` keep their Canny results as
// changed by the analysis. A level without its inputs (derivativeLevel
// empty) has been through Canny already: its edgeLevel is taken as it is.
AnalysisResult AnalyseStack(std::span<StackLevel> levels, int width, int height, const AnalysisSettings& settings);

// The nearest marked pixel of the work buffer to (px, py) pixels, ties to
// the first in row order, when it lies within 4 pixels.
std::optional<PixelPosition> NearestEdgePixel(const EdgeBufferView& workBuffer, float px, float py);

// Walks the chains of the work buffer until one contains `target` and
// returns it; chains walked before it are consumed. Nothing when no chain
// contains it.
std::optional<core::PointList> ChainThrough(const EdgeBufferView& workBuffer, PixelPosition target);

// Points of a Bezier chain fitted to `points` at `curveAccuracy` (squared
// pixels), the last input point appended: 3k + 1 points. Empty input gives
// an empty list.
core::PointList FitPointChain(const core::PointList& points, float curveAccuracy);

// The colorID the next appended curve starts at: 0 for an empty set, else 1 +
// the larger colorID of the last left and last right colour point of the
// last curve.
int32_t NextColorID(const model::CurveSet& set);

// True when a curve of the set starts at the same control point (float32
// equality) and has as many control points as `curve`.
bool HasDuplicateCurve(const model::CurveSet& set, const model::Curve& curve);

}  // namespace extraction
