// The automatic colour estimation shared by the command-line tool's refit
// and vectorize commands: sparse colour points, the colour fit (with the
// blur, noise colour and noise shape fits) and the simplification, in this
// order, each optional.
#pragma once

#include <string>

#include "attributes/noise_estimation.h"
#include "core/result.h"
#include "model/curve_set.h"
#include "render/colorization.h"

namespace app {

struct EstimationOptions {
  bool sparse = false;  // replace every side's points by the sparse set
  bool fit = false;     // fit the colours to the renderer's source image
  int refinements = 8;  // correction rounds of the fit
  bool noise = false;   // with `fit`: also fit the noise colours and noise shapes
  bool blur = false;    // with `fit`: also fit the blur (after the colours, before the noise)
  // The noise shape search's TIFF; the commands put it beside the curve
  // file they write (ResponsePathBeside) unless told where.
  std::string maxResponsePath = attributes::kMaxResponsePath;
  bool simplify = false;  // drop colour points a Lab blend does not need
};

// Where the noise shape search's responses go by default: maxResponse.tiff
// in the folder of the curve file written (Media/maxResponse.tiff for
// Media/myCurves.xml), not in the working folder.
std::string ResponsePathBeside(const std::string& curveFile);

// Runs the chosen steps on a set whose counters the renderer holds
// (RefreshCurves done), refreshing the curves after structural changes.
// The renderer's settings are as before on return, fitRefinements included.
void EstimateColors(render::Colorization& c, model::CurveSet& set, const EstimationOptions& options);

// EstimateColors on a headless GPU context, with the photograph at
// `imagePath` as the renderer's source image and a curve space of
// curveSpaceWidth x curveSpaceHeight pixels. Fails, leaving the set as it
// was, when the image cannot be read or no context or renderer can be made.
core::Status EstimateColorsHeadless(model::CurveSet& set, int curveSpaceWidth, int curveSpaceHeight,
                                    const std::string& imagePath, const EstimationOptions& options);

}  // namespace app
