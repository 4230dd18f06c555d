/*
 * Turns one photograph into a set of curves and the renderer that colours them. The photograph is
 * loaded and, if too large, shrunk; a float copy is set aside for the renderer, and the 8-bit
 * image is handed over to the extraction, which traces the curves that the renderer then colours.
 * Progress reports between the stages double as cancel points, and a refused one drops the whole
 * result. A separate step scales the blur when the curves are wanted at the photograph's own size.
 */
#include "app/vectorize_pipeline.h"

#include <algorithm>
#include <cmath>

#include "core/diag.h"
#include "core/tick.h"
#include "extraction/derivative_stack.h"
#include "extraction/extraction.h"
#include "gfx/image_file.h"

namespace app {
namespace {

// Shares of the whole run, from timings of the bundled photograph: the
// colouring takes most of it.
constexpr double kStackEnd = 0.08, kAnalysisEnd = 0.12, kTracingEnd = 0.15;

// The photograph to analyse: as read, or reduced by area averaging to about
// `maxPixels` when it has more (said on stderr). Nothing when it cannot be
// read (said why).
struct WorkingPhoto {
  gfx::ImageRgba8 image;
  int photoWidth = 0, photoHeight = 0;
};
std::optional<WorkingPhoto> LoadWorkingPhoto(const VectorizeSettings& o) {
  core::Result<gfx::ImageRgba8> photo = gfx::LoadImageRgba8(o.image);
  // An image that was read but has no pixels counts as a failure too, so both sizes are at least 1
  // from here on.
  if (!photo || photo->width <= 0 || photo->height <= 0) {
    core::Diag("(ERROR) : Extraction::Extraction() - cannot read the source image: %s\n",
               photo ? (o.image + ": empty image").c_str() : photo.error().c_str());
    return std::nullopt;
  }
  WorkingPhoto working{std::move(photo.value()), 0, 0};
  working.photoWidth = working.image.width;
  working.photoHeight = working.image.height;
  // Multiplied as doubles, since 50000 x 50000 would already overflow an int.
  const double pixels = static_cast<double>(working.photoWidth) * working.photoHeight;
  if (o.maxPixels > 0 && pixels > o.maxPixels) {
    // The square root spreads the reduction over both sides: 8000 x 6000 with a limit of 4000000
    // gives a scale of about 0.2887, so 2309 x 1732. Each side is rounded on its own, so the
    // product is only near the limit, and a very thin photograph keeps at least one pixel a side.
    const double scale = std::sqrt(o.maxPixels / pixels);
    const int width = std::max(1, static_cast<int>(std::lround(working.photoWidth * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(working.photoHeight * scale)));
    working.image = gfx::ShrinkImage(working.image, width, height);
    core::Diag(
        "(WARNING) : %s: %d x %d is more than --max-pixels %d: analysed at %d x %d; the curves are in the "
        "photo's own coordinates\n",
        o.image.c_str(), working.photoWidth, working.photoHeight, o.maxPixels, width, height);
  }
  return working;
}

// The scale stack, the edge analysis and the tracing of every chain, each
// timed; nothing when the extraction cannot be made (it has said why).
std::optional<VectorizedCurves> TraceCurves(gfx::Device& device, const VectorizeSettings& o, gfx::ImageRgba8 photo) {
  int64_t start = core::TickMs();
  std::unique_ptr<extraction::Extraction> extraction;
  const int largerSide = std::max(photo.width, photo.height);
  // A low threshold above the high one is pulled down to it: 1.2 and 0.99 become 0.99 and 0.99.
  // The stack and the extraction's settings below must both get this value.
  const float cannyLow = std::fmin(o.cannyLow, o.cannyHigh);
  const int32_t stackImage = extraction::ClampStackImage(o.stackLevel, largerSide);
  {
    // The stack is analysed once and never shown: each level goes through
    // Canny as it is built and keeps only what the tracing reads.
    extraction::LeanStack lean;
    lean.canny = {cannyLow, o.cannyHigh};
    // Has to agree with stackImage and useStackResult set on the extraction below, as the lean
    // stack keeps only what this choice needs.
    lean.tracedLevel = o.stackResult ? 0 : stackImage;
    const core::ProgressStage stage("Scale stack", 0.0, kStackEnd);
    extraction = extraction::Extraction::Create(
        device, std::move(photo), o.image, extraction::kExtractEffectPath,
        o.textureStack ? extraction::kTextureDerivativeStack : extraction::kDerivativeStack, lean);
  }
  if (!extraction->ready() || !core::ReportProgress(kStackEnd)) return std::nullopt;
  core::Diag("(INFO) : %d miliseconds needed for the scale stack.\n", static_cast<int>(core::TickMs() - start));
  VectorizedCurves traced;
  traced.width = extraction->imageWidth;
  traced.height = extraction->imageHeight;
  // The analysis and the tracing take no settings as arguments; they have to be in these fields
  // before either runs.
  extraction->curveAccuracy = o.accuracy;
  extraction->despeckle = o.despeckle;
  extraction->cannyHigh = o.cannyHigh;
  extraction->cannyLow = cannyLow;
  extraction->stackImage = stackImage;
  extraction->useStackResult = o.stackResult;
  extraction->subpixelChains = !o.pixelChains;
  extraction->hasPane = false;

  start = core::TickMs();
  {
    // The braces end the stage before the report that follows, whose fraction is of the whole run.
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
  // Declared outside the condition so that the hooks stay in force until the function returns.
  if (hooks != nullptr) scope.emplace(*hooks);
  std::optional<WorkingPhoto> photo = LoadWorkingPhoto(settings);
  if (!photo) return std::nullopt;
  // Must come before TraceCurves, which takes the pixels away; only the two sizes in `photo` are
  // used after that.
  core::Result<gfx::ImageRgbaF> source = gfx::ToImageRgbaF(photo->image, settings.image);
  if (!source) {
    core::Diag("(ERROR) : %s\n", source.error().c_str());
    return std::nullopt;
  }
  std::optional<VectorizedCurves> traced = TraceCurves(device, settings, std::move(photo->image));
  if (!traced) return std::nullopt;
  traced->photoWidth = photo->photoWidth;
  traced->photoHeight = photo->photoHeight;

  // Without a renderer the curves stay grey.
  const int64_t start = core::TickMs();
  traced->renderer = render::Colorization::Create(device, std::move(source.value()));
  render::Colorization& c = *traced->renderer;
  if (c.ready()) {
    c.RefreshCurves(traced->set, traced->width, traced->height);
    if (settings.estimate) {
      const core::ProgressStage stage("Colours", kTracingEnd, 1.0);
      ResidualOptions residual = settings.residual;
      // The despeckle bound of the tracing replaces whatever the residual options carried, so both
      // drop chains by the same length.
      residual.despeckle = settings.despeckle;
      RefineByResidual(device, c, traced->set, traced->width, traced->height, settings.steps, residual);
    }
    core::Diag("(INFO) : %d miliseconds needed for the renderer.\n", static_cast<int>(core::TickMs() - start));
  }
  // A stop answered here discards even finished curves. When the colouring was skipped, progress
  // jumps to the end from the tracing's share.
  if (!core::ReportProgress(1.0)) return std::nullopt;
  return traced;
}

model::CurveSet CurvesAtPhotoSize(const VectorizedCurves& curves) {
  model::CurveSet set = curves.set;
  if (curves.photoWidth == curves.width && curves.photoHeight == curves.height) return set;
  // The root of the area ratio is one factor for both axes, whose own ratios can differ slightly
  // by rounding. For 8000 x 6000 worked at 2309 x 1732 it is about 3.46, so a blur of 2 becomes
  // about 6.9.
  const auto blurScale = static_cast<float>(std::sqrt(static_cast<double>(curves.photoWidth) * curves.photoHeight /
                                                      (static_cast<double>(curves.width) * curves.height)));
  for (model::Curve& curve : set.curves) {
    for (auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (model::ColorPoint& p : *side) p.blur *= blurScale;
    }
  }
  return set;
}

}  // namespace app
