// Fitting a long noisy edge chain at the default accuracy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "extraction/bezier_fit.h"

namespace {

// A wandering chain of unit steps with a slowly turning heading and half a
// pixel of noise: like a traced edge, with curvature everywhere.
core::PointList NoisyChain(int count) {
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::uniform_real_distribution<double> turn(-0.05, 0.05);
  core::PointList points;
  double x = 0, y = 0, heading = 0, turning = 0;
  for (int i = 0; i < count; ++i) {
    turning = 0.98 * turning + turn(random);
    heading += 0.1 * turning;
    x += std::cos(heading);
    y += std::sin(heading);
    points.push_back({x + noise(random), y + noise(random)});
  }
  return points;
}

void BM_FitNoisyChain(benchmark::State& state) {
  const core::PointList chain = NoisyChain(static_cast<int>(state.range(0)));
  size_t segments = 0;
  for (auto _ : state) {
    core::PointList out;
    extraction::FitBezierChain(chain.data(), static_cast<int>(chain.size()), 1.6, out);
    segments = out.size() / 3;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FitNoisyChain)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
