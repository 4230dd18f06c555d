// The attribute estimation steps against the photograph at 600 x 400, on sets
// of short random curves carrying dense colour points, about 5 000 and about
// 50 000 in all: the least-squares colour fit (plain solve, no correction
// rounds), the sparse colour points and the L*a*b* simplification. Counters
// give the colour points, the solver's iterations per channel, and the
// process's resident memory at the start of each benchmark and its peak
// during it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>

#include "attributes/color_points.h"
#include "attributes/fit.h"
#include "attributes/noise_estimation.h"
#include "attributes/simplify.h"
#include "core/diag.h"
#include "gfx/device.h"
#include "gfx/headless_context.h"
#include "gfx/image_file.h"
#include "gfx/media_search.h"
#include "model/curve_set.h"
#include "render/colorization.h"

namespace {

constexpr int kWidth = 600, kHeight = 400;

// The GPU and the renderer of the photograph in one object, so that the
// renderer goes before the device and the context at exit.
struct Fixture {
  std::unique_ptr<gfx::HeadlessContext> context;
  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<render::Colorization> renderer;
  std::string error;
};

Fixture& SharedFixture() {
  static Fixture fixture = [] {
    Fixture f;
    // TESSALINE_BENCH_DIAG=1 passes the steps' progress lines (the fit's
    // assembly and solve times among them) to stderr.
    if (std::getenv("TESSALINE_BENCH_DIAG")) {
      core::SetDiagSink(
          [](std::string_view line) { std::fprintf(stderr, "%.*s", static_cast<int>(line.size()), line.data()); });
    } else {
      core::SetDiagSink([](std::string_view) {});
    }
    auto context = gfx::HeadlessContext::Create();
    if (!context) {
      f.error = "no headless GPU context: " + context.error();
      return f;
    }
    f.context = std::move(context.value());
    auto device = gfx::Device::CreateOnCurrentContext(0, 0);
    if (!device) {
      f.error = "no device: " + device.error();
      return f;
    }
    f.device = std::move(device.value());
    core::Result<std::string> path = gfx::FindMediaFile("Media/myImage.jpg");
    if (!path) {
      f.error = path.error();
      return f;
    }
    core::Result<gfx::ImageRgbaF> photo = gfx::LoadImageRgbaF(path.value());
    if (!photo || photo->width != kWidth || photo->height != kHeight) {
      f.error = "Media/myImage.jpg: expected a 600 x 400 photograph";
      return f;
    }
    f.renderer = render::Colorization::Create(*f.device, std::move(photo.value()));
    if (!f.renderer->ready()) {
      f.error = "renderer not ready: " + f.renderer->effectError();
      f.renderer.reset();
    }
    return f;
  }();
  return fixture;
}

render::Colorization* Renderer(benchmark::State& state) {
  Fixture& f = SharedFixture();
  if (!f.renderer) state.SkipWithError(f.error.c_str());
  return f.renderer.get();
}

// One three-segment curve of about 50 pixels from a random place, bending
// gently, in the normalised coordinates of the 600 x 400 curve space.
model::Curve RandomCurve(std::mt19937& random) {
  std::uniform_real_distribution<float> place(-0.9f, 0.9f), unit(0.0f, 1.0f);
  constexpr float kStepPx = 5.5f;
  model::Curve curve;
  float x = place(random), y = place(random);
  float heading = 2.0f * std::numbers::pi_v<float> * unit(random);
  for (int i = 0; i < 10; ++i) {
    curve.control_points.push_back({x, y});
    x += 2.0f * kStepPx * std::cos(heading) / kWidth;
    y += 2.0f * kStepPx * std::sin(heading) / kHeight;
    heading += 0.3f * (unit(random) - 0.5f);
  }
  return curve;
}

// Random curves, added until their dense colour points reach `target`,
// with those points laid (grey, IDs from 0).
model::CurveSet DenseSet(int target) {
  std::mt19937 random(11);
  model::CurveSet set;
  int points = 0;
  while (points < target) {
    model::CurveSet one;
    one.curves.push_back(RandomCurve(random));
    points += attributes::LayDenseColorPoints(one, 1, kWidth, kHeight);
    set.curves.push_back(std::move(one.curves.front()));
  }
  attributes::LayDenseColorPoints(set, static_cast<int32_t>(set.curves.size()), kWidth, kHeight);
  return set;
}

const model::CurveSet& SharedSet(int target) {
  static std::map<int, model::CurveSet> sets;
  auto found = sets.find(target);
  if (found == sets.end()) found = sets.emplace(target, DenseSet(target)).first;
  return found->second;
}

// The same set with its colours fitted to the photograph: what the
// simplification gets in the program.
const model::CurveSet& SharedFittedSet(render::Colorization& c, int target) {
  static std::map<int, model::CurveSet> sets;
  auto found = sets.find(target);
  if (found == sets.end()) {
    model::CurveSet set = SharedSet(target);
    c.RefreshCurves(set, kWidth, kHeight);
    c.fitRefinements = 0;
    attributes::FitAttributes(c, set, attributes::AttributeKind::kColor);
    found = sets.emplace(target, std::move(set)).first;
  }
  return found->second;
}

// Writing 5 to clear_refs sets the process's peak resident size back to the
// current one, so each benchmark's VmHWM is its own peak (setup included)
// rather than the largest of every benchmark before it.
void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A field of /proc/self/status ("VmHWM:", "VmRSS:") in MB, or -1 when it
// cannot be read.
double StatusMB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::strtod(line.c_str() + length, nullptr) / 1024.0;
  }
  return -1.0;
}

