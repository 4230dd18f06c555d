// The renderer's frame costs against the bandwidth floor: the pane render at
// 815 x 768 with 1 000 curves and the image render at 600 x 400, each beside
// the same number of trivial full-screen passes over the same targets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "core/diag.h"
#include "gfx/device.h"
#include "gfx/effect.h"
#include "gfx/headless_context.h"
#include "model/curve_set.h"
#include "render/colorization.h"

namespace {

struct Gpu {
  std::unique_ptr<gfx::HeadlessContext> context;
  std::unique_ptr<gfx::Device> device;
};

Gpu& SharedGpu() {
  static Gpu gpu = [] {
    Gpu g;
    auto context = gfx::HeadlessContext::Create();
    if (!context) return g;
    g.context = std::move(context.value());
    auto device = gfx::Device::CreateOnCurrentContext(0, 0);
    if (device) g.device = std::move(device.value());
    return g;
  }();
  return gpu;
}

// `count` two-segment curves at random places and colours, with random
// blurs up to 0.2 times `blur`.
model::CurveSet RandomCurves(int count, float blur = 1.0f) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> place(-0.95f, 0.95f), step(-0.08f, 0.08f), unit(0.0f, 1.0f);
  model::CurveSet set;
  int32_t id = 0;
  for (int c = 0; c < count; ++c) {
    model::Curve curve;
    float x = place(random), y = place(random);
    for (int i = 0; i < 7; ++i) {
      curve.control_points.push_back({x, y});
      x += step(random);
      y += step(random);
    }
    for (auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (int g : {0, 10, 20}) {
        model::ColorPoint p;
        p.globalID = g;
        p.colorID = id++;
        for (float& v : p.color) v = unit(random);
        p.blur = 0.2f * blur * unit(random);
        p.noiseColor = {0.05f, 0.05f, 0.05f, 0.0f};
        p.noiseAttribute = {0.5f, 1.0f, 0.2f, 0.1f};
        side->push_back(p);
      }
    }
    set.curves.push_back(std::move(curve));
  }
  return set;
}

constexpr const char* kFloorEffect = R"(//! common
uniform sampler2D g_inTex[4];
//! technique Copy
//! pass P0
//! depth off
//! vertex
layout(location = 0) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0); }
//! fragment
layout(location = 0) out vec4 outA;
layout(location = 1) out vec4 outB;
layout(location = 2) out vec4 outC;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  outA = texelFetch(g_inTex[0], p, 0);
  outB = texelFetch(g_inTex[1], p, 0);
  outC = texelFetch(g_inTex[2], p, 0);
}
)";

// `passes` trivial quad passes reading and writing three pairs of RGBA32F
// targets of the given size: what the frame would cost if every pass only
// moved its pixels.
void Floor(benchmark::State& state, int width, int height, int passes) {
  Gpu& gpu = SharedGpu();
  if (!gpu.device) {
    state.SkipWithError("no headless GPU context");
    return;
  }
  gfx::Device& device = *gpu.device;
  auto description = gfx::ParseEffect(kFloorEffect, "floor.fx");
  auto effect = gfx::Effect::Build(description.value());
  if (!effect) {
    state.SkipWithError(effect.error().c_str());
    return;
  }
  std::vector<gfx::Texture> textures;
  for (int i = 0; i < 6; ++i) {
    textures.push_back(std::move(device.CreateTexture(gfx::TextureFormat::kRgba32F, width, height).value()));
    device.ClearColor(textures.back(), {0, 0, 0, 0});
  }
  const float quad[30] = {-1, -1, 0.5f, 0, 0, 1, -1, 0.5f, 1, 0, -1, 1, 0.5f, 0, 1,
                          1,  -1, 0.5f, 1, 0, 1, 1,  0.5f, 1, 1, -1, 1, 0.5f, 0, 1};
  auto mesh = device.CreateMesh({{{"POSITION", 0, 3, 0}, {"TEXTURE", 0, 2, 12}}, 20},
                                std::as_bytes(std::span<const float>(quad, 30)));
  const gfx::Technique copy = *effect->FindTechnique("Copy");
  const gfx::Variable in[3] = {effect->FindVariable("g_inTex", 0), effect->FindVariable("g_inTex", 1),
                               effect->FindVariable("g_inTex", 2)};
  int ping = 0;
  bool warm = false;
  for (auto _ : state) {
    if (!warm) {
      // One untimed round compiles the driver's shader variants.
      state.PauseTiming();
      effect->ApplyPass(copy, 0);
      device.Draw(mesh.value(), gfx::Topology::kTriangleList, 6);
      device.Finish();
      state.ResumeTiming();
      warm = true;
    }
    for (int p = 0; p < passes; ++p) {
      device.UnbindInputs();
      const gfx::Texture* targets[3] = {&textures[static_cast<size_t>(1 - ping)],
                                        &textures[static_cast<size_t>(3 - ping)],
                                        &textures[static_cast<size_t>(5 - ping)]};
      device.SetTargets(targets);
      device.SetViewport({0, 0, width, height});
      for (int i = 0; i < 3; ++i) effect->SetTexture(in[i], &textures[static_cast<size_t>(2 * i + ping)]);
      effect->ApplyPass(copy, 0);
      device.Draw(mesh.value(), gfx::Topology::kTriangleList, 6);
      ping = 1 - ping;
    }
    device.Finish();
  }
}

