/*
 * Runs the optional colour steps on a renderer and a curve set, and offers the same on a GPU
 * context opened for the purpose. New points come first, then the fits, then the simplification,
 * each working on what the last one left in the set. After the sparse and simplify steps the
 * renderer's curves are refreshed and its geometry marked dirty. EstimateColors takes the curve
 * space size from the renderer, so the headless version refreshes the curves before calling it.
 */
#include "app/estimation.h"

#include <filesystem>

#include "app/headless_gpu.h"
#include "attributes/color_points.h"
#include "attributes/fit.h"
#include "attributes/simplify.h"
#include "core/diag.h"
#include "core/tick.h"
#include "gfx/image_file.h"

namespace app {

// A bare file name has an empty parent path, so "myCurves.xml" gives just "maxResponse.tiff".
std::string ResponsePathBeside(const std::string& curveFile) {
  const std::filesystem::path folder = std::filesystem::path(curveFile).parent_path();
  return (folder / "maxResponse.tiff").string();
}

void EstimateColors(render::Colorization& c, model::CurveSet& set, const EstimationOptions& options) {
  const int width = static_cast<int>(c.curveSpaceWidth);
  const int height = static_cast<int>(c.curveSpaceHeight);
  if (options.sparse) {
    // The fit that follows renders the new points itself.
    attributes::GenerateSparseColorPoints(c, set, !options.fit);
    c.RefreshCurves(set, width, height);
    c.geometryDirty = true;
  }
  if (options.fit) {
    // The count is a setting of the renderer, so it is replaced for the colour fit and put back at
    // once; the blur and noise fits run with the renderer's own value.
    const int savedRefinements = c.fitRefinements;
    c.fitRefinements = options.refinements;
    attributes::FitAttributes(c, set, attributes::AttributeKind::kColor);
    c.fitRefinements = savedRefinements;
    if (options.blur) {
      const int64_t start = core::TickMs();
      attributes::FitAttributes(c, set, attributes::AttributeKind::kBlur);
      core::Diag("(INFO) : %d miliseconds needed for the blur fit.\n", static_cast<int>(core::TickMs() - start));
    }
    if (options.noise) {
      attributes::FitAttributes(c, set, attributes::AttributeKind::kNoiseColor);
      attributes::FitAttributes(c, set, attributes::AttributeKind::kNoiseAttribute, options.maxResponsePath);
    }
  }
  if (options.simplify) {
    attributes::SimplifyColors(c, set);
    c.RefreshCurves(set, width, height);
    c.geometryDirty = true;
  }
}

core::Status EstimateColorsHeadless(model::CurveSet& set, int curveSpaceWidth, int curveSpaceHeight,
                                    const std::string& imagePath, const EstimationOptions& options) {
  core::Result<gfx::ImageRgbaF> photo = gfx::LoadImageRgbaF(imagePath);
  if (!photo) return core::Error{"cannot load the source image: " + photo.error()};
  core::Result<HeadlessGpu> gpu = OpenHeadlessGpu();
  if (!gpu) return core::Error{gpu.error()};
  // Declared after `gpu`, the renderer goes before the device and the context.
  std::unique_ptr<render::Colorization> renderer = render::Colorization::Create(*gpu->device, std::move(photo.value()));
  if (!renderer->ready()) return core::Error{"the renderer could not be made: " + renderer->effectError()};
  // The steps run on a copy, so an exception out of them leaves the caller's set as it was.
  model::CurveSet work = set;
  renderer->RefreshCurves(work, curveSpaceWidth, curveSpaceHeight);
  EstimateColors(*renderer, work, options);
  set = std::move(work);
  return core::Done{};
}

}  // namespace app
