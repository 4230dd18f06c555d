// `tessaline render`: the pane render of a curve file on the headless
// context, written as a PNG.
#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include "app/command_line.h"
#include "app/command_options.h"
#include "app/commands.h"
#include "app/headless_gpu.h"
#include "app/pane_picture.h"
#include "core/diag.h"
#include "core/memory_budget.h"
#include "gfx/image_file.h"
#include "model/curve_set_xml.h"
#include "render/colorization.h"

namespace app {
namespace {

constexpr std::string_view kRenderHelp =
    "Usage: tessaline render CURVES.xml -o OUT.png [options]\n"
    "  or:  tessaline render CURVES.xml... --out-dir DIR [-j N] [--json] [options]\n"
    "\n"
    "Draws the diffusion-curve picture of a curve file as the window's right\n"
    "pane would (diffusion, antialiasing, blur and noise) and writes it as an\n"
    "8-bit PNG.\n"
    "\n"
    "Options:\n"
    "  --image IMAGE  the source photograph (default: a neutral grey image of\n"
    "                 the curve-space size); also prints psnr_db: X, the\n"
    "                 picture against the photograph resampled to its size\n"
    "  --size WxH     size of the picture (default: the curve-space size)\n"
    "  --steps N      diffusion iterations per frame (default 8)\n"
    "  --frames N     frames to render (default 1: every frame starts again\n"
    "                 from the curves, so one frame is the finished picture)\n"
    "  --no-noise     leave the procedural noise out\n"
    "  --verbose      every progress line (on a terminal otherwise one line\n"
    "                 that updates in place)\n"
    "  --out-dir DIR  write DIR/NAME.png for each CURVES.xml .../NAME.xml, with\n"
    "                 -j N files at a time (default: the cores divided by the\n"
    "                 software renderer's threads), --json for one JSON object\n"
    "                 per file instead of the summary table; exit 1 if any failed\n"
    "  --max-memory SIZE  the memory budget (see 'tessaline --help')\n";

struct RenderOptions {
  std::string curves, output, image;
  int width = 0, height = 0;
  int steps = 8;
  int frames = 1;
  bool noise = true;
  BatchOptions batch;
};

// Bilinear resampling of an RGBA image to width x height, pixel centres
// mapped onto pixel centres.
std::vector<float> Resample(const gfx::ImageRgbaF& image, int width, int height) {
  if (image.width == width && image.height == height) return image.pixels;
  std::vector<float> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  auto at = [&](int x, int y, int c) {
    x = std::clamp(x, 0, image.width - 1);
    y = std::clamp(y, 0, image.height - 1);
    return image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4 +
                        static_cast<size_t>(c)];
  };
  for (int y = 0; y < height; ++y) {
    const float sy =
        (static_cast<float>(y) + 0.5f) * static_cast<float>(image.height) / static_cast<float>(height) - 0.5f;
    const int y0 = static_cast<int>(std::floor(sy));
    const float fy = sy - static_cast<float>(y0);
    for (int x = 0; x < width; ++x) {
      const float sx =
          (static_cast<float>(x) + 0.5f) * static_cast<float>(image.width) / static_cast<float>(width) - 0.5f;
      const int x0 = static_cast<int>(std::floor(sx));
      const float fx = sx - static_cast<float>(x0);
      for (int c = 0; c < 4; ++c) {
        const float top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
        const float bottom = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
        out[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4 +
            static_cast<size_t>(c)] = top * (1 - fy) + bottom * fy;
      }
    }
  }
  return out;
}

bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const std::optional<double> w = ParseNumber(text.substr(0, x), 1, gfx::kMaxImageSide, true);
  const std::optional<double> h = ParseNumber(text.substr(x + 1), 1, gfx::kMaxImageSide, true);
  if (!w || !h) return false;
  width = static_cast<int>(*w);
  height = static_cast<int>(*h);
  return true;
}

std::optional<int> ParseRenderOptions(const std::vector<std::string>& args, RenderOptions& o, std::ostream& out,
                                      std::ostream& err) {
  const FileCommand render{
      "render", kRenderHelp, "render takes one curve file", "render needs a curve file and -o OUT.png", {}};
  const CommandOption options[] = {
      TextOption("--image", o.image),
      {"--size",
       {},
       [&o](const std::string& v) { return ParseSize(v, o.width, o.height); },
       "--size takes WxH, e.g. 600x400",
       {}},
      WholeOption("--steps", 0, 1000, o.steps, "--steps takes 0 to 1000"),
      WholeOption("--frames", 1, 100000, o.frames, "--frames takes 1 to 100000"),
      FlagOption("--no-noise", o.noise, false),
  };
  return ParseFileCommand(args, render, options, o.curves, o.output, out, err, &o.batch);
}

// What the picture is made of: the curve file and, with --image, the photograph.
struct RenderInputs {
  model::CurveFile file;
  int curveWidth = 0, curveHeight = 0;  // the curve space in whole pixels
  std::optional<gfx::ImageRgbaF> photo;
};

