// The whole way from a photograph to coloured curves, as `tessaline
// vectorize` and the window's "Vectorize" button run it: the scale stack,
// the edge analysis, the tracing of every chain, then (unless grey) the
// colours, the residual rounds, the blur and the noise.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/estimation.h"
#include "app/residual_refinement.h"
#include "core/progress.h"
#include "gfx/device.h"
#include "model/curve_set.h"
#include "render/colorization.h"

namespace app {

// The pipeline's settings; the defaults are the command's.
struct VectorizeSettings {
  std::string image;      // the photograph
  float accuracy = 1.6f;  // error bound of the Bezier fit, squared pixels
  int despeckle = 15;     // edge chains of at most this many pixels are dropped
  float cannyLow = 0.57f, cannyHigh = 0.99f;
  int stackLevel = 0;
  bool stackResult = false, textureStack = false;
  // Curves on the edge pixels rather than on the subpixel edge.
  bool pixelChains = false;
  bool estimate = true;  // false leaves the curves grey
  // The estimation steps; maxResponsePath is where the noise shape search
  // writes its responses.
  EstimationOptions steps{.sparse = true, .fit = true, .noise = true, .blur = true, .maxResponsePath = ""};
  ResidualOptions residual;
  // A photograph of more pixels is analysed and coloured at a working size
  // of about this many (same aspect); 0: always at its own size. The
  // analysis needs about 1 GB a megapixel at its peak.
  int maxPixels = 4000000;
};

// The curves in a curve space of the working size (the photograph's,
// unless it was reduced), the photograph's own size, and the renderer that
// coloured them (made on the working photograph; not ready() when it could
// not be made, the curves then grey).
struct VectorizedCurves {
  model::CurveSet set;
  int width = 0, height = 0;
  int photoWidth = 0, photoHeight = 0;
  std::unique_ptr<render::Colorization> renderer;
};

// The curves for a curve space of the photograph's own size. Points are
// normalised to the curve space, so only the blur, in curve-space pixels,
// grows when the working size was reduced.
model::CurveSet CurvesAtPhotoSize(const VectorizedCurves& curves);

// Runs the pipeline on `device` with `hooks` receiving its progress (stages
// "Scale stack", "Edge analysis", "Tracing", then those of the colouring)
// and answering whether to go on; without hooks the reports go to the
// caller's (core::ProgressScope), if any. Nothing when the photograph cannot be read or
// the extraction cannot be made (said on the diagnostic channel), or when a
// report was answered with stop.
std::optional<VectorizedCurves> VectorizePhoto(gfx::Device& device, const VectorizeSettings& settings,
                                               const core::ProgressHooks* hooks = nullptr);

}  // namespace app
