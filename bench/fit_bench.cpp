// The colour fit's normal equations on the CPU: assembly of the sparse ATA
// from an identifier image and the conjugate-gradient solve, at 5 000,
// 20 000 and 50 000 colour points over a 600 x 400 image. Counters give the
// non-zeros, the matrix's bytes (a dense matrix would take 4 n^2) and the
// iterations. Beside them the blur fit's per-pixel choice over the same
// image, each candidate's blur and window error.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "attributes/blur_estimation.h"
#include "attributes/solver.h"

namespace {

constexpr int kWidth = 600, kHeight = 400;

// An identifier image like a diffused one: every pixel lies between two
// colour points of one side (hat weights) and, for most pixels, also sees a
// second pair of another curve nearby; IDs drift smoothly across the image.
std::vector<float> SyntheticEntries(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> entries(static_cast<size_t>(kWidth * kHeight * 4), -1.0f);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float place =
          (static_cast<float>(y) * kWidth + static_cast<float>(x)) / (kWidth * kHeight) * static_cast<float>(n - 2);
      const int i = static_cast<int>(place);
      const float u = place - static_cast<float>(i);
      const int j = std::min(n - 2, std::max(0, i + static_cast<int>((unit(rng) - 0.5f) * 200.0f)));
      const float share = unit(rng) < 0.7f ? 0.3f + 0.4f * unit(rng) : 1.0f;
      float* e = &entries[static_cast<size_t>(y * kWidth + x) * 4];
      auto pack = [](int id, float w) { return static_cast<float>(id) + std::min(w, 0.999f); };
      e[0] = pack(i, share * (1 - u));
      e[1] = pack(i + 1, share * u);
      if (share < 1.0f) {
        const float v = unit(rng);
        e[2] = pack(j, (1 - share) * (1 - v));
        e[3] = pack(j + 1, (1 - share) * v);
      }
    }
  }
  return entries;
}

std::vector<float> Target() {
  std::vector<float> data4(static_cast<size_t>(kWidth * kHeight * 4));
  for (size_t p = 0; p < data4.size(); ++p) data4[p] = 0.5f + 0.4f * std::sin(0.001f * static_cast<float>(p));
  return data4;
}

void BM_AssembleSparseATA(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> entries = SyntheticEntries(n, 1);
  attributes::SparseMatrix ata;
  for (auto _ : state) {
    ata = attributes::AssembleNormalMatrix(entries, n);
    benchmark::DoNotOptimize(ata.values.data());
  }
  state.counters["nonzeros"] = static_cast<double>(ata.nonZeros());
  state.counters["ata_MB"] = static_cast<double>(ata.bytes()) / 1e6;
  state.counters["dense_MB"] = 4.0 * n * static_cast<double>(n) / 1e6;
}

void BM_SolveSparseATA(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> entries = SyntheticEntries(n, 1);
  const std::vector<float> data4 = Target();
  const attributes::SparseMatrix ata = attributes::AssembleNormalMatrix(entries, n);
  const attributes::RightHandSides atb = attributes::AssembleRightHandSides(entries, n, {data4, {}});
  const std::vector<float> m = attributes::JacobiPreconditioner(ata);
  int iterations = 0;
  for (auto _ : state) {
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    iterations = attributes::SolveConjugateGradient(ata, x, atb[0], m);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["iterations"] = iterations;
  state.counters["nonzeros"] = static_cast<double>(ata.nonZeros());
  state.counters["ns_per_iteration_nonzero"] =
      benchmark::Counter(static_cast<double>(iterations) * static_cast<double>(ata.nonZeros()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A render of soft stripes and the photo of the same stripes blurred more
// towards the bottom: every pixel reached, as in a vectorized photo.
void BM_ChooseBlurPerPixel(benchmark::State& state) {
  std::vector<float> sharp(static_cast<size_t>(kWidth * kHeight * 4)), photo(sharp.size());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float soft = 1.0f + 4.0f * static_cast<float>(y) / kHeight;
      for (int ch = 0; ch < 3; ++ch) {
        const float phase = 0.07f * static_cast<float>(x + 13 * ch) + 0.02f * static_cast<float>(y);
        const size_t i = static_cast<size_t>((y * kWidth + x) * 4 + ch);
        sharp[i] = std::sin(phase) > 0.0f ? 0.8f : 0.2f;
        photo[i] = 0.5f + 0.3f * std::tanh(std::sin(phase) * 8.0f / soft);
      }
      sharp[static_cast<size_t>((y * kWidth + x) * 4 + 3)] = 0.0f;
      photo[static_cast<size_t>((y * kWidth + x) * 4 + 3)] = 1.0f;
    }
  }
  for (auto _ : state) {
    attributes::BlurChoice choice = attributes::ChooseBlurPerPixel(sharp, photo, kWidth, kHeight);
    benchmark::DoNotOptimize(choice.sigmaPx.data());
  }
}

BENCHMARK(BM_AssembleSparseATA)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveSparseATA)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChooseBlurPerPixel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