// The resident size when the benchmark starts, its peak since then, and the
// process's peak so far (the largest peak before every reset and now).
// Memory freed by earlier benchmarks may stay with the allocator, so the
// benchmark's own growth is peak_rss_MB - rss_start_MB. Google Benchmark may
// call a benchmark more than once while it settles the iteration count; the
// counters are those of the last call, whose set-up is cached.
double& ProcessPeakMB() {
  static double peak = 0.0;
  return peak;
}

struct ResidentMeter {
  double startMB = 0.0;
  ResidentMeter() {
    ProcessPeakMB() = std::max(ProcessPeakMB(), StatusMB("VmHWM:"));
    ResetPeakResident();
    startMB = StatusMB("VmRSS:");
  }
  void Report(benchmark::State& state) const {
    const double peak = StatusMB("VmHWM:");
    ProcessPeakMB() = std::max(ProcessPeakMB(), peak);
    state.counters["rss_start_MB"] = startMB;
    state.counters["peak_rss_MB"] = peak;
    state.counters["process_peak_rss_MB"] = ProcessPeakMB();
  }
};

void BM_FitAttributes(benchmark::State& state) {
  const ResidentMeter meter;
  render::Colorization* c = Renderer(state);
  if (!c) return;
  model::CurveSet set = SharedSet(static_cast<int>(state.range(0)));
  c->RefreshCurves(set, kWidth, kHeight);
  c->fitRefinements = 0;
  // The first fit compiles the driver's shader variants of the identifier
  // render; keep it out.
  attributes::FitReport report = attributes::FitAttributes(*c, set, attributes::AttributeKind::kColor);
  for (auto _ : state) {
    report = attributes::FitAttributes(*c, set, attributes::AttributeKind::kColor);
    benchmark::DoNotOptimize(report.iterations);
  }
  state.counters["color_points"] = c->colorCount;
  state.counters["curves"] = c->curveCount;
  state.counters["iterations_r"] = report.iterations[0];
  state.counters["iterations_g"] = report.iterations[1];
  state.counters["iterations_b"] = report.iterations[2];
  meter.Report(state);
}

// Times `operation` on a fresh copy of `source` per call: operations that
// drop points change the set, so it is put back and recounted, untimed.
template <typename Operation>
void TimeOnFreshCopies(benchmark::State& state, render::Colorization& c, const model::CurveSet& source,
                       Operation operation, const char* afterCounter) {
  model::CurveSet set = source;
  c.RefreshCurves(set, kWidth, kHeight);
  operation(c, set);
  int before = 0, after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    set = source;
    c.RefreshCurves(set, kWidth, kHeight);
    before = c.colorCount;
    state.ResumeTiming();
    operation(c, set);
    c.device().Finish();
    after = c.colorCount;
  }
  state.counters["color_points"] = before;
  state.counters[afterCounter] = after;
}

// Lays the dense points itself and thins them.
void BM_GenerateSparseColorPoints(benchmark::State& state) {
  const ResidentMeter meter;
  render::Colorization* c = Renderer(state);
  if (!c) return;
  TimeOnFreshCopies(
      state, *c, SharedSet(static_cast<int>(state.range(0))),
      [](render::Colorization& r, model::CurveSet& s) { attributes::GenerateSparseColorPoints(r, s); }, "sparse_points");
  meter.Report(state);
}

// Simplifies the fitted set.
void BM_SimplifyColors(benchmark::State& state) {
  const ResidentMeter meter;
  render::Colorization* c = Renderer(state);
  if (!c) return;
  TimeOnFreshCopies(
      state, *c, SharedFittedSet(*c, static_cast<int>(state.range(0))),
      [](render::Colorization& r, model::CurveSet& s) { attributes::SimplifyColors(r, s); }, "kept_points");
  meter.Report(state);
}

// The per-pixel data of the two noise fits: the noise colour passes, and the
// Gabor search over its 96 candidates with the variance pass.
void BM_EstimateNoiseColorData(benchmark::State& state) {
  render::Colorization* c = Renderer(state);
  if (!c) return;
  model::CurveSet set = SharedSet(static_cast<int>(state.range(0)));
  c->RefreshCurves(set, kWidth, kHeight);
  std::vector<float> data4(static_cast<size_t>(kWidth * kHeight * 4)), data6(static_cast<size_t>(kWidth * kHeight * 6));
  for (auto _ : state) {
    attributes::EstimateNoiseColorData(*c, set, data4, data6);
    c->device().Finish();
  }
}

void BM_EstimateNoiseShapeData(benchmark::State& state) {
  render::Colorization* c = Renderer(state);
  if (!c) return;
  model::CurveSet set = SharedSet(static_cast<int>(state.range(0)));
  c->RefreshCurves(set, kWidth, kHeight);
  std::vector<float> data4(static_cast<size_t>(kWidth * kHeight * 4)), data6(static_cast<size_t>(kWidth * kHeight * 6));
  const std::string tiff = "/tmp/tessaline-bench-maxResponse.tiff";
  for (auto _ : state) {
    attributes::EstimateNoiseShapeData(*c, set, data4, data6, tiff);
    c->device().Finish();
  }
  std::remove(tiff.c_str());
}

BENCHMARK(BM_EstimateNoiseColorData)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EstimateNoiseShapeData)->Arg(5000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitAttributes)->Arg(5000)->Arg(50000)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateSparseColorPoints)
    ->Arg(5000)
    ->Arg(50000)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SimplifyColors)->Arg(5000)->Arg(50000)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