// Reads the inputs; a file that cannot be read has sent its "(ERROR) : " line.
std::optional<RenderInputs> LoadRenderInputs(const RenderOptions& o) {
  core::Result<model::CurveFile> file = model::ReadCurveSetXML(o.curves);
  if (!file) return std::nullopt;
  RenderInputs in;
  in.file = std::move(file.value());
  in.curveWidth = static_cast<int>(in.file.curveSpaceWidth);
  in.curveHeight = static_cast<int>(in.file.curveSpaceHeight);
  if (!o.image.empty()) {
    core::Result<gfx::ImageRgbaF> loaded = gfx::LoadImageRgbaF(o.image);
    if (!loaded) {
      core::Diag("(ERROR) : Cannot load the source image: %s\n", loaded.error().c_str());
      return std::nullopt;
    }
    in.photo = std::move(loaded.value());
  }
  return in;
}

// Without --size the picture takes the curve-space size, or else the photograph's.
void ChoosePictureSize(const RenderInputs& in, RenderOptions& o) {
  if (o.width != 0) return;
  o.width = in.curveWidth > 0 ? in.curveWidth : (in.photo ? in.photo->width : 0);
  o.height = in.curveHeight > 0 ? in.curveHeight : (in.photo ? in.photo->height : 0);
}

// The renderer's source image: the photograph, or a neutral grey image of
// the curve-space size (at least one pixel; the picture's size when the
// curve space is larger than any image). An error when it would pass the
// memory budget.
core::Result<gfx::ImageRgbaF> SourceImage(const RenderInputs& in, const RenderOptions& o) {
  if (in.photo) return *in.photo;
  const bool fits = in.curveWidth <= gfx::kMaxImageSide && in.curveHeight <= gfx::kMaxImageSide;
  const int width = std::max(fits ? in.curveWidth : o.width, 1);
  const int height = std::max(fits ? in.curveHeight : o.height, 1);
  const size_t floats = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  const core::Status budget = core::CheckMemory(
      "the grey source image of " + std::to_string(width) + " x " + std::to_string(height), floats * sizeof(float));
  if (!budget) return core::Error{budget.error()};
  return gfx::ImageRgbaF{width, height, std::vector<float>(floats, 0.5f)};
}

// Renders the pane as the options say; nothing when the renderer cannot be
// made (it has said why).
std::optional<std::vector<uint8_t>> DrawPicture(gfx::Device& device, RenderInputs& in, const RenderOptions& o) {
  core::Result<gfx::ImageRgbaF> source = SourceImage(in, o);
  if (!source) {
    core::Diag("(ERROR) : %s\n", source.error().c_str());
    return std::nullopt;
  }
  std::unique_ptr<render::Colorization> renderer = render::Colorization::Create(device, std::move(source.value()));
  if (!renderer->ready()) return std::nullopt;
  renderer->RefreshCurves(in.file.set, in.curveWidth, in.curveHeight);
  renderer->diffusionSteps = o.steps;
  if (!o.noise) renderer->noiseAmplifier = 0.0f;
  return RenderPaneRgb8(device, *renderer, in.file.set, o.width, o.height, o.frames);
}

// One curve file, from its options to its picture.
int RenderOne(RenderOptions o, std::ostream& out, std::ostream& err) {
  // The context comes first, so that the driver and its libraries are in
  // place before a large curve file takes its memory: under a tight address
  // space a driver that cannot load ends the process instead of failing.
  // A bad file is still named before a missing context.
  core::Result<HeadlessGpu> gpu = OpenHeadlessGpu();
  std::optional<RenderInputs> in = LoadRenderInputs(o);
  if (!in) return kExitFailed;
  ChoosePictureSize(*in, o);
  if (o.width <= 0 || o.height <= 0) {
    return UsageError(err, "the curve file has no size; give --size WxH", "render");
  }
  if (o.width > gfx::kMaxImageSide || o.height > gfx::kMaxImageSide) {
    core::Diag(
        "(ERROR) : %s: the curve space of %d x %d is larger than the largest picture (%d a side); give --size "
        "WxH\n",
        o.curves.c_str(), o.width, o.height, gfx::kMaxImageSide);
    return kExitFailed;
  }
  if (!gpu) {
    core::Diag("(ERROR) : %s\n", gpu.error().c_str());
    return kExitFailed;
  }
  const std::optional<std::vector<uint8_t>> picture = DrawPicture(*gpu->device, *in, o);
  if (!picture || !WritePanePicture(o.output, o.width, o.height, *picture)) return kExitFailed;
  if (in->photo) PrintPsnr(out, Psnr(*picture, ToRgb8(Resample(*in->photo, o.width, o.height))));
  return kExitOk;
}

}  // namespace

int RunRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  RenderOptions o;
  if (const std::optional<int> done = ParseRenderOptions(args, o, out, err)) return *done;
  if (!o.batch.isBatch()) {
    return RunWithProgress(o.curves, o.batch.verbose, out,
                           [&](std::ostream& result) { return RenderOne(o, result, err); });
  }
  return RunBatch(
      o.batch, ".png",
      [&o](const std::string& input, const std::string& output, std::ostream& result) {
        RenderOptions one = o;
        one.curves = input;
        one.output = output;
        std::ostringstream usage;
        const int code = RenderOne(one, result, usage);
        if (!usage.str().empty()) core::Diag("(ERROR) : %s: %s", input.c_str(), usage.str().c_str());
        return code;
      },
      out, err);
}

}  // namespace app
