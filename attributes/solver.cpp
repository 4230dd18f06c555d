#include "attributes/solver.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <utility>

#include "core/parallel.h"

namespace attributes {
namespace {

// Fewest pixels, and fewest rows, a thread of the assembly takes: below
// that, starting it costs more than it saves.
constexpr int kMinPixelsPerBand = 4096;
constexpr int kMinRowsPerBand = 64;

// The valid entries of one pixel, in channel order.
int PixelEntries(std::span<const float> entries, std::size_t pixel, int32_t n, PackedEntry out[4]) {
  int count = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    const PackedEntry e = DecodeEntry(entries[4 * pixel + c]);
    // Packs the survivors to the front of out. A channel of 7.25 passes as ID 7 with weight 0.25,
    // while exactly 7.0 has weight 0 and is dropped.
    if (e.id >= 0 && e.id < n && e.weight > 0.0f) out[count++] = e;
  }
  return count;
}

// The valid entries of every pixel, decoded once: four slots a pixel, the
// first `count` of them used.
struct DecodedPixels {
  std::vector<uint8_t> count;
  std::vector<PackedEntry> entries;
};

DecodedPixels DecodePixels(std::span<const float> entries, int32_t n, int threads) {
  const std::size_t pixels = entries.size() / 4;
  DecodedPixels d;
  d.count.resize(pixels);
  d.entries.resize(4 * pixels);
  core::ForBands(
      static_cast<int>(pixels), kMinPixelsPerBand,
      [&](int first, int end) {
        for (auto p = static_cast<std::size_t>(first); p < static_cast<std::size_t>(end); ++p) {
          d.count[p] = static_cast<uint8_t>(PixelEntries(entries, p, n, &d.entries[4 * p]));
        }
      },
      threads);
  return d;
}

// The bands of rows (IDs) the assembly splits into, and for each band the
// pixels that name one of its IDs, in pixel order: a band's thread visits
// only those pixels, not all of them. The lists are made over runs of
// pixels on their own threads and read run after run, which keeps the
// pixel order.
class BandPixels {
 public:
  BandPixels(const DecodedPixels& d, int32_t n, int threads) {
    if (threads <= 0) threads = core::HardwareThreads();
    bands_ = std::clamp(std::min(threads, n / kMinRowsPerBand), 1, std::max(n, 1));
    edges_.resize(static_cast<std::size_t>(bands_) + 1);
    for (int b = 0; b <= bands_; ++b)
      edges_[static_cast<std::size_t>(b)] = static_cast<int32_t>(int64_t{n} * b / bands_);
    std::vector<uint16_t> bandOf(static_cast<std::size_t>(std::max(n, 0)));
    for (int b = 0; b < bands_; ++b) {
      std::fill(bandOf.begin() + edges_[static_cast<std::size_t>(b)],
                bandOf.begin() + edges_[static_cast<std::size_t>(b) + 1], static_cast<uint16_t>(b));
    }
    const int pixels = static_cast<int>(d.count.size());
    const int runs = std::clamp(std::min(threads, pixels / kMinPixelsPerBand), 1, std::max(pixels, 1));
    lists_.assign(static_cast<std::size_t>(runs), std::vector<std::vector<uint32_t>>(static_cast<std::size_t>(bands_)));
    core::ForBands(
        runs, 1,
        [&](int firstRun, int endRun) {
          for (int r = firstRun; r < endRun; ++r) {
            auto& lists = lists_[static_cast<std::size_t>(r)];
            const auto first = static_cast<std::size_t>(int64_t{pixels} * r / runs);
            const auto end = static_cast<std::size_t>(int64_t{pixels} * (r + 1) / runs);
            for (std::size_t p = first; p < end; ++p) {
              const PackedEntry* e = &d.entries[4 * p];
              // A pixel's IDs are mostly of one band: it goes into each band once.
              int last = -1;
              for (int i = 0; i < d.count[p]; ++i) {
                const int b = bandOf[static_cast<std::size_t>(e[i].id)];
                if (b == last) continue;
                bool listed = false;
                for (int j = 0; j < i && !listed; ++j) listed = bandOf[static_cast<std::size_t>(e[j].id)] == b;
                if (!listed) lists[static_cast<std::size_t>(b)].push_back(static_cast<uint32_t>(p));
                last = b;
              }
            }
          }
        },
        threads);
  }