// A renderer on a grey width x height photograph for the benchmarks that
// draw curves, its effect file taken from TESSALINE_BENCH_EFFECT when set
// (to time a variant beside the shipped one); nothing, the benchmark
// skipped, without a context or a ready renderer.
std::unique_ptr<render::Colorization> BenchRenderer(benchmark::State& state, int width, int height) {
  Gpu& gpu = SharedGpu();
  if (!gpu.device) {
    state.SkipWithError("no headless GPU context");
    return nullptr;
  }
  core::SetDiagSink([](std::string_view) {});
  gfx::ImageRgbaF image{width, height,
                        std::vector<float>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0.5f)};
  const char* effect = std::getenv("TESSALINE_BENCH_EFFECT");
  auto renderer =
      render::Colorization::Create(*gpu.device, std::move(image), effect ? effect : render::kColorizeEffectPath);
  if (!renderer->ready()) {
    state.SkipWithError("renderer not ready");
    return nullptr;
  }
  return renderer;
}

// Pane renders of `set` at 815 x 768 with the view zoomed `viewScale` times
// about the pane's centre.
void TimePaneRenders(benchmark::State& state, const model::CurveSet& set, float viewScale) {
  const auto renderer = BenchRenderer(state, 815, 768);
  if (!renderer) return;
  renderer->RefreshCurves(set, 815, 768);
  renderer->CreatePaneTargets(815, 768);
  renderer->viewScale = viewScale;
  // The first frame compiles the driver's shader variants; keep it out.
  renderer->RenderPaneDiffusion(set);
  renderer->device().Finish();
  for (auto _ : state) {
    renderer->RenderPaneDiffusion(set);
    renderer->device().Finish();
  }
}

void BM_PaneRender(benchmark::State& state) {
  TimePaneRenders(state, RandomCurves(static_cast<int>(state.range(0)), static_cast<float>(state.range(1))), 1.0f);
}
// Arguments: curves, and 1 for blurred curves, 0 for sharp ones.
BENCHMARK(BM_PaneRender)->Args({1000, 1})->Args({1000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same zoomed in 8 times about the pane's centre: pieces of about ten
// pixels, most of the curves outside the pane.
void BM_PaneRenderZoomed(benchmark::State& state) { TimePaneRenders(state, RandomCurves(1000), 8.0f); }
BENCHMARK(BM_PaneRenderZoomed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pane render's fifteen passes: two curve passes, eight diffusion steps,
// antialiasing, four blur passes and the noise.
void BM_PaneFloor(benchmark::State& state) { Floor(state, 815, 768, 15); }
BENCHMARK(BM_PaneFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageRender(benchmark::State& state) {
  const auto renderer = BenchRenderer(state, 600, 400);
  if (!renderer) return;
  const model::CurveSet set = RandomCurves(static_cast<int>(state.range(0)));
  renderer->RefreshCurves(set, 600, 400);
  renderer->idMode = state.range(1) != 0;
  renderer->geometryDirty = true;
  renderer->RenderImageDiffusion(set);
  renderer->device().Finish();
  for (auto _ : state) {
    renderer->RenderImageDiffusion(set);
    renderer->device().Finish();
  }
}
// Arguments: curves, and 0 for colours, 1 for identifiers (the estimation
// steps' render).
BENCHMARK(BM_ImageRender)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// The image render's ten passes: two curve passes and eight diffusion steps.
void BM_ImageFloor(benchmark::State& state) { Floor(state, 600, 400, 10); }
BENCHMARK(BM_ImageFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The curve pass alone (lines, and the band with its distance map) at the
// pane's size: an image render without diffusion steps.
void BM_CurvePass(benchmark::State& state) {
  const auto renderer = BenchRenderer(state, 815, 768);
  if (!renderer) return;
  const model::CurveSet set = RandomCurves(static_cast<int>(state.range(0)));
  renderer->RefreshCurves(set, 815, 768);
  renderer->diffusionSteps = 0;
  renderer->RenderImageDiffusion(set);
  renderer->device().Finish();
  for (auto _ : state) {
    renderer->RenderImageDiffusion(set);
    renderer->device().Finish();
  }
}
BENCHMARK(BM_CurvePass)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One trivial pass at the pane's size, the unit of the curve pass's cost.
void BM_OnePassFloor(benchmark::State& state) { Floor(state, 815, 768, 1); }
BENCHMARK(BM_OnePassFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
