// How long the window's frame waits while a photograph opens or the scale
// stack switches: the whole work (what one frame took when it ran inside a
// frame) beside the longest slice the job runner gives it between frames.
// Run from the source folder (the bundled photograph, curves and effects).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/headless_gpu.h"
#include "app/shell.h"
#include "app/window_jobs.h"
#include "core/diag.h"
#include "extraction/extraction.h"
#include "gfx/image_file.h"

namespace {

// The slice the window gives a job between two frames.
constexpr int kSliceMs = 40;

// A 12-megapixel photograph-like picture: smooth gradients with edges.
const std::string& LargePhoto() {
  static const std::string path = [] {
    const std::string file = (std::filesystem::temp_directory_path() / "tessaline_open_photo_bench.png").string();
    const int width = 4000, height = 3000;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
        const bool disc = (x - 2000) * (x - 2000) + (y - 1500) * (y - 1500) < 900 * 900;
        p[0] = static_cast<uint8_t>(disc ? 220 : x * 255 / width);
        p[1] = static_cast<uint8_t>(disc ? 60 : y * 255 / height);
        p[2] = static_cast<uint8_t>(((x / 250 + y / 250) % 2) ? 180 : 40);
      }
    }
    gfx::SavePng(file, width, height, 3, pixels);
    return file;
  }();
  return path;
}

// Calls `start` and runs the job it starts to its end as the window does, a
// slice after each frame; the waits for a worker thread (the window draws
// meanwhile) are not counted. Returns the longest call in milliseconds: the
// longest the window's frame waited.
template <typename Start>
double LongestCall(app::ShellState& s, Start start) {
  const auto timed = [](auto&& call) {
    const auto begin = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  };
  double longest = timed([&] { start(s); });
  while (s.jobs->busy()) {
    if (s.jobs->waitingAside()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    longest = std::max(longest, timed([&] { app::AdvanceJob(s, kSliceMs); }));
  }
  return longest;
}

template <typename Start>
void MeasureJob(benchmark::State& state, Start start) {
  core::DiagSink previous = core::SetDiagSink([](std::string_view) {});
  core::Result<app::HeadlessGpu> gpu = app::OpenHeadlessGpu();
  if (!gpu) {
    core::SetDiagSink(std::move(previous));
    state.SkipWithError("no headless GPU context");
    return;
  }
  app::ShellState s;
  app::BuildPanels(s);
  app::OnDeviceCreated(s, nullptr, *gpu->device, 1630, 768);
  app::OnSwapChainResized(s, *gpu->device, 1630, 768);
  double longest = 0.0, whole = 0.0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    start(s);
    app::FinishJob(s);
    whole = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    longest = LongestCall(s, start);
  }
  state.counters["whole_ms"] = whole;
  state.counters["longest_frame_wait_ms"] = longest;
  app::OnDeviceDestroyed(s);
  core::SetDiagSink(std::move(previous));
}

void BM_OpenLargePhoto(benchmark::State& state) {
  const std::string photo = LargePhoto();
  MeasureJob(state, [&photo](app::ShellState& s) { app::OnFilesDropped(s, {photo}); });
}
BENCHMARK(BM_OpenLargePhoto)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TextureStackOfLargePhoto(benchmark::State& state) {
  const std::string photo = LargePhoto();
  bool opened = false;
  MeasureJob(state, [&photo, &opened](app::ShellState& s) {
    if (!opened) {
      app::OnFilesDropped(s, {photo});
      app::FinishJob(s);
      opened = true;
    }
    app::OnControl(s, extraction::control::kDerivativeMode, platform::ControlEvent::kButtonClicked);
  });
}
BENCHMARK(BM_TextureStackOfLargePhoto)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