  int bands() const { return bands_; }
  int32_t firstRow(int band) const { return edges_[static_cast<std::size_t>(band)]; }
  int32_t endRow(int band) const { return edges_[static_cast<std::size_t>(band) + 1]; }
  // Calls visit(p) for every pixel p of the band, in pixel order.
  template <typename Visit>
  void ForEachPixel(int band, Visit&& visit) const {
    for (const auto& lists : lists_) {
      for (const uint32_t p : lists[static_cast<std::size_t>(band)]) visit(static_cast<std::size_t>(p));
    }
  }

 private:
  int bands_ = 1;
  std::vector<int32_t> edges_;
  std::vector<std::vector<std::vector<uint32_t>>> lists_;  // [run][band]
};

// Visits, in the order a dense array would receive them, every product of
// the normal matrix whose row lies in [firstRow, endRow), for the pixels
// visitPixels gives (in pixel order).
// The products of one pixel's `count` entries whose row is inBand, in the
// order every assembly adds them.
template <typename InBand, typename Add>
void ForEachProductOfPixel(const PackedEntry* e, int count, InBand&& inBand, Add&& add) {
  for (int i = 0; i < count; ++i) {
    if (inBand(e[i].id)) add(e[i].id, e[i].id, e[i].weight * e[i].weight);
    for (int j = i + 1; j < count; ++j) {
      const float w = e[i].weight * e[j].weight;
      if (inBand(e[i].id)) add(e[i].id, e[j].id, w);
      if (inBand(e[j].id)) add(e[j].id, e[i].id, w);
    }
  }
}

template <typename VisitPixels, typename Add>
void ForEachProductInRows(const DecodedPixels& d, int32_t firstRow, int32_t endRow, VisitPixels&& visitPixels,
                          Add&& add) {
  const auto inBand = [&](int32_t row) { return row >= firstRow && row < endRow; };
  visitPixels([&](std::size_t p) { ForEachProductOfPixel(&d.entries[4 * p], d.count[p], inBand, add); });
}

// Every pixel in order.
auto AllPixels(const DecodedPixels& d) {
  return [&d](auto&& visit) {
    for (std::size_t p = 0; p < d.count.size(); ++p) visit(p);
  };
}

float Dot(std::span<const float> a, std::span<const float> b) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// x carries the starting guess in and the solution out. Where m is 0, z and p stay 0 for that
// unknown, so it keeps its starting value; this is what happens to an ID that no pixel names.
template <typename Matrix>
int Solve(const Matrix& a, std::vector<float>& x, std::span<const float> b, std::span<const float> m, int maxIterations,
          float relativeTolerance, float absoluteTolerance) {
  const std::size_t n = b.size();
  assert(x.size() == n && m.size() == n && static_cast<std::size_t>(a.n) == n);
  std::vector<float> r(n), z(n), p(n), q(n);
  Multiply(a, x, q);
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = b[i] - q[i];
    z[i] = m[i] * r[i];
  }
  p = z;
  float rho = Dot(r, z);
  const float delta0 = Dot(r, r);
  float delta = delta0;
  // delta is a squared length, so the tolerances are squared once here instead of taking a root in
  // each iteration.
  const float absolute2 = absoluteTolerance * absoluteTolerance;
  const float relative2 = relativeTolerance * relativeTolerance;
  int i = 1;
  for (; i < maxIterations; ++i) {
    // delta0 = 0 leaves the quotient undefined; delta <= absolute2 then holds.
    if (delta <= absolute2 || delta0 == 0.0f || delta / delta0 <= relative2) break;
    Multiply(a, p, q);
    // The stop test has to come before this division: with a zero residual p and q are zero too,
    // and alpha would be 0 / 0.
    const float alpha = rho / Dot(p, q);
    for (std::size_t k = 0; k < n; ++k) {
      x[k] += alpha * p[k];
      // q already holds A p, so the residual follows x without a second matrix product.
      r[k] -= alpha * q[k];
      z[k] = m[k] * r[k];
    }
    const float rhoNext = Dot(r, z);
    // rho must still be the previous iteration's value here; it is replaced only after p has its
    // new direction.
    const float beta = rhoNext / rho;
    for (std::size_t k = 0; k < n; ++k) p[k] = z[k] + beta * p[k];
    rho = rhoNext;
    delta = Dot(r, r);
  }
  return i;
}

