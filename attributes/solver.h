// The least-squares machinery of the attribute fit: normal equations
// ATA x = ATb assembled from identifier renders, and the Jacobi-preconditioned
// conjugate-gradient solver. Pure CPU code on plain buffers, float32
// throughout as the fit's numbers are.
//
// ATA is kept sparse: a pixel names at most four colour points, so it touches
// at most sixteen entries of the matrix, and a row holds only the colour
// points whose basis functions overlap. Every stored entry receives exactly
// the float32 additions, in the same pixel order, that a dense n x n array
// would, and the product sums a row in ascending column order, so the sparse
// and the dense matrix give bit-identical iterations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace attributes {

// Number of right-hand sides of the fit: b_0..b_2 from the four-channel
// target data, b_3..b_8 from the six-channel data.
inline constexpr int kRightHandSides = 9;

// A symmetric n x n matrix in compressed rows: row i's columns are
// columns[rowStart[i] .. rowStart[i + 1]), ascending, with their values.
struct SparseMatrix {
  int32_t n = 0;
  std::vector<int64_t> rowStart;  // n + 1 entries
  std::vector<int32_t> columns;
  std::vector<float> values;

  int64_t nonZeros() const { return static_cast<int64_t>(values.size()); }
  // Bytes held by the three arrays.
  std::size_t bytes() const {
    return rowStart.size() * sizeof(int64_t) + columns.size() * sizeof(int32_t) + values.size() * sizeof(float);
  }
  float Diagonal(int32_t i) const;
  float At(int32_t i, int32_t j) const;  // 0 for an entry that is not stored
};

// The dense form: n x n float32, row-major. Kept for comparisons and small
// systems; the fit itself uses SparseMatrix.
struct DenseMatrix {
  int32_t n = 0;
  std::vector<float> values;
  float& At(int32_t i, int32_t j) { return values[static_cast<std::size_t>(i) * n + j]; }
  float At(int32_t i, int32_t j) const { return values[static_cast<std::size_t>(i) * n + j]; }
};

// One decoded channel of an identifier render: colour ID and weight.
struct PackedEntry {
  int32_t id = -1;
  float weight = 0.0f;
};

// Decodes one channel value: v >= 0 names ID floor(v) (truncation) with
// weight v - floor(v); a negative value names nothing (id -1). An entry takes
// part in the fit only when id >= 0 and weight > 0.
PackedEntry DecodeEntry(float value);

// The target data of one fit: b_0..b_2 are channels 0..2 of data4 (four
// floats a pixel, the fourth unused), b_3..b_8 the six channels of data6
// (six floats a pixel, may be empty when all of them are zero).
struct TargetData {
  std::span<const float> data4;
  std::span<const float> data6;
};

// ATb_0..ATb_8, n floats each.
using RightHandSides = std::array<std::vector<float>, kRightHandSides>;

// Builds ATA from an identifier render: `entries` holds four channels per
// pixel. For every pixel, for each valid entry e in channel order,
// ATA[e][e] += w_e^2 and, for each valid entry f in a later channel,
// ATA[e][f] and ATA[f][e] += w_e w_f. IDs at or above n are ignored. Runs
// on up to `threads` threads (0: the machine's cores); the result is the
// same for any number.
SparseMatrix AssembleNormalMatrix(std::span<const float> entries, int32_t n, int threads = 0);
DenseMatrix AssembleDenseNormalMatrix(std::span<const float> entries, int32_t n);

// ATA + diag(add): `add` holds n values; a diagonal entry the matrix did
// not store is inserted.
SparseMatrix AddToDiagonal(const SparseMatrix& a, std::span<const float> add);

// ATb_k[e] += w_e b_k(p) for every valid entry e of every pixel p, k = 0..8.
// Right-hand sides whose data is absent (empty data6) stay zero. Threads as
// for AssembleNormalMatrix, with the same result for any number.
RightHandSides AssembleRightHandSides(std::span<const float> entries, int32_t n, const TargetData& target,
                                      int threads = 0);

// The normal equations of one identifier render with its entries decoded
// once, so that the matrix and any number of right-hand sides (a fit's
// correction rounds) are assembled without decoding them again. Matrix()
// and RightHandSidesOf() give what AssembleNormalMatrix and
// AssembleRightHandSides give for the same entries, n and threads.
class NormalEquations {
 public:
  NormalEquations(std::span<const float> entries, int32_t n, int threads = 0);
  ~NormalEquations();
  NormalEquations(NormalEquations&&) noexcept;
  NormalEquations& operator=(NormalEquations&&) noexcept;

  SparseMatrix Matrix() const;
  RightHandSides RightHandSidesOf(const TargetData& target) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The Jacobi preconditioner: 1 / ATA[i][i] where |ATA[i][i]| > 1e-14, else 0.
std::vector<float> JacobiPreconditioner(const SparseMatrix& ata);
std::vector<float> JacobiPreconditioner(const DenseMatrix& ata);

// y = A x.
void Multiply(const SparseMatrix& a, std::span<const float> x, std::span<float> y);
void Multiply(const DenseMatrix& a, std::span<const float> x, std::span<float> y);

// Preconditioned conjugate gradients for A x = b from the x given, with the
// diagonal preconditioner m, float32 vectors and float32 dot products. Stops
// when r.r <= absoluteTolerance^2 or r.r / r0.r0 <= relativeTolerance^2, or
// once the counter i (from 1) reaches maxIterations, so at most
// maxIterations - 1 iterations run. Returns the counter at the stop: a
// system solved by five iterations returns 6, a zero residual returns 1.
int SolveConjugateGradient(const SparseMatrix& a, std::vector<float>& x, std::span<const float> b,
                           std::span<const float> m, int maxIterations = 1000, float relativeTolerance = 1e-6f,
                           float absoluteTolerance = 1e-14f);
int SolveConjugateGradient(const DenseMatrix& a, std::vector<float>& x, std::span<const float> b,
                           std::span<const float> m, int maxIterations = 1000, float relativeTolerance = 1e-6f,
                           float absoluteTolerance = 1e-14f);

}  // namespace attributes
