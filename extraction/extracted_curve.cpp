/*
 * Turns the marked pixels of a work buffer into grey curves in a curve set. CopyLevelToWorkBuffer
 * can fill such a buffer from one level; TraceEdgeCurves then gathers its chains, fits them,
 * directly or after joining and refining, and has MakeExtractedCurve convert each point list.
 * Tracing consumes the marks, so the buffer must be filled again before another trace.
 */
#include "extraction/extracted_curve.h"

#include <cassert>
#include <vector>

#include "core/diag.h"
#include "extraction/bezier_fit.h"

namespace extraction {
namespace {

model::ColorPoint GreyColorPoint(int32_t globalID, int32_t colorID) {
  model::ColorPoint point;
  point.color[0] = point.color[1] = point.color[2] = 0.5f;
  point.globalID = globalID;
  point.colorID = colorID;
  point.noiseAttribute.S = 0.5f;
  return point;
}

}  // namespace

model::Curve MakeExtractedCurve(const core::PointList& points, int32_t firstColorID, int imageWidth, int imageHeight) {
  assert(imageWidth > 0 && imageHeight > 0);
  model::Curve curve;
  curve.control_points.reserve(points.size());
  const double w = imageWidth;
  const double h = imageHeight;
  for (const core::PointD& p : points) {
    // Maps 0 to -1 and the full width or height to 1: column 50 of a 200 pixel wide image becomes
    // -0.5. Row 0 lands at -1.
    curve.control_points.push_back({static_cast<float>(2.0 * p.x / w - 1.0), static_cast<float>(2.0 * p.y / h - 1.0)});
  }
  // 3k + 1 points make k segments, and the integer division drops the extra point: 7 points give 2
  // segments.
  const int32_t lastGlobalID = model::kStepsPerSegment * (static_cast<int32_t>(points.size()) / 3);
  curve.left_colors = {GreyColorPoint(0, firstColorID), GreyColorPoint(lastGlobalID, firstColorID + 1)};
  curve.right_colors = {GreyColorPoint(0, firstColorID + 2), GreyColorPoint(lastGlobalID, firstColorID + 3)};
  return curve;
}

void CopyLevelToWorkBuffer(std::span<const float> edgeLevel, std::span<float> workBuffer) {
  assert(edgeLevel.size() == workBuffer.size() && edgeLevel.size() % 4 == 0);
  for (size_t i = 0; i < edgeLevel.size(); i += 4) {
    const bool isEdge = edgeLevel[i] > 0.0f;
    workBuffer[i] = isEdge ? edgeLevel[i] : 0.0f;
    // Sets the mark that chain walking looks for, whatever the level held in y.
    workBuffer[i + 1] = isEdge ? 1.0f : 0.0f;
    workBuffer[i + 2] = isEdge ? edgeLevel[i + 2] : 0.0f;
    workBuffer[i + 3] = isEdge ? edgeLevel[i + 3] : 0.0f;
  }
}

TraceSummary TraceEdgeCurves(const EdgeBufferView& workBuffer, int despeckle, float curveAccuracy,
                             model::CurveSet& curveSet, const SubpixelSettings* subpixel) {
  core::Diag("(INFO) : Extraction::TraceFullEgdes() - Starting to trace curves..\n");

  // Every chain is fitted before any curve is made, so the curves come out
  // in the order the chains were found.
  std::vector<core::PointList> fitted;
  if (subpixel) {
    // Joining compares chains with each other, so all kept ones must be collected before any is
    // fitted.
    std::vector<core::PointList> kept;
    GatherChains(workBuffer, [&](const core::PointList& chain) {
      if (IsChainKept(chain.size(), despeckle)) kept.push_back(chain);
    });
    for (const RefinedChain& joined : JoinPixelChains(kept, *subpixel)) {
      fitted.push_back(FitRefinedChain(RefineChain(joined, *subpixel), curveAccuracy * kRefinedBoundShare));
    }
  } else {
    GatherChains(workBuffer, [&](const core::PointList& chain) {
      if (!IsChainKept(chain.size(), despeckle)) return;
      core::PointList& points = fitted.emplace_back();
      FitBezierChain(chain.data(), static_cast<int>(chain.size()), curveAccuracy, points);
      points.push_back(chain.back());
    });
  }

  TraceSummary summary;
  for (size_t i = 0; i < fitted.size(); ++i) {
    // colorIDs count from this call's first curve, not from the set's size, so they are unique
    // only if the set came in empty. The third curve starts at 8.
    curveSet.curves.push_back(MakeExtractedCurve(fitted[i], kExtractedCurveColorPoints * static_cast<int32_t>(i),
                                                 workBuffer.width, workBuffer.height));
    summary.controlPoints += static_cast<int>(fitted[i].size());
  }
  summary.curves = static_cast<int>(fitted.size());
  core::Diag("(INFO) : %d curves with %d control points traced.\n", summary.curves, summary.controlPoints);
  return summary;
}

}  // namespace extraction