// The entries of a band's rows in the order pixels first name them, found
// by their (row, column) in an open-addressed table: a few thousand entries
// a band, so the table stays in the cache where rows of their own would
// be scattered over the heap.
class BandEntries {
 public:
  // The index of entry (i, j), made with the value 0 when it is new: 0 + w
  // is w, so adding to it gives what making it with w would.
  int32_t Find(int32_t i, int32_t j) {
    if (2 * (keys_.size() + 1) > table_.size()) Grow();
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(i)) << 32) | static_cast<uint32_t>(j);
    for (std::size_t slot = Hash(key);; slot = (slot + 1) & mask_) {
      Slot& at = table_[slot];
      if (at.index < 0) {
        at = {key, static_cast<int32_t>(keys_.size())};
        keys_.push_back(key);
        values_.push_back(0.0f);
        return at.index;
      }
      if (at.key == key) return at.index;
    }
  }
  void Add(int32_t index, float w) { values_[static_cast<std::size_t>(index)] += w; }
  std::size_t size() const { return keys_.size(); }
  int32_t Row(std::size_t k) const { return static_cast<int32_t>(keys_[k] >> 32); }
  int32_t Column(std::size_t k) const { return static_cast<int32_t>(keys_[k] & 0xffffffffu); }
  float Value(std::size_t k) const { return values_[k]; }

 private:
  std::size_t Hash(uint64_t key) const { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }
  void Grow() {
    const std::size_t capacity = std::max<std::size_t>(1024, 2 * table_.size());
    table_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      std::size_t slot = Hash(keys_[k]);
      while (table_[slot].index >= 0) slot = (slot + 1) & mask_;
      table_[slot] = {keys_[k], static_cast<int32_t>(k)};
    }
  }
  struct Slot {
    uint64_t key = 0;
    int32_t index = -1;  // into keys_, -1 for a free slot
  };
  std::vector<Slot> table_;
  std::size_t mask_ = 0;
  std::vector<uint64_t> keys_;  // row << 32 | column, in the order made
  std::vector<float> values_;
};

SparseMatrix AssembleMatrix(const DecodedPixels& decoded, const BandPixels& bands, int32_t n, int threads) {
  // Each thread owns a band of rows and adds only to them, visiting the
  // pixels in order: every entry receives the additions of the serial
  // assembly in the serial order.
  std::vector<BandEntries> entries(static_cast<std::size_t>(bands.bands()));
  SparseMatrix a;
  a.n = n;
  a.rowStart.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
  core::ForBands(
      bands.bands(), 1,
      [&](int firstBand, int endBand) {
        for (int b = firstBand; b < endBand; ++b) {
          BandEntries& band = entries[static_cast<std::size_t>(b)];
          // Neighbouring pixels mostly name the same colour points: the
          // entries of the last pixel's products are kept, and a pixel with
          // the same IDs adds to them without looking them up.
          int lastCount = -1;
          int32_t lastIDs[4] = {};
          int32_t lastEntries[16] = {};
          const auto pixels = [&](auto&& visit) { bands.ForEachPixel(b, visit); };
          pixels([&](std::size_t p) {
            const int count = decoded.count[p];
            const PackedEntry* e = &decoded.entries[4 * p];
            bool same = count == lastCount;
            for (int k = 0; k < count && same; ++k) same = e[k].id == lastIDs[k];
            int product = 0;
            const int32_t firstRow = bands.firstRow(b), endRow = bands.endRow(b);
            const auto inBand = [&](int32_t row) { return row >= firstRow && row < endRow; };
            const auto add = [&](int32_t i, int32_t j, float w) {
              if (!same) lastEntries[product] = band.Find(i, j);
              band.Add(lastEntries[product++], w);
            };
            ForEachProductOfPixel(e, count, inBand, add);
            lastCount = count;
            for (int k = 0; k < count; ++k) lastIDs[k] = e[k].id;
          });
          for (std::size_t k = 0; k < band.size(); ++k) ++a.rowStart[static_cast<std::size_t>(band.Row(k)) + 1];
        }
      },
      threads);
  for (std::size_t i = 0; i + 1 < a.rowStart.size(); ++i) a.rowStart[i + 1] += a.rowStart[i];
  a.columns.resize(static_cast<std::size_t>(a.rowStart.back()));
  a.values.resize(static_cast<std::size_t>(a.rowStart.back()));
  core::ForBands(
      bands.bands(), 1,
      [&](int firstBand, int endBand) {
        for (int b = firstBand; b < endBand; ++b) {
          const BandEntries& band = entries[static_cast<std::size_t>(b)];
          // Each row's entries in ascending columns.
          std::vector<int64_t> next(a.rowStart.begin() + bands.firstRow(b), a.rowStart.begin() + bands.endRow(b));
          for (std::size_t k = 0; k < band.size(); ++k) {
            const auto at = static_cast<std::size_t>(next[static_cast<std::size_t>(band.Row(k) - bands.firstRow(b))]++);
            a.columns[at] = band.Column(k);
            a.values[at] = band.Value(k);
          }
          for (int32_t i = bands.firstRow(b); i < bands.endRow(b); ++i) {
            const auto first = static_cast<std::size_t>(a.rowStart[static_cast<std::size_t>(i)]);
            const auto end = static_cast<std::size_t>(a.rowStart[static_cast<std::size_t>(i) + 1]);
            // Insertion sort: rows hold a few dozen entries.
            for (std::size_t k = first + 1; k < end; ++k) {
              const int32_t column = a.columns[k];
              const float value = a.values[k];
              std::size_t m = k;
              for (; m > first && a.columns[m - 1] > column; --m) {
                a.columns[m] = a.columns[m - 1];
                a.values[m] = a.values[m - 1];
              }
              a.columns[m] = column;
              a.values[m] = value;
            }
          }
        }
      },
      threads);
  return a;
}

