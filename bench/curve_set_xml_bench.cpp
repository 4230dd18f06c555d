// Writing and reading a curve file of 100 000 colour points.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/diag.h"
#include "model/curve_set_xml.h"

namespace {

// 1 000 curves of 10 segments with 50 colour points a side.
model::CurveSet LargeSet() {
  model::CurveSet set;
  for (int c = 0; c < 1000; ++c) {
    model::Curve curve;
    // Ten cubic segments sharing their end points need 3 * 10 + 1 control points.
    for (int i = 0; i < 31; ++i) {
      curve.control_points.push_back({-0.9f + 0.05f * static_cast<float>(i), -0.9f + 0.0018f * static_cast<float>(c)});
    }
    for (auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (int i = 0; i < 50; ++i) {
        model::ColorPoint p;
        // IDs run 0, 2, up to 96, and the last point takes 100 instead of 98.
        p.globalID = i == 49 ? 100 : 2 * i;
        // Each curve owns 100 consecutive IDs, left side first: point 7 on the right of curve 3
        // gets 357.
        p.colorID = c * 100 + static_cast<int>(side == &curve.right_colors) * 50 + i;
        p.color[0] = 0.01f * static_cast<float>(i);
        p.blur = 0.002f * static_cast<float>(c % 100);
        side->push_back(p);
      }
    }
    set.curves.push_back(std::move(curve));
  }
  return set;
}

// The process ID keeps benchmark processes running at the same time from sharing a file.
std::string BenchPath() { return "/tmp/tessaline-bench-" + std::to_string(::getpid()) + ".xml"; }

// Drops diagnostic lines so that printing them does not count towards the measured time.
void Quiet() {
  core::SetDiagSink([](std::string_view) {});
}

void BM_WriteCurveSet(benchmark::State& state) {
  Quiet();
  const model::CurveSet set = LargeSet();
  const std::string path = BenchPath();
  for (auto _ : state) {
    if (!model::WriteCurveSetXML(path, set, 1000, 1000, 1000)) state.SkipWithError("write failed");
  }
  // 1000 curves times two sides times 50 points; this must change along with LargeSet.
  state.SetItemsProcessed(state.iterations() * 100000);
  std::remove(path.c_str());
}
BENCHMARK(BM_WriteCurveSet)->Unit(benchmark::kMillisecond);

void BM_ReadCurveSet(benchmark::State& state) {
  Quiet();
  const std::string path = BenchPath();
  // Written once, outside the timed loop, so only reading is measured.
  if (!model::WriteCurveSetXML(path, LargeSet(), 1000, 1000, 1000)) {
    state.SkipWithError("write failed");
    return;
  }
  for (auto _ : state) {
    core::Result<model::CurveFile> file = model::ReadCurveSetXML(path);
    if (!file) state.SkipWithError("read failed");
    // Keeps the compiler from discarding a result that nothing else uses.
    benchmark::DoNotOptimize(file);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadCurveSet)->Unit(benchmark::kMillisecond);

}  // namespace
