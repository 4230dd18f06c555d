// Gathering every edge chain of a 1024 x 1024 work buffer: the incremental
// seed search against the rescan from the top for every chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "extraction/edge_chains.h"

namespace {

constexpr int kSide = 1024;

// `walks` random 8-neighbour walks of 8 to 80 steps: short chains that
// sometimes cross, like the edges of a textured photograph.
std::vector<float> SyntheticEdges(int walks) {
  std::vector<float> pixels(4 * static_cast<size_t>(kSide) * kSide, 0.0f);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> place(0, kSide - 1);
  std::uniform_int_distribution<int> length(8, 80);
  std::uniform_int_distribution<int> heading(0, 7);
  constexpr int kStep[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (int w = 0; w < walks; ++w) {
    int x = place(random), y = place(random), h = heading(random);
    for (int n = length(random); n > 0; --n) {
      pixels[4 * (static_cast<size_t>(y) * kSide + x) + 1] = 1.0f;
      // Mostly straight, turning by one direction now and then.
      const int turn = static_cast<int>(random() % 5);
      h = (h + (turn == 0 ? 1 : turn == 1 ? 7 : 0)) % 8;
      x = std::clamp(x + kStep[h][0], 0, kSide - 1);
      y = std::clamp(y + kStep[h][1], 0, kSide - 1);
    }
  }
  return pixels;
}

template <void (*Gather)(const extraction::EdgeBufferView&, const extraction::ChainStep&)>
void BM_Gather(benchmark::State& state) {
  const std::vector<float> edges = SyntheticEdges(static_cast<int>(state.range(0)));
  std::vector<float> work;
  size_t chains = 0;
  for (auto _ : state) {
    state.PauseTiming();
    work = edges;
    chains = 0;
    state.ResumeTiming();
    Gather({work, kSide, kSide}, [&](const core::PointList&) { ++chains; });
  }
  state.counters["chains"] = static_cast<double>(chains);
}

BENCHMARK_TEMPLATE(BM_Gather, extraction::GatherChains)->Arg(500)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Gather, extraction::GatherChainsByRescan)
    ->Arg(500)
    ->Arg(4000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
