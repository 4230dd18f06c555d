// `tessaline render`: the pane render of a curve file on the headless
// context, written as a PNG.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/headless_gpu.h"
#include "core/diag.h"
#include "gfx/image_file.h"
#include "model/curve_set_xml.h"
#include "render/colorization.h"

namespace app {
namespace {

constexpr std::string_view kRenderHelp =
    "Usage: tessaline render CURVES.xml -o OUT.png [options]\n"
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
    "  --no-noise     leave the procedural noise out\n";

struct RenderOptions {
  std::string curves, output, image;
  int width = 0, height = 0;
  int steps = 8;
  int frames = 1;
  bool noise = true;
};

bool ParseInt(const std::string& text, int low, int high, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseInt(text.substr(0, x), 1, gfx::kMaxImageSide, width) &&
         ParseInt(text.substr(x + 1), 1, gfx::kMaxImageSide, height);
}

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
    const float sy = (static_cast<float>(y) + 0.5f) * static_cast<float>(image.height) / static_cast<float>(height) - 0.5f;
    const int y0 = static_cast<int>(std::floor(sy));
    const float fy = sy - static_cast<float>(y0);
    for (int x = 0; x < width; ++x) {
      const float sx = (static_cast<float>(x) + 0.5f) * static_cast<float>(image.width) / static_cast<float>(width) - 0.5f;
      const int x0 = static_cast<int>(std::floor(sx));
      const float fx = sx - static_cast<float>(x0);
      for (int c = 0; c < 4; ++c) {
        const float top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
        const float bottom = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
        out[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4 + static_cast<size_t>(c)] =
            top * (1 - fy) + bottom * fy;
      }
    }
  }
  return out;
}

uint8_t ToByte(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

int RunRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) {
    out << kRenderHelp;
    return kExitOk;
  }
  RenderOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "-o" || a == "--output" || a == "--image" || a == "--size" || a == "--steps" || a == "--frames") {
      if (!hasValue) return UsageError(err, a + " needs a value", "render");
      const std::string& v = args[++i];
      if (a == "-o" || a == "--output") {
        o.output = v;
      } else if (a == "--image") {
        o.image = v;
      } else if (a == "--size") {
        if (!ParseSize(v, o.width, o.height)) return UsageError(err, "--size takes WxH, e.g. 600x400", "render");
      } else if (a == "--steps") {
        if (!ParseInt(v, 0, 1000, o.steps)) return UsageError(err, "--steps takes 0 to 1000", "render");
      } else if (!ParseInt(v, 1, 100000, o.frames)) {
        return UsageError(err, "--frames takes 1 to 100000", "render");
      }
    } else if (a == "--no-noise") {
      o.noise = false;
    } else if (a.starts_with("-")) {
      return UsageError(err, "unknown option '" + a + "'", "render");
    } else if (o.curves.empty()) {
      o.curves = a;
    } else {
      return UsageError(err, "render takes one curve file", "render");
    }
  }
  if (o.curves.empty() || o.output.empty()) {
    return UsageError(err, "render needs a curve file and -o OUT.png", "render");
  }

  core::Result<model::CurveFile> file = model::ReadCurveSetXML(o.curves);
  if (!file) return kExitFailed;
  const int curveWidth = static_cast<int>(file->curveSpaceWidth);
  const int curveHeight = static_cast<int>(file->curveSpaceHeight);
  std::optional<gfx::ImageRgbaF> photo;
  if (!o.image.empty()) {
    core::Result<gfx::ImageRgbaF> loaded = gfx::LoadImageRgbaF(o.image);
    if (!loaded) {
      core::Diag("(ERROR) : Cannot load the source image: %s\n", loaded.error().c_str());
      return kExitFailed;
    }
    photo = std::move(loaded.value());
  }
  if (o.width == 0) {
    o.width = curveWidth > 0 ? curveWidth : (photo ? photo->width : 0);
    o.height = curveHeight > 0 ? curveHeight : (photo ? photo->height : 0);
  }
  if (o.width <= 0 || o.height <= 0) {
    return UsageError(err, "the curve file has no size; give --size WxH", "render");
  }

  std::optional<HeadlessGpu> gpu = OpenHeadlessGpu();
  if (!gpu) return kExitFailed;
  gfx::Device& device = *gpu->device;
  int code = kExitFailed;
  {
    gfx::ImageRgbaF source = photo ? *photo
                                   : gfx::ImageRgbaF{std::max(curveWidth, 1), std::max(curveHeight, 1),
                                                     std::vector<float>(static_cast<size_t>(std::max(curveWidth, 1)) *
                                                                            static_cast<size_t>(std::max(curveHeight, 1)) * 4,
                                                                        0.5f)};
    std::unique_ptr<render::Colorization> renderer = render::Colorization::Create(device, std::move(source));
    if (!renderer->ready()) return kExitFailed;
    model::CurveSet& set = file->set;
    renderer->RefreshCurves(set, curveWidth, curveHeight);
    renderer->CreatePaneTargets(o.width, o.height);
    renderer->diffusionSteps = o.steps;
    if (!o.noise) renderer->noiseAmplifier = 0.0f;
    for (int f = 0; f < o.frames; ++f) renderer->RenderPaneDiffusion(set);

    const std::vector<float> picture = device.ReadBack(renderer->paneColor());
    const size_t pixels = static_cast<size_t>(o.width) * static_cast<size_t>(o.height);
    std::vector<uint8_t> rgb(pixels * 3);
    for (size_t p = 0; p < pixels; ++p) {
      const bool empty = picture[4 * p + 3] < -0.5f;
      for (size_t c = 0; c < 3; ++c) rgb[3 * p + c] = empty ? 0 : ToByte(picture[4 * p + c]);
    }
    const core::Status saved = gfx::SavePng(o.output, o.width, o.height, 3, rgb);
    if (!saved) {
      core::Diag("(ERROR) : Cannot write the picture: %s\n", saved.error().c_str());
    } else {
      code = kExitOk;
      if (photo) {
        const std::vector<float> reference = Resample(*photo, o.width, o.height);
        double squared = 0;
        for (size_t p = 0; p < pixels; ++p) {
          for (size_t c = 0; c < 3; ++c) {
            const double d = (static_cast<double>(rgb[3 * p + c]) - ToByte(reference[4 * p + c])) / 255.0;
            squared += d * d;
          }
        }
        const double mse = squared / static_cast<double>(pixels * 3);
        char line[64];
        std::snprintf(line, sizeof line, "psnr_db: %.2f\n", mse == 0 ? 99.0 : -10.0 * std::log10(mse));
        out << line;
      }
    }
  }
  return code;
}

}  // namespace app
