#include "app/estimation.h"

#include "attributes/color_points.h"
#include "attributes/fit.h"
#include "attributes/simplify.h"
#include "gfx/device.h"
#include "gfx/headless_context.h"
#include "gfx/image_file.h"

namespace app {

void EstimateColors(render::Colorization& c, model::CurveSet& set, const EstimationOptions& options) {
  const int width = static_cast<int>(c.curveSpaceWidth);
  const int height = static_cast<int>(c.curveSpaceHeight);
  if (options.sparse) {
    attributes::GenerateSparseColorPoints(c, set);
    c.RefreshCurves(set, width, height);
    c.geometryDirty = true;
  }
  if (options.fit) {
    const int savedRefinements = c.fitRefinements;
    c.fitRefinements = options.refinements;
    attributes::FitAttributes(c, set, attributes::AttributeKind::kColor);
    c.fitRefinements = savedRefinements;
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
  core::Result<std::unique_ptr<gfx::HeadlessContext>> context = gfx::HeadlessContext::Create();
  if (!context) return core::Error{"no OpenGL 4.5 context: " + context.error()};
  core::Result<std::unique_ptr<gfx::Device>> device = gfx::Device::CreateOnCurrentContext(0, 0);
  if (!device) return core::Error{"no OpenGL device: " + device.error()};
  core::Status status = core::Done{};
  {
    std::unique_ptr<render::Colorization> renderer =
        render::Colorization::Create(*device.value(), std::move(photo.value()));
    if (!renderer->ready()) {
      status = core::Error{"the renderer could not be made: " + renderer->effectError()};
    } else {
      model::CurveSet work = set;
      renderer->RefreshCurves(work, curveSpaceWidth, curveSpaceHeight);
      EstimateColors(*renderer, work, options);
      set = std::move(work);
    }
  }
  // The renderer's GPU objects go before the device and the context.
  device.value().reset();
  return status;
}

}  // namespace app
