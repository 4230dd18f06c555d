// `tessaline vectorize`: the whole extraction pipeline on the headless
// context, from a photograph to a curve file: the scale stack, the edge
// analysis, tracing of every chain, then the renderer's view of the curves.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/estimation.h"
#include "app/headless_gpu.h"
#include "core/diag.h"
#include "core/tick.h"
#include "extraction/derivative_stack.h"
#include "extraction/extraction.h"
#include "gfx/device.h"
#include "gfx/image_file.h"
#include "model/curve_set_xml.h"
#include "render/colorization.h"

namespace app {
namespace {

constexpr std::string_view kVectorizeHelp =
    "Usage: tessaline vectorize IMAGE -o CURVES.xml [options]\n"
    "\n"
    "Finds the edges of a photograph over a stack of scales, traces every\n"
    "edge chain into a chain of Bezier curves and writes them as a CurveSetXML\n"
    "file whose curve space is the image size. Then every curve gets sparse\n"
    "colour points on both sides, their colours, noise colours and noise\n"
    "shapes fitted to the photograph by least squares.\n"
    "Prints curves: N and segments: N; progress and the time of each stage go\n"
    "to stderr.\n"
    "\n"
    "Options:\n"
    "  --accuracy E      error bound of the Bezier fit in squared pixels (default 1.6)\n"
    "  --despeckle N     drop edge chains of at most N pixels (default 15)\n"
    "  --canny-low X     low threshold as a fraction of the high one, 0 to 1 (default 0.57)\n"
    "  --canny-high X    fraction of a level's pixels that are not strong edges,\n"
    "                    0 to 1 (default 0.99)\n"
    "  --stack-level L   the stack level traced (default 0; at most the last level)\n"
    "  --stack-result    trace the edges tracked across all levels instead of one level\n"
    "  --texture-stack   build the texture stack (boundaries of local contrast)\n"
    "  --refine N        correction rounds of the colour fit (default 8, 0 to 100)\n"
    "  --no-noise        fit the colours only, not the noise colours and shapes\n"
    "  --grey            leave the curves grey: no colour estimation\n"
    "  --max-response PATH  where the noise shape search writes its TIFF\n"
    "                    (default Media/maxResponse.tiff)\n"
    "  --render OUT.png  also draw the curves as the right pane would, write the\n"
    "                    picture as a PNG and print psnr_db: X against the photograph\n";

struct VectorizeOptions {
  std::string image, output, render;
  float accuracy = 1.6f;
  int despeckle = 15;
  float cannyLow = 0.57f;
  float cannyHigh = 0.99f;
  int stackLevel = 0;
  bool stackResult = false;
  bool textureStack = false;
  bool estimate = true;
  bool noise = true;
  int refinements = 8;
  std::string maxResponsePath = attributes::kMaxResponsePath;
};

bool ParseNumber(const std::string& text, double low, double high, double& out) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(value >= low && value <= high)) return false;
  out = value;
  return true;
}

// Attribute estimation of the traced curves against the photograph, before
// the file is written: sparse colour points, then the fit.
void EstimateCurveAttributes(render::Colorization& colorization, model::CurveSet& curveSet,
                             const VectorizeOptions& o) {
  if (!o.estimate) return;
  EstimationOptions steps;
  steps.sparse = true;
  steps.fit = true;
  steps.refinements = o.refinements;
  steps.noise = o.noise;
  steps.maxResponsePath = o.maxResponsePath;
  EstimateColors(colorization, curveSet, steps);
}

uint8_t ToByte(float value) {
  return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f));
}

// Renders the pane at the image size and writes it; prints psnr_db against
// the renderer's own copy of the photograph.
bool RenderPicture(gfx::Device& device, render::Colorization& colorization, const model::CurveSet& curveSet,
                   int width, int height, const std::string& path, std::ostream& out) {
  colorization.CreatePaneTargets(width, height);
  colorization.RenderPaneDiffusion(curveSet);
  const std::vector<float> picture = device.ReadBack(colorization.paneColor());
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> rgb(pixels * 3);
  double squared = 0.0;
  for (size_t p = 0; p < pixels; ++p) {
    const bool empty = picture[4 * p + 3] < -0.5f;
    for (size_t c = 0; c < 3; ++c) {
      rgb[3 * p + c] = empty ? 0 : ToByte(picture[4 * p + c]);
      const double d = (rgb[3 * p + c] - static_cast<double>(ToByte(colorization.imagePixels[4 * p + c]))) / 255.0;
      squared += d * d;
    }
  }
  const core::Status saved = gfx::SavePng(path, width, height, 3, rgb);
  if (!saved) {
    core::Diag("(ERROR) : Cannot write the picture: %s\n", saved.error().c_str());
    return false;
  }
  const double mse = squared / static_cast<double>(pixels * 3);
  char line[64];
  std::snprintf(line, sizeof line, "psnr_db: %.2f\n", mse == 0 ? 99.0 : -10.0 * std::log10(mse));
  out << line;
  return true;
}

}  // namespace

