// The extraction steps of the left pane on the photograph at 600 x 400 and on
// a 2048 x 2048 bilinear enlargement of it: building the scale stack, the
// edge analysis (each level on its own, and tracked across levels) and the
// tracing of every chain. The object, its stack and the analysis a step
// reads are made before the timed loop; each loop times the one call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/diag.h"
#include "extraction/extraction.h"
#include "gfx/device.h"
#include "gfx/headless_context.h"
#include "gfx/image_file.h"
#include "gfx/media_search.h"
#include "model/curve_set.h"

namespace {

constexpr int kLargeSide = 2048;

// The GPU and the Extraction of the size being measured, in one object so
// that the Extraction goes before the device and the context at exit.
struct Fixture {
  std::unique_ptr<gfx::HeadlessContext> context;
  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<extraction::Extraction> current;
  bool currentIsLarge = false;
};

Fixture& SharedFixture() {
  static Fixture fixture = [] {
    Fixture f;
    auto context = gfx::HeadlessContext::Create();
    if (!context) return f;
    f.context = std::move(context.value());
    auto device = gfx::Device::CreateOnCurrentContext(0, 0);
    if (device) f.device = std::move(device.value());
    return f;
  }();
  return fixture;
}

// The photograph bilinearly enlarged to 2048 x 2048 (aspect not kept),
// written once as a PNG in the temporary folder; empty when the photograph
// cannot be read or the file cannot be written.
std::string LargeImagePath(const std::string& photoPath) {
  static const std::string path = [&]() -> std::string {
    core::Result<gfx::ImageRgba8> photo = gfx::LoadImageRgba8(photoPath);
    if (!photo) return {};
    const int w = photo->width, h = photo->height;
    std::vector<std::uint8_t> large(static_cast<size_t>(kLargeSide) * kLargeSide * 4);
    for (int y = 0; y < kLargeSide; ++y) {
      // Pixel centres map onto pixel centres.
      const float sy = std::clamp((static_cast<float>(y) + 0.5f) * static_cast<float>(h) / kLargeSide - 0.5f, 0.0f,
                                  static_cast<float>(h - 1));
      const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, h - 1);
      const float fy = sy - static_cast<float>(y0);
      for (int x = 0; x < kLargeSide; ++x) {
        const float sx = std::clamp((static_cast<float>(x) + 0.5f) * static_cast<float>(w) / kLargeSide - 0.5f, 0.0f,
                                    static_cast<float>(w - 1));
        const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, w - 1);
        const float fx = sx - static_cast<float>(x0);
        for (int c = 0; c < 4; ++c) {
          auto at = [&](int px, int py) {
            return static_cast<float>(photo->pixels[(static_cast<size_t>(py) * w + px) * 4 + c]);
          };
          const float top = at(x0, y0) + fx * (at(x1, y0) - at(x0, y0));
          const float bottom = at(x0, y1) + fx * (at(x1, y1) - at(x0, y1));
          large[(static_cast<size_t>(y) * kLargeSide + x) * 4 + c] =
              static_cast<std::uint8_t>(std::lround(top + fy * (bottom - top)));
        }
      }
    }
    const std::string out = (std::filesystem::temp_directory_path() / "tessaline_extraction_bench_2048.png").string();
    if (!gfx::SavePng(out, kLargeSide, kLargeSide, 4, large)) return {};
    return out;
  }();
  return path;
}

// One Extraction per image size, kept while the benchmarks of that size run
// (the benchmarks are registered size by size), so the stack of the
// constructor is built once per size.
extraction::Extraction* ExtractionFor(benchmark::State& state, bool large) {
  Fixture& f = SharedFixture();
  std::unique_ptr<extraction::Extraction>& current = f.current;
  if (!f.device) {
    state.SkipWithError("no headless GPU context");
    return nullptr;
  }
  core::SetDiagSink([](std::string_view) {});
  if (current && f.currentIsLarge == large) return current.get();
  current.reset();
  core::Result<std::string> photo = gfx::FindMediaFile("Media/myImage.jpg");
  if (!photo) {
    state.SkipWithError(photo.error().c_str());
    return nullptr;
  }
  const std::string path = large ? LargeImagePath(photo.value()) : photo.value();
  if (path.empty()) {
    state.SkipWithError("cannot write the enlarged image");
    return nullptr;
  }
  current = extraction::Extraction::Create(*f.device, path, 0, 0);
  f.currentIsLarge = large;
  if (!current->ready()) {
    state.SkipWithError("extraction not ready");
    current.reset();
    return nullptr;
  }
  return current.get();
}

void SetSize(benchmark::State& state, const extraction::Extraction& e) {
  state.counters["width"] = e.imageWidth;
  state.counters["height"] = e.imageHeight;
}

void BM_ComputeEdgeMaps(benchmark::State& state, bool large) {
  extraction::Extraction* e = ExtractionFor(state, large);
  if (!e) return;
  e->derivativeMode = extraction::kDerivativeStack;
  for (auto _ : state) e->ComputeEdgeMaps();
  SetSize(state, *e);
  state.counters["levels"] = e->levelCount();
}

// AnalyseEgdes reads only the stack, which the constructor built.
void BM_AnalyseEgdes(benchmark::State& state, bool large, bool useStackResult) {
  extraction::Extraction* e = ExtractionFor(state, large);
  if (!e) return;
  e->useStackResult = useStackResult;
  for (auto _ : state) e->AnalyseEgdes();
  e->useStackResult = false;
  SetSize(state, *e);
}

// Tracing of level 0 (the window's default): TraceFullEgdes copies the
// level's edges into the work buffer itself, so only the analysis that made
// them comes first. The set is emptied outside the timing.
void BM_TraceFullEgdes(benchmark::State& state, bool large) {
  extraction::Extraction* e = ExtractionFor(state, large);
  if (!e) return;
  e->useStackResult = false;
  e->stackImage = 0;
  e->AnalyseEgdes();
  model::CurveSet set;
  size_t curves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    set.curves.clear();
    state.ResumeTiming();
    e->TraceFullEgdes(set);
    curves = set.curves.size();
  }
  SetSize(state, *e);
  state.counters["curves"] = static_cast<double>(curves);
}

// Tracing of the edges tracked across levels: tracing consumes the work
// buffer, so the analysis result is put back before every call, untimed.
void BM_TraceFullEgdesStackResult(benchmark::State& state, bool large) {
  extraction::Extraction* e = ExtractionFor(state, large);
  if (!e) return;
  e->useStackResult = true;
  e->AnalyseEgdes();
  const std::vector<float> analysed = e->workBuffer;
  model::CurveSet set;
  size_t curves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    set.curves.clear();
    e->workBuffer = analysed;
    state.ResumeTiming();
    e->TraceFullEgdes(set);
    curves = set.curves.size();
  }
  e->useStackResult = false;
  SetSize(state, *e);
  state.counters["curves"] = static_cast<double>(curves);
}

BENCHMARK_CAPTURE(BM_ComputeEdgeMaps, 600x400, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyseEgdes, 600x400_levels, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyseEgdes, 600x400_stack_result, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TraceFullEgdes, 600x400, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TraceFullEgdesStackResult, 600x400, false)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(BM_ComputeEdgeMaps, 2048x2048, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyseEgdes, 2048x2048_levels, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyseEgdes, 2048x2048_stack_result, true, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TraceFullEgdes, 2048x2048, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TraceFullEgdesStackResult, 2048x2048, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