RightHandSides AssembleSides(const DecodedPixels& decoded, const BandPixels& bands, int32_t n, const TargetData& target,
                             int threads) {
  RightHandSides atb;
  for (auto& v : atb) v.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0f);
  [[maybe_unused]] const std::size_t pixels = decoded.count.size();
  const bool hasData6 = !target.data6.empty();
  assert(target.data4.size() >= pixels * 4 && (!hasData6 || target.data6.size() >= pixels * 6));
  // As for the matrix: a thread adds only to its band of IDs, in pixel order.
  core::ForBands(
      bands.bands(), 1,
      [&](int firstBand, int endBand) {
        for (int b = firstBand; b < endBand; ++b) {
          const int32_t firstRow = bands.firstRow(b), endRow = bands.endRow(b);
          bands.ForEachPixel(b, [&](std::size_t p) {
            const PackedEntry* e = &decoded.entries[4 * p];
            for (int i = 0; i < decoded.count[p]; ++i) {
              if (e[i].id < firstRow || e[i].id >= endRow) continue;
              const std::size_t id = static_cast<std::size_t>(e[i].id);
              for (std::size_t k = 0; k < 3; ++k) atb[k][id] += e[i].weight * target.data4[4 * p + k];
              if (hasData6) {
                for (std::size_t k = 0; k < 6; ++k) atb[3 + k][id] += e[i].weight * target.data6[6 * p + k];
              }
            }
          });
        }
      },
      threads);
  return atb;
}

}  // namespace

PackedEntry DecodeEntry(float value) {
  // The negated comparison also turns NaN away, which a plain value < 0 would let through to the
  // integer cast.
  if (!(value >= 0.0f)) return {};
  const float id = std::trunc(value);
  return {static_cast<int32_t>(id), value - id};
}

// Binary search, so it depends on each row's columns being ascending. An empty row gives first ==
// last and returns 0.
float SparseMatrix::At(int32_t i, int32_t j) const {
  const auto first = columns.begin() + rowStart[static_cast<std::size_t>(i)];
  const auto last = columns.begin() + rowStart[static_cast<std::size_t>(i) + 1];
  const auto it = std::lower_bound(first, last, j);
  return it != last && *it == j ? values[static_cast<std::size_t>(it - columns.begin())] : 0.0f;
}

float SparseMatrix::Diagonal(int32_t i) const { return At(i, i); }

// Copies each row while merging in its diagonal, so the result stores every diagonal entry, even
// one whose value is 0. Rows beyond the end of add get 0 added.
SparseMatrix AddToDiagonal(const SparseMatrix& a, std::span<const float> add) {
  SparseMatrix out;
  out.n = a.n;
  out.rowStart.reserve(static_cast<std::size_t>(a.n) + 1);
  out.columns.reserve(a.columns.size() + static_cast<std::size_t>(a.n));
  out.values.reserve(a.values.size() + static_cast<std::size_t>(a.n));
  out.rowStart.push_back(0);
  for (int32_t i = 0; i < a.n; ++i) {
    const float extra = static_cast<std::size_t>(i) < add.size() ? add[static_cast<std::size_t>(i)] : 0.0f;
    bool placed = false;
    for (int64_t k = a.rowStart[static_cast<std::size_t>(i)]; k < a.rowStart[static_cast<std::size_t>(i) + 1]; ++k) {
      const int32_t column = a.columns[static_cast<std::size_t>(k)];
      // The first column at or past i marks the diagonal's place. With columns 0 and 5 in row 2,
      // the new entry goes in before 5, which is then copied below; a stored diagonal is summed
      // instead, and continue prevents a second copy.
      if (!placed && column >= i) {
        if (column > i) {
          out.columns.push_back(i);
          out.values.push_back(extra);
        }
        placed = true;
        if (column == i) {
          out.columns.push_back(i);
          out.values.push_back(a.values[static_cast<std::size_t>(k)] + extra);
          continue;
        }
      }
      out.columns.push_back(column);
      out.values.push_back(a.values[static_cast<std::size_t>(k)]);
    }
    // Reached when the row is empty or all its columns lie left of the diagonal.
    if (!placed) {
      out.columns.push_back(i);
      out.values.push_back(extra);
    }
    out.rowStart.push_back(static_cast<int64_t>(out.columns.size()));
  }
  return out;
}

