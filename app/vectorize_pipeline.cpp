#include "app/vectorize_pipeline.h"

#include <algorithm>
#include <cmath>

#include "core/diag.h"
#include "core/tick.h"
#include "extraction/derivative_stack.h"
#include "extraction/extraction.h"

namespace app {
namespace {

// Shares of the whole run, from timings of the bundled photograph: the
// colouring takes most of it.
constexpr double kStackEnd = 0.08, kAnalysisEnd = 0.12, kTracingEnd = 0.15;

// The scale stack, the edge analysis and the tracing of every chain, each
// timed; nothing when the extraction cannot be made (it has said why).
std::optional<VectorizedCurves> TraceCurves(gfx::Device& device, const VectorizeSettings& o) {
  int64_t start = core::TickMs();
  std::unique_ptr<extraction::Extraction> extraction;
  {
    const core::ProgressStage stage("Scale stack", 0.0, kStackEnd);
    extraction = extraction::Extraction::Create(
        device, o.image, 0, 0, extraction::kExtractEffectPath,
        o.textureStack ? extraction::kTextureDerivativeStack : extraction::kDerivativeStack);
  }
  if (!extraction->ready() || !core::ReportProgress(kStackEnd)) return std::nullopt;
  core::Diag("(INFO) : %d miliseconds needed for the scale stack.\n", static_cast<int>(core::TickMs() - start));
  VectorizedCurves traced;
  traced.width = extraction->imageWidth;
  traced.height = extraction->imageHeight;
  extraction->curveAccuracy = o.accuracy;
  extraction->despeckle = o.despeckle;
  extraction->cannyHigh = o.cannyHigh;
  extraction->cannyLow = std::fmin(o.cannyLow, o.cannyHigh);
  extraction->stackImage = extraction::ClampStackImage(o.stackLevel, std::max(traced.width, traced.height));
  extraction->useStackResult = o.stackResult;
  extraction->subpixelChains = !o.pixelChains;

  start = core::TickMs();
  {
    const core::ProgressStage stage("Edge analysis", kStackEnd, kAnalysisEnd);
    extraction->AnalyseEgdes();
  }
  if (!core::ReportProgress(kAnalysisEnd)) return std::nullopt;
  core::Diag("(INFO) : %d miliseconds needed for the edge analysis.\n", static_cast<int>(core::TickMs() - start));

  start = core::TickMs();
  {
    const core::ProgressStage stage("Tracing", kAnalysisEnd, kTracingEnd);
    extraction::Extraction& e = *extraction;
    core::RunAside([&e, &traced] { e.TraceFullEgdes(traced.set); });
  }
  if (!core::ReportProgress(kTracingEnd)) return std::nullopt;
  core::Diag("(INFO) : %d miliseconds needed for tracing.\n", static_cast<int>(core::TickMs() - start));
  return traced;
}

}  // namespace

std::optional<VectorizedCurves> VectorizePhoto(gfx::Device& device, const VectorizeSettings& settings,
                                               const core::ProgressHooks* hooks) {
  std::optional<core::ProgressScope> scope;
  if (hooks != nullptr) scope.emplace(*hooks);
  std::optional<VectorizedCurves> traced = TraceCurves(device, settings);
  if (!traced) return std::nullopt;

  // Without a renderer the curves stay grey.
  const int64_t start = core::TickMs();
  traced->renderer = render::Colorization::Create(device, settings.image);
  render::Colorization& c = *traced->renderer;
  if (c.ready()) {
    c.RefreshCurves(traced->set, traced->width, traced->height);
    if (settings.estimate) {
      const core::ProgressStage stage("Colours", kTracingEnd, 1.0);
      ResidualOptions residual = settings.residual;
      residual.despeckle = settings.despeckle;
      RefineByResidual(device, c, traced->set, traced->width, traced->height, settings.steps, residual);
    }
    core::Diag("(INFO) : %d miliseconds needed for the renderer.\n", static_cast<int>(core::TickMs() - start));
  }
  if (!core::ReportProgress(1.0)) return std::nullopt;
  return traced;
}

}  // namespace app
