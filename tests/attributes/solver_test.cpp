/*
 * Checks the linear algebra behind the attribute fit on the CPU, from the encoded identifier
 * pixels to the combined noise values. Small synthetic pixel sets are assembled into normal
 * matrices and right-hand sides, and conjugate gradients solves these with a Jacobi
 * preconditioner. Two references judge the results: a dense assembly that must agree bit for bit,
 * and a direct elimination that must agree within a tolerance. The last test takes hand-worked
 * numbers through the step that turns nine solved values into one noise colour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "attributes/fit.h"
#include "attributes/solver.h"

namespace {

using namespace attributes;

// A small SPD system solved by Gaussian elimination in double.
std::vector<double> DirectSolve(const DenseMatrix& a, const std::vector<float>& b) {
  // Each row of m holds n coefficients and then its right-hand side in column n, so elimination
  // updates both together.
  const int n = a.n;
  std::vector<double> m(static_cast<size_t>(n * (n + 1)));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) m[static_cast<size_t>(i * (n + 1) + j)] = a.At(i, j);
    m[static_cast<size_t>(i * (n + 1) + n)] = b[static_cast<size_t>(i)];
  }
  // No rows are swapped, so each pivot must be nonzero. That holds for a positive definite matrix,
  // but an ID that no pixel weights would leave a zero pivot and a division by zero.
  for (int k = 0; k < n; ++k) {
    for (int i = k + 1; i < n; ++i) {
      // The factor is taken before the inner loop, whose first step (j = k) overwrites the entry
      // it is computed from.
      const double f = m[static_cast<size_t>(i * (n + 1) + k)] / m[static_cast<size_t>(k * (n + 1) + k)];
      for (int j = k; j <= n; ++j)
        m[static_cast<size_t>(i * (n + 1) + j)] -= f * m[static_cast<size_t>(k * (n + 1) + j)];
    }
  }
  std::vector<double> x(static_cast<size_t>(n));
  // Back substitution runs from the last row up, because row i needs every x[j] with j > i.
  for (int i = n - 1; i >= 0; --i) {
    double s = m[static_cast<size_t>(i * (n + 1) + n)];
    for (int j = i + 1; j < n; ++j) s -= m[static_cast<size_t>(i * (n + 1) + j)] * x[static_cast<size_t>(j)];
    x[static_cast<size_t>(i)] = s / m[static_cast<size_t>(i * (n + 1) + i)];
  }
  return x;
}

// An identifier image of hat functions along a line of `ids` colour points:
// every pixel names two neighbouring IDs with weights summing to one, plus
// a few pixels naming a third and fourth.
std::vector<float> HatEntries(int ids, int pixelsPerGap, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.05f, 0.95f);
  std::vector<float> entries;
  for (int i = 0; i + 1 < ids; ++i) {
    for (int k = 0; k < pixelsPerGap; ++k) {
      // An entry packs the ID in its integer part and the weight in its fraction. With 9 pixels
      // per gap, k = 0 gives u = 0.056, so ID 0 is written as 0.943 and ID 1 as 1.055. The factor
      // 0.999 holds the fraction below one, where it would otherwise name the next ID.
      const float u = (static_cast<float>(k) + 0.5f) / static_cast<float>(pixelsPerGap);
      const bool four = k % 5 == 0 && i + 3 < ids;
      // A negative entry names no point. The braced list evaluates left to right, so the two
      // random draws come in a fixed order and a seed repeats its image.
      entries.insert(entries.end(), {static_cast<float>(i) + (1 - u) * 0.999f, static_cast<float>(i + 1) + u * 0.999f,
                                     four ? static_cast<float>(i + 2) + unit(rng) * 0.2f : -1.0f,
                                     four ? static_cast<float>(i + 3) + unit(rng) * 0.1f : -1.0f});
    }
  }
  return entries;
}

TEST(NormalEquations, OnePixelAddsItsProductsAsTheDesignSays) {
  // (3.25, 3.5, -1, 7.0): entries (3, 0.25) and (3, 0.5); 7.0 has weight 0.
  const std::vector<float> entries = {3.25f, 3.5f, -1.0f, 7.0f};
  const std::vector<float> data4 = {0.4f, 0.8f, 1.2f, 9.0f};
  const SparseMatrix a = AssembleNormalMatrix(entries, 8);
  // The same ID named twice adds all four products: 0.0625 + 2 * 0.125 + 0.25 = 0.5625, the square
  // of the summed weight 0.75.
  EXPECT_FLOAT_EQ(a.At(3, 3), 0.5625f);
  EXPECT_EQ(a.nonZeros(), 1);
  EXPECT_EQ(a.At(7, 7), 0.0f);
  const RightHandSides b = AssembleRightHandSides(entries, 8, {data4, {}});
  EXPECT_FLOAT_EQ(b[0][3], 0.75f * 0.4f);
  EXPECT_FLOAT_EQ(b[2][3], 0.75f * 1.2f);
  // Neither the 9.0 in the fourth channel of data4 nor the empty second target contributes here.
  EXPECT_EQ(b[3][3], 0.0f);
  EXPECT_EQ(b[0][7], 0.0f);
}

// The sparse matrix on any number of threads receives the dense array's
// additions in the dense array's order, and the right-hand sides are those
// of one thread: bit-identical systems and iterations.
TEST(NormalEquations, SparseAndDenseMatricesGiveTheSameSolution) {
  const struct {
    const char* name;
    int n;
    int threads;
  } cases[] = {{"one thread", 40, 1}, {"row bands", 400, 3}, {"the machine's threads", 400, 0}};
  for (const auto& tc : cases) {
    const int n = tc.n;
    const std::vector<float> entries = HatEntries(n, 9, 1);
    std::vector<float> data4(entries.size()), data6(entries.size() / 4 * 6);
    for (size_t i = 0; i < data4.size(); ++i) data4[i] = 0.5f + 0.4f * std::sin(0.37f * static_cast<float>(i));
    for (size_t i = 0; i < data6.size(); ++i) data6[i] = std::cos(0.11f * static_cast<float>(i));
    const SparseMatrix sparse = AssembleNormalMatrix(entries, n, tc.threads);
    const DenseMatrix dense = AssembleDenseNormalMatrix(entries, n);
    // Exact equality is intended, since a different order of float additions would show in the
    // last bits. ASSERT ends the test at the first mismatch instead of reporting up to 160,000 of
    // them.
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) ASSERT_EQ(sparse.At(i, j), dense.At(i, j)) << tc.name << ": " << i << "," << j;
    }
    // A pixel's IDs lie at most 3 apart, so a row has at most 7 entries (i - 3 to i + 3).
    EXPECT_LT(sparse.nonZeros(), n * 8) << tc.name;
    const RightHandSides b = AssembleRightHandSides(entries, n, {data4, data6}, tc.threads);
    const RightHandSides serial = AssembleRightHandSides(entries, n, {data4, data6}, 1);
    const std::vector<float> ms = JacobiPreconditioner(sparse), md = JacobiPreconditioner(dense);
    for (int k = 0; k < kRightHandSides; ++k) {
      EXPECT_EQ(b[static_cast<size_t>(k)], serial[static_cast<size_t>(k)]) << tc.name << ", rhs " << k;
      std::vector<float> xs(n, 0.0f), xd(n, 0.0f);
      const int is = SolveConjugateGradient(sparse, xs, b[static_cast<size_t>(k)], ms);
      const int id = SolveConjugateGradient(dense, xd, b[static_cast<size_t>(k)], md);
      EXPECT_EQ(is, id) << tc.name << ", rhs " << k;
      EXPECT_EQ(xs, xd) << tc.name << ", rhs " << k;
    }
    // Decoded once, the equations give the same matrix and, for any number
    // of targets in turn, the same right-hand sides.
    const NormalEquations equations(entries, n, tc.threads);
    const SparseMatrix again = equations.Matrix();
    // Comparing the raw arrays also covers the storage layout, which At() alone would not reveal.
    EXPECT_EQ(again.rowStart, sparse.rowStart) << tc.name;
    EXPECT_EQ(again.columns, sparse.columns) << tc.name;
    EXPECT_EQ(again.values, sparse.values) << tc.name;
    std::vector<float> other(data4.size());
    for (size_t i = 0; i < other.size(); ++i) other[i] = std::sin(0.05f * static_cast<float>(i));
    for (const std::span<const float> target : {std::span<const float>(data4), std::span<const float>(other)}) {
      EXPECT_EQ(equations.RightHandSidesOf({target, {}})[1], AssembleRightHandSides(entries, n, {target, {}}, 1)[1])
          << tc.name;
    }
  }
}

// The damping of the colour fit adds to the diagonal, inserting the entries
// of rows no pixel reached, and leaves every other entry as it was.
TEST(NormalEquations, AddToDiagonalInsertsMissingEntries) {
  const int n = 12;
  const std::vector<float> entries = HatEntries(n - 2, 5, 1);  // the last two rows stay empty
  const SparseMatrix a = AssembleNormalMatrix(entries, n);
  ASSERT_EQ(a.At(n - 1, n - 1), 0.0f);
  std::vector<float> add(n);
  // Every row gets a different, nonzero amount, so a value added to the wrong row is noticed.
  for (int i = 0; i < n; ++i) add[static_cast<size_t>(i)] = 0.25f * static_cast<float>(i + 1);
  const SparseMatrix b = AddToDiagonal(a, add);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(b.At(i, j), a.At(i, j) + (i == j ? add[static_cast<size_t>(i)] : 0.0f)) << i << "," << j;
    }
    // Columns must strictly ascend within a row, which also rules out duplicates. The loop starts
    // at the second entry to compare it with the one before.
    for (int64_t k = b.rowStart[static_cast<size_t>(i)] + 1; k < b.rowStart[static_cast<size_t>(i) + 1]; ++k) {
      EXPECT_LT(b.columns[static_cast<size_t>(k) - 1], b.columns[static_cast<size_t>(k)]) << "row " << i;
    }
  }
  // Only rows 10 and 11 lacked a diagonal entry; the other ten are updated in place.
  EXPECT_EQ(b.nonZeros(), a.nonZeros() + 2);
}

TEST(ConjugateGradient, MatchesADirectSolve) {
  const int n = 12;
  const std::vector<float> entries = HatEntries(n, 7, 2);
  const DenseMatrix a = AssembleDenseNormalMatrix(entries, n);
  std::vector<float> b(n);
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = 0.3f + 0.05f * static_cast<float>(i % 4);
  const std::vector<double> expected = DirectSolve(a, b);
  std::vector<float> x(n, 0.0f);
  const int count = SolveConjugateGradient(a, x, b, JacobiPreconditioner(a));
  EXPECT_GT(count, 1);
  // In exact arithmetic n steps suffice. The returned count is one above the steps taken on
  // convergence, which leaves one spare step for rounding.
  EXPECT_LE(count, n + 2);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[static_cast<size_t>(i)], expected[static_cast<size_t>(i)], 1e-4) << i;
}

// The returned count starts at 1 before any step, so 1 means x was never touched and 2 means one
// step was taken. With b = (1, 2, 4) the first direction is (1, 1, 1) and its step length 7 / 7 =
// 1, which lands on the solution.
TEST(ConjugateGradient, StopRules) {
  // diag(1, 2, 4): Jacobi makes it the identity, one iteration solves it.
  DenseMatrix diagonal{3, {1, 0, 0, 0, 2, 0, 0, 0, 4}};
  const std::vector<float> m = JacobiPreconditioner(diagonal);
  struct Case {
    const char* name;
    std::vector<float> b;
    int maxIterations;
    int expected;
  } cases[] = {
      {"zero right-hand side: no iteration", {0, 0, 0}, 1000, 1},
      {"exact after one iteration", {1, 2, 4}, 1000, 2},
      {"capped by maxIterations", {1, 2, 4}, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<float> x(3, 0.0f);
    EXPECT_EQ(SolveConjugateGradient(diagonal, x, c.b, m, c.maxIterations), c.expected) << c.name;
    if (c.expected > 1) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[static_cast<size_t>(i)], 1.0f, 1e-6f) << c.name;
    } else {
      EXPECT_EQ(x, std::vector<float>(3, 0.0f)) << c.name;
    }
  }
  // An unweighted ID has an empty row, preconditioner 0 and stays at 0.
  DenseMatrix gap{2, {2, 0, 0, 0}};
  std::vector<float> x(2, 0.0f);
  SolveConjugateGradient(gap, x, std::vector<float>{2, 0}, JacobiPreconditioner(gap));
  EXPECT_NEAR(x[0], 1.0f, 1e-6f);
  EXPECT_EQ(x[1], 0.0f);
}

// The first three values are channel magnitudes, and the largest channel keeps its own. The others
// are its magnitude times a signed factor, limited to their own magnitude: in the first case green
// is 0.8 * 0.2 = 0.16, cut to 0.1, and blue is -0.5 * 0.2 = -0.1, cut to -0.05. Blue takes its
// factors from x[7] and x[8], giving 0.1 * 0.4 = 0.04 for red. The nines in the tie case would
// show if a pair of another channel were read.
TEST(NoiseFitCombination, TheDesignsCases) {
  struct Case {
    const char* name;
    std::array<float, 9> x;
    std::array<float, 4> expected;
  } cases[] = {
      {"red dominant, both limited", {0.2f, 0.1f, 0.05f, 0.8f, -0.5f, 0, 0, 0, 0}, {0.2f, 0.1f, -0.05f, 0}},
      {"tie takes the first", {0.3f, 0.3f, 0.1f, 0.5f, 0.5f, 9, 9, 9, 9}, {0.3f, 0.15f, 0.1f, 0}},
      {"blue dominant", {0.1f, 0.2f, 0.4f, 0, 0, 0, 0, 0.1f, 0.25f}, {0.04f, 0.1f, 0.4f, 0}},
  };
  for (const Case& c : cases) {
    const std::array<float, 4> got = CombineNoiseColor(c.x);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6f) << c.name << " channel " << i;
  }
  // The angle is half of atan2(second, first), here pi / 4. The next two calls expect exactly 0,
  // for a zero second argument with a negative first and for a pair close to zero.
  EXPECT_NEAR(NoiseOrientation(0, 1), 0.7853982f, 1e-6f);
  EXPECT_EQ(NoiseOrientation(-1, 0), 0.0f);
  EXPECT_EQ(NoiseOrientation(0.0001f, 0.0003f), 0.0f);
}

}  // namespace