int RunVectorize(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) {
    out << kVectorizeHelp;
    return kExitOk;
  }
  VectorizeOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--stack-result") {
      o.stackResult = true;
    } else if (a == "--texture-stack") {
      o.textureStack = true;
    } else if (a == "--grey") {
      o.estimate = false;
    } else if (a == "--no-noise") {
      o.noise = false;
    } else if (a == "-o" || a == "--output" || a == "--render" || a == "--accuracy" || a == "--despeckle" ||
               a == "--canny-low" || a == "--canny-high" || a == "--stack-level" || a == "--refine" ||
               a == "--max-response") {
      if (i + 1 >= args.size()) return UsageError(err, a + " needs a value", "vectorize");
      const std::string& v = args[++i];
      double number = 0.0;
      if (a == "-o" || a == "--output") {
        o.output = v;
      } else if (a == "--render") {
        o.render = v;
      } else if (a == "--max-response") {
        o.maxResponsePath = v;
      } else if (a == "--accuracy") {
        if (!ParseNumber(v, 0.0, 1.0e6, number)) return UsageError(err, "--accuracy takes 0 to 1e6", "vectorize");
        o.accuracy = static_cast<float>(number);
      } else if (a == "--despeckle") {
        if (!ParseNumber(v, 0, 1.0e6, number) || number != std::floor(number)) {
          return UsageError(err, "--despeckle takes a whole number from 0 to 1000000", "vectorize");
        }
        o.despeckle = static_cast<int>(number);
      } else if (a == "--refine") {
        if (!ParseNumber(v, 0, 100, number) || number != std::floor(number)) {
          return UsageError(err, "--refine takes 0 to 100", "vectorize");
        }
        o.refinements = static_cast<int>(number);
      } else if (a == "--canny-low" || a == "--canny-high") {
        if (!ParseNumber(v, 0.0, 1.0, number)) return UsageError(err, a + " takes 0 to 1", "vectorize");
        (a == "--canny-low" ? o.cannyLow : o.cannyHigh) = static_cast<float>(number);
      } else {
        if (!ParseNumber(v, 0, extraction::kMaxStackLevels - 1, number) || number != std::floor(number)) {
          return UsageError(err, "--stack-level takes a level from 0 to 29", "vectorize");
        }
        o.stackLevel = static_cast<int>(number);
      }
    } else if (a.starts_with("-")) {
      return UsageError(err, "unknown option '" + a + "'", "vectorize");
    } else if (o.image.empty()) {
      o.image = a;
    } else {
      return UsageError(err, "vectorize takes one image", "vectorize");
    }
  }
  if (o.image.empty() || o.output.empty()) {
    return UsageError(err, "vectorize needs an image and -o CURVES.xml", "vectorize");
  }

  std::optional<HeadlessGpu> headless = OpenHeadlessGpu();
  if (!headless) return kExitFailed;
  gfx::Device& gpu = *headless->device;

  int64_t start = core::TickMs();
  std::unique_ptr<extraction::Extraction> extraction = extraction::Extraction::Create(
      gpu, o.image, 0, 0, extraction::kExtractEffectPath,
      o.textureStack ? extraction::kTextureDerivativeStack : extraction::kDerivativeStack);
  if (!extraction->ready()) return kExitFailed;
  core::Diag("(INFO) : %d miliseconds needed for the scale stack.\n", static_cast<int>(core::TickMs() - start));
  const int width = extraction->imageWidth;
  const int height = extraction->imageHeight;
  extraction->curveAccuracy = o.accuracy;
  extraction->despeckle = o.despeckle;
  extraction->cannyHigh = o.cannyHigh;
  extraction->cannyLow = std::fmin(o.cannyLow, o.cannyHigh);
  extraction->stackImage = extraction::ClampStackImage(o.stackLevel, std::max(width, height));
  extraction->useStackResult = o.stackResult;

  start = core::TickMs();
  extraction->AnalyseEgdes();
  core::Diag("(INFO) : %d miliseconds needed for the edge analysis.\n", static_cast<int>(core::TickMs() - start));

  start = core::TickMs();
  model::CurveSet curveSet;
  extraction->TraceFullEgdes(curveSet);
  core::Diag("(INFO) : %d miliseconds needed for tracing.\n", static_cast<int>(core::TickMs() - start));

  start = core::TickMs();
  std::unique_ptr<render::Colorization> colorization = render::Colorization::Create(gpu, o.image);
  if (colorization->ready()) {
    colorization->RefreshCurves(curveSet, width, height);
    EstimateCurveAttributes(*colorization, curveSet, o);
    core::Diag("(INFO) : %d miliseconds needed for the renderer.\n", static_cast<int>(core::TickMs() - start));
  } else if (!o.render.empty()) {
    return kExitFailed;
  }

  const model::CurveCounters counters = model::CountCurves(curveSet);
  if (!model::WriteCurveSetXML(o.output, curveSet, static_cast<float>(width), static_cast<float>(height),
                               counters.curveCount)) {
    return kExitFailed;
  }
  out << "curves: " << counters.curveCount << "\n"
      << "segments: " << counters.segmentCount << "\n";
  if (!o.render.empty()) {
    start = core::TickMs();
    if (!RenderPicture(gpu, *colorization, curveSet, width, height, o.render, out)) return kExitFailed;
    core::Diag("(INFO) : %d miliseconds needed for the picture.\n", static_cast<int>(core::TickMs() - start));
  }
  return kExitOk;
}

}  // namespace app