DenseMatrix AssembleDenseNormalMatrix(std::span<const float> entries, int32_t n) {
  DenseMatrix a;
  a.n = n;
  a.values.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0f);
  const DecodedPixels decoded = DecodePixels(entries, n, 1);
  ForEachProductInRows(decoded, 0, n, AllPixels(decoded), [&](int32_t i, int32_t j, float w) { a.At(i, j) += w; });
  return a;
}

SparseMatrix AssembleNormalMatrix(std::span<const float> entries, int32_t n, int threads) {
  return NormalEquations(entries, n, threads).Matrix();
}

RightHandSides AssembleRightHandSides(std::span<const float> entries, int32_t n, const TargetData& target,
                                      int threads) {
  return NormalEquations(entries, n, threads).RightHandSidesOf(target);
}

struct NormalEquations::Impl {
  Impl(std::span<const float> entries, int32_t count, int threadCount)
      : n(count),
        threads(threadCount),
        decoded(DecodePixels(entries, count, threadCount)),
        bands(decoded, count, threadCount) {}
  int32_t n;
  int threads;
  DecodedPixels decoded;
  BandPixels bands;
};

NormalEquations::NormalEquations(std::span<const float> entries, int32_t n, int threads)
    : impl_(std::make_unique<Impl>(entries, n, threads)) {}
NormalEquations::~NormalEquations() = default;
NormalEquations::NormalEquations(NormalEquations&&) noexcept = default;
NormalEquations& NormalEquations::operator=(NormalEquations&&) noexcept = default;

SparseMatrix NormalEquations::Matrix() const {
  return AssembleMatrix(impl_->decoded, impl_->bands, impl_->n, impl_->threads);
}

RightHandSides NormalEquations::RightHandSidesOf(const TargetData& target) const {
  return AssembleSides(impl_->decoded, impl_->bands, impl_->n, target, impl_->threads);
}

std::vector<float> JacobiPreconditioner(const SparseMatrix& ata) {
  std::vector<float> m(static_cast<std::size_t>(ata.n), 0.0f);
  for (int32_t i = 0; i < ata.n; ++i) {
    const float d = ata.Diagonal(i);
    // A row without entries has a zero diagonal; leaving 0 here avoids an infinite factor in the
    // solver.
    if (std::fabs(d) > 1e-14f) m[static_cast<std::size_t>(i)] = 1.0f / d;
  }
  return m;
}

std::vector<float> JacobiPreconditioner(const DenseMatrix& ata) {
  std::vector<float> m(static_cast<std::size_t>(ata.n), 0.0f);
  for (int32_t i = 0; i < ata.n; ++i) {
    const float d = ata.At(i, i);
    if (std::fabs(d) > 1e-14f) m[static_cast<std::size_t>(i)] = 1.0f / d;
  }
  return m;
}

// x and y must not overlap, because later rows still read x after y[i] is written.
void Multiply(const SparseMatrix& a, std::span<const float> x, std::span<float> y) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(a.n); ++i) {
    float sum = 0.0f;
    for (int64_t k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) {
      sum +=
          a.values[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(a.columns[static_cast<std::size_t>(k)])];
    }
    y[i] = sum;
  }
}

void Multiply(const DenseMatrix& a, std::span<const float> x, std::span<float> y) {
  const std::size_t n = static_cast<std::size_t>(a.n);
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    const float* row = &a.values[i * n];
    for (std::size_t j = 0; j < n; ++j) sum += row[j] * x[j];
    y[i] = sum;
  }
}

int SolveConjugateGradient(const SparseMatrix& a, std::vector<float>& x, std::span<const float> b,
                           std::span<const float> m, int maxIterations, float relativeTolerance,
                           float absoluteTolerance) {
  return Solve(a, x, b, m, maxIterations, relativeTolerance, absoluteTolerance);
}

int SolveConjugateGradient(const DenseMatrix& a, std::vector<float>& x, std::span<const float> b,
                           std::span<const float> m, int maxIterations, float relativeTolerance,
                           float absoluteTolerance) {
  return Solve(a, x, b, m, maxIterations, relativeTolerance, absoluteTolerance);
}

}  // namespace attributes
