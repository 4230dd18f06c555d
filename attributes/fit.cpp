#include "attributes/fit.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "attributes/blur_estimation.h"
#include "attributes/noise_estimation.h"
#include "core/diag.h"
#include "core/memory_budget.h"
#include "core/progress.h"
#include "core/tick.h"

namespace attributes {
namespace {

// The view of the image-set renders, and the mode flags, saved on entry.
struct SavedSettings {
  explicit SavedSettings(render::Colorization& c)
      : c_(c), scale_(c.viewScale), pan_{c.viewPan[0], c.viewPan[1]}, selected_(c.selectedColorID), idMode_(c.idMode) {
    c.viewScale = 1.0f;
    c.viewPan[0] = c.viewPan[1] = 0.0f;
  }
  ~SavedSettings() {
    c_.viewScale = scale_;
    c_.viewPan[0] = pan_[0];
    c_.viewPan[1] = pan_[1];
    c_.selectedColorID = selected_;
    c_.idMode = idMode_;
    c_.geometryDirty = true;
  }
  SavedSettings(const SavedSettings&) = delete;
  SavedSettings& operator=(const SavedSettings&) = delete;

 private:
  render::Colorization& c_;
  float scale_;
  float pan_[2];
  int selected_;
  bool idMode_;
};

std::vector<float> RenderImage(render::Colorization& c, const model::CurveSet& set, bool idMode, int selected) {
  c.idMode = idMode;
  c.selectedColorID = selected;
  c.geometryDirty = true;
  c.RenderImageDiffusion(set);
  return c.device().ReadBack(c.imageColor());
}

// A normal render of the image set blurred as the display blurs it (a copy
// where every blur is 0); the render itself goes to `sharp`.
std::vector<float> RenderDisplayed(render::Colorization& c, const model::CurveSet& set, std::vector<float>& sharp) {
  sharp = RenderImage(c, set, false, -1);
  const int width = static_cast<int>(c.imageWidth), height = static_cast<int>(c.imageHeight);
  const float pixelsPerCurve = ImagePixelsPerCurvePixel(c);
  std::vector<float> blurred;
  // Plain buffers: the blur may run apart from the thread that draws.
  core::RunAside([&] { blurred = DisplayBlur(sharp, width, height, pixelsPerCurve); });
  return blurred;
}

// Visits the colour points of the first curveCount curves; `Set` is a
// CurveSet, const or not.
template <typename Set, typename Visit>
void ForEachColorPoint(Set& set, int32_t curveCount, Visit&& visit) {
  const std::size_t curves =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(curveCount, 0)), set.curves.size());
  for (std::size_t ci = 0; ci < curves; ++ci) {
    for (auto& p : set.curves[ci].left_colors) visit(p);
    for (auto& p : set.curves[ci].right_colors) visit(p);
  }
}

using Unknowns = std::array<std::vector<float>, kRightHandSides>;

// The blur fit's colour refits between its blur fits, and their correction
// rounds at least; each starts from the colours the points hold. One refit
// of two rounds keeps nearly all of what more give (measured on the
// photographs: two refits of eight rounds, +0.01 dB on one and +0.14 dB on
// the other, for three times the time).
constexpr int kBlurColorRounds = 1;
constexpr int kBlurColorRefinements = 2;

// Fills the target data of one kind's fit, with the renderer at view scale 1;
// data4 and data6 hold it when the kind needs arrays of its own.
using EstimateTarget = TargetData(render::Colorization& c, model::CurveSet& set, const std::string& maxResponsePath,
                                  std::vector<float>& data4, std::vector<float>& data6);
// Sets one colour point's attribute from the solution of its colorID i.
using WriteSolution = void(model::ColorPoint& p, const Unknowns& x, std::size_t i);

// What the fit of one attribute kind does differently from the others.
struct FitRow {
  AttributeKind kind;
  EstimateTarget* estimate;
  int rightHandSides;  // b_0 .. b_(rightHandSides - 1) are solved, the others stay zero
  bool refines;        // correction rounds against imagePixels (fitRefinements of them at most)
  WriteSolution* writeBack;
  bool weighted;     // data4 ch3 weighs each pixel's equation (0 to 1)
  bool perPosition;  // one unknown per curve position (globalID), shared by both sides
};

std::size_t ImagePixels(const render::Colorization& c) {
  return static_cast<std::size_t>(static_cast<int>(c.imageWidth)) *
         static_cast<std::size_t>(static_cast<int>(c.imageHeight));
}

TargetData ColorTarget(render::Colorization& c, model::CurveSet&, const std::string&, std::vector<float>&,
                       std::vector<float>&) {
  return {c.imagePixels, {}};
}

TargetData NoiseColorTarget(render::Colorization& c, model::CurveSet& set, const std::string&,
                            std::vector<float>& data4, std::vector<float>& data6) {
  data4.assign(ImagePixels(c) * 4, 0.0f);
  data6.assign(ImagePixels(c) * 6, 0.0f);
  EstimateNoiseColorData(c, set, data4, data6);
  return {data4, data6};
}

TargetData NoiseAttributeTarget(render::Colorization& c, model::CurveSet& set, const std::string& maxResponsePath,
                                std::vector<float>& data4, std::vector<float>& data6) {
  data4.assign(ImagePixels(c) * 4, 0.0f);
  data6.assign(ImagePixels(c) * 6, 0.0f);
  EstimateNoiseShapeData(c, set, data4, data6, maxResponsePath);
  return {data4, data6};
}

TargetData BlurTarget(render::Colorization& c, model::CurveSet& set, const std::string&, std::vector<float>& data4,
                      std::vector<float>&) {
  data4.assign(ImagePixels(c) * 4, 0.0f);
  EstimateBlurData(c, set, data4);
  return {data4, {}};
}

void WriteColor(model::ColorPoint& p, const Unknowns& x, std::size_t i) {
  for (std::size_t ch = 0; ch < 3; ++ch) p.color[ch] = x[ch][i];
}

void WriteBlur(model::ColorPoint& p, const Unknowns& x, std::size_t i) { p.blur = std::max(x[0][i], 0.0f); }

void WriteNoiseColor(model::ColorPoint& p, const Unknowns& x, std::size_t i) {
  std::array<float, 9> v;
  for (std::size_t k = 0; k < 9; ++k) v[k] = x[k][i];
  const std::array<float, 4> noise = CombineNoiseColor(v);
  p.noiseColor = {noise[0], noise[1], noise[2], noise[3]};
}

void WriteNoiseAttribute(model::ColorPoint& p, const Unknowns& x, std::size_t i) {
  p.noiseAttribute.S = x[0][i];
  p.noiseAttribute.V = x[1][i];
  p.noiseAttribute.A = x[2][i];
  p.noiseAttribute.D = NoiseOrientation(x[3][i], x[4][i]);
}

// One row per fitted kind. Blur is fitted per curve position because the
// file keeps one blur per globalID (the larger of the two sides) and the
// renderer draws both sides with the larger one: a shared unknown makes the
// two sides equal, so a saved and re-read set renders as the fitted one.
constexpr FitRow kFitRows[] = {
    {AttributeKind::kColor, ColorTarget, 3, true, WriteColor, false, false},
    {AttributeKind::kBlur, BlurTarget, 1, false, WriteBlur, true, true},
    {AttributeKind::kNoiseColor, NoiseColorTarget, kRightHandSides, false, WriteNoiseColor, false, false},
    {AttributeKind::kNoiseAttribute, NoiseAttributeTarget, kRightHandSides, false, WriteNoiseAttribute, false, false},
};

const FitRow* RowOf(AttributeKind kind) {
  for (const FitRow& row : kFitRows) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// The unknown of every colorID below n (-1 for none) when the unknowns are
// curve positions: one per globalID of each curve, numbered from 0 in the
// order met; `count` receives their number.
std::vector<int32_t> PositionUnknowns(const model::CurveSet& set, int32_t curveCount, int32_t n, int32_t& count) {
  std::vector<int32_t> unknownOf(static_cast<std::size_t>(std::max(n, 0)), -1);
  count = 0;
  const std::size_t curves =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(curveCount, 0)), set.curves.size());
  for (std::size_t ci = 0; ci < curves; ++ci) {
    std::unordered_map<int32_t, int32_t> byGlobalID;
    for (const auto* side : {&set.curves[ci].left_colors, &set.curves[ci].right_colors}) {
      for (const model::ColorPoint& p : *side) {
        if (p.colorID < 0 || p.colorID >= n) continue;
        const auto [it, added] = byGlobalID.try_emplace(p.globalID, count);
        if (added) ++count;
        unknownOf[static_cast<std::size_t>(p.colorID)] = it->second;
      }
    }
  }
  return unknownOf;
}

// The identifier render with every entry renamed to its unknown (an empty
// unknownOf keeps the colorIDs) and, with `weights` (data4, ch3 the weight),
// each entry's weight times the square root of its pixel's weight, so that
// the normal equations are those of the weighted least squares.
std::vector<float> RepackEntries(std::span<const float> entries, int32_t n, const std::vector<int32_t>& unknownOf,
                                 std::span<const float> weights) {
  std::vector<float> out(entries.size(), -1.0f);
  for (std::size_t p = 0; p * 4 + 3 < entries.size(); ++p) {
    const float scale = weights.empty() ? 1.0f : std::sqrt(std::clamp(weights[p * 4 + 3], 0.0f, 1.0f));
    for (std::size_t ch = 0; ch < 4; ++ch) {
      const PackedEntry e = DecodeEntry(entries[p * 4 + ch]);
      if (e.id < 0 || e.id >= n || !(e.weight > 0.0f)) continue;
      const int32_t unknown = unknownOf.empty() ? e.id : unknownOf[static_cast<std::size_t>(e.id)];
      if (unknown < 0) continue;
      const float id = static_cast<float>(unknown);
      // Kept below id + 1, so that the entry still names its unknown.
      out[p * 4 + ch] = std::min(id + e.weight * scale, std::nextafter(id + 1.0f, id));
    }
  }
  return out;
}

void WriteBack(model::CurveSet& set, int32_t curveCount, const FitRow& row, const Unknowns& x,
               const std::vector<int32_t>& unknownOf = {}) {
  ForEachColorPoint(set, curveCount, [&](model::ColorPoint& p) {
    if (p.colorID < 0) return;
    const auto id = static_cast<std::size_t>(p.colorID);
    if (!unknownOf.empty() && id >= unknownOf.size()) return;
    const int32_t unknown = unknownOf.empty() ? p.colorID : unknownOf[id];
    if (unknown < 0 || static_cast<std::size_t>(unknown) >= x[0].size()) return;
    row.writeBack(p, x, static_cast<std::size_t>(unknown));
  });
}

// How strongly each colour is held to the one it had before the fit, as a
// fraction of the mean diagonal of ATA. A point that sees many pixels barely
// feels it; one that sees few, or whose pixels its neighbour on the other
// side of a short curve sees too, would otherwise take any value the
// solver's rounding leaves it, far outside the colours a picture has.
constexpr float kColorDamping = 0.02f;

// The range a fitted colour channel is kept in: a little beyond [0, 1], so
// that a blurred edge may still take back the contrast its blur costs.
constexpr float kColorLow = -0.25f, kColorHigh = 1.25f;

// ATA + lambda I, lambda kColorDamping times the mean of ATA's non-zero
// diagonal; returns lambda (0, and ATA unchanged, when it has none). With
// nothing more the fit is pulled towards 0: the noise colours' fit, where a
// point whose few pixels its neighbours see as well would otherwise take a
// magnitude many times any texture's.
float DampTowardsZero(SparseMatrix& ata) {
  double sum = 0.0;
  int32_t counted = 0;
  for (int32_t i = 0; i < ata.n; ++i) {
    const float d = ata.Diagonal(i);
    if (d > 0.0f) {
      sum += d;
      ++counted;
    }
  }
  if (counted == 0) return 0.0f;
  const auto lambda = static_cast<float>(kColorDamping * sum / counted);
  std::vector<float> add(static_cast<std::size_t>(ata.n), lambda);
  ata = AddToDiagonal(ata, add);
  return lambda;
}

// ATA + lambda I and ATb + lambda x0, with x0 the colours the points have
// now (within [0, 1]): the least-squares fit with a pull towards them.
void DampTowardsCurrentColors(const model::CurveSet& set, int32_t curveCount, SparseMatrix& ata, RightHandSides& atb) {
  const float lambda = DampTowardsZero(ata);
  if (lambda == 0.0f) return;
  ForEachColorPoint(set, curveCount, [&](const model::ColorPoint& p) {
    if (p.colorID < 0 || p.colorID >= ata.n) return;
    for (std::size_t k = 0; k < 3; ++k) {
      atb[k][static_cast<std::size_t>(p.colorID)] += lambda * std::clamp(p.color[k], 0.0f, 1.0f);
    }
  });
}

// A noise magnitude is a standard deviation of colours within [0, 1]; the
// cross factors are limited by the magnitudes when they are combined.
void ClampNoiseMagnitudes(Unknowns& x) {
  for (std::size_t k = 0; k < 3; ++k) {
    for (float& v : x[k]) v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
  }
  for (std::size_t k = 3; k < kRightHandSides; ++k) {
    for (float& v : x[k]) v = std::isfinite(v) ? v : 0.0f;
  }
}

void ClampColors(Unknowns& x) {
  for (std::size_t k = 0; k < 3; ++k) {
    for (float& v : x[k]) v = std::isfinite(v) ? std::clamp(v, kColorLow, kColorHigh) : 0.5f;
  }
}

// The image minus a normal render, over the pixels the render reached (the
// others carry no basis weight); returns the sum of squared residuals.
double Residual(const std::vector<float>& image, const std::vector<float>& render, std::vector<float>& residual) {
  residual.assign(image.size(), 0.0f);
  double squared = 0.0;
  for (std::size_t p = 0; p + 3 < render.size() && p + 3 < image.size(); p += 4) {
    if (render[p + 3] < -0.5f) continue;
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const float e = image[p + ch] - render[p + ch];
      residual[p + ch] = e;
      squared += static_cast<double>(e) * e;
    }
  }
  return squared;
}

}  // namespace

std::array<float, 4> CombineNoiseColor(const std::array<float, 9>& x) {
  std::array<float, 4> out = {x[0], x[1], x[2], 0.0f};
  const float maximum = std::max({x[0], x[1], x[2]});
  const int dominant = x[0] == maximum ? 0 : (x[1] == maximum ? 1 : 2);
  // For each dominant channel: the two others and their cross factors.
  static constexpr int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  static constexpr int kFactors[3][2] = {{3, 4}, {5, 6}, {7, 8}};
  for (int k = 0; k < 2; ++k) {
    const int channel = kOthers[dominant][k];
    const float factor = x[static_cast<std::size_t>(kFactors[dominant][k])];
    const float own = x[static_cast<std::size_t>(channel)];
    float f = factor * x[static_cast<std::size_t>(dominant)];
    if (std::fabs(f) > own) f = (factor < 0.0f ? -1.0f : 1.0f) * own;
    out[static_cast<std::size_t>(channel)] = f;
  }
  return out;
}

float NoiseOrientation(float c, float s) {
  const float lambda = std::sqrt(c * c + s * s);
  const float vx = s != 0.0f ? lambda + c : 1.0f;
  const float vy = s != 0.0f ? s : 0.0f;
  const float length = std::sqrt(vx * vx + vy * vy);
  return length < 0.001f ? 0.0f : std::asin(vy / length);
}

namespace {

// The memory a fit of n colour points over the renderer's image takes at
// its peak: read-backs, repacked and weighted copies of the image, the
// decoded entries of the assembly (33 bytes a pixel), the normal matrix
// (rows of a few dozen partners) and the solver's vectors.
void RequireFitMemory(std::uint64_t pixels, int32_t n) {
  const std::uint64_t unknowns = static_cast<std::uint64_t>(std::max(n, 0));
  const std::uint64_t nonZeros = std::min({unknowns * unknowns, unknowns * 64, pixels * 16});
  core::RequireMemory("the fit of " + std::to_string(n) + " colour points",
                      pixels * 81 + nonZeros * 16 + unknowns * 96);
}

// The normal equations of one fit and their plain solve (or the values the
// points hold, for a refining kind `fromCurrent`), on plain data: `entries`
// is the identifier render, n the renderer's colour count. Reads the set's
// colour points (their IDs, places and colours) and writes nothing.
struct Solved {
  std::optional<NormalEquations> equations;  // of the system solved, for the correction rounds
  SparseMatrix ata;
  std::vector<float> m;  // the preconditioner
  Unknowns x;
  std::vector<int32_t> unknownOf;  // empty when the unknowns are the colorIDs
  FitReport report;
  int assemblyMs = 0, solveMs = 0;
};

Solved AssembleAndSolve(const model::CurveSet& set, int32_t curveCount, int32_t n, const FitRow& row,
                        const TargetData& target, std::span<const float> entries, bool fromCurrent) {
  Solved out;
  int64_t start = core::TickMs();
  int32_t unknowns = n;
  if (row.perPosition) out.unknownOf = PositionUnknowns(set, curveCount, n, unknowns);
  std::vector<float> solved, weightedData;
  TargetData solvedTarget = target;
  if (row.perPosition || row.weighted) {
    solved = RepackEntries(entries, n, out.unknownOf, row.weighted ? target.data4 : std::span<const float>{});
  }
  if (row.weighted) {
    // The right-hand side takes the same square root of the weight.
    weightedData.assign(target.data4.begin(), target.data4.end());
    for (std::size_t p = 0; p * 4 + 3 < weightedData.size(); ++p) {
      const float scale = std::sqrt(std::clamp(weightedData[p * 4 + 3], 0.0f, 1.0f));
      for (std::size_t ch = 0; ch < 3; ++ch) weightedData[p * 4 + ch] *= scale;
    }
    solvedTarget.data4 = weightedData;
  }
  const std::span<const float> system = solved.empty() ? entries : std::span<const float>(solved);
  const bool colors = row.kind == AttributeKind::kColor;
  const bool noiseColors = row.kind == AttributeKind::kNoiseColor;
  // Started from the values the points hold, the fit needs no right-hand
  // side of its own: only its correction rounds' (the matrix is damped as
  // it would be with one).
  const bool startsFromCurrent = fromCurrent && row.refines && !row.perPosition;
  out.equations.emplace(system, unknowns);
  out.ata = out.equations->Matrix();
  RightHandSides atb;
  if (!startsFromCurrent) atb = out.equations->RightHandSidesOf(solvedTarget);
  if (colors && !startsFromCurrent) DampTowardsCurrentColors(set, curveCount, out.ata, atb);
  if (noiseColors || (colors && startsFromCurrent)) DampTowardsZero(out.ata);
  out.assemblyMs = static_cast<int>(core::TickMs() - start);

  start = core::TickMs();
  out.m = JacobiPreconditioner(out.ata);
  for (auto& v : out.x) v.assign(static_cast<std::size_t>(unknowns), 0.0f);
  if (startsFromCurrent) {
    ForEachColorPoint(set, curveCount, [&](const model::ColorPoint& p) {
      if (p.colorID < 0 || p.colorID >= n) return;
      for (std::size_t k = 0; k < 3; ++k) out.x[k][static_cast<std::size_t>(p.colorID)] = p.color[k];
    });
  } else {
    for (int k = 0; k < row.rightHandSides; ++k) {
      out.report.iterations[k] =
          SolveConjugateGradient(out.ata, out.x[static_cast<std::size_t>(k)], atb[static_cast<std::size_t>(k)], out.m);
    }
  }
  if (colors) ClampColors(out.x);
  if (noiseColors) ClampNoiseMagnitudes(out.x);
  out.solveMs = static_cast<int>(core::TickMs() - start);
  return out;
}

// FitAttributesFromData; with `fromCurrent` a refining kind skips the plain
// solve and starts its correction rounds from the values the points hold.
// `identifiers`, when given, is the identifier render of the set as it is
// (it depends only on the curves and the colour points' places, not on
// their values), so that fits in a row need it once. Without
// `measureLast` the last correction round is kept without its render.
FitReport FitFromData(render::Colorization& c, model::CurveSet& set, AttributeKind kind, const TargetData& target,
                      bool fromCurrent, const std::vector<float>* identifiers, bool measureLast = true) {
  const FitRow* row = RowOf(kind);
  if (row == nullptr) return {};
  SavedSettings saved(c);
  const int32_t n = c.colorCount;
  RequireFitMemory(ImagePixels(c), n);

  const int64_t start = core::TickMs();
  const std::vector<float> rendered = identifiers ? std::vector<float>{} : RenderImage(c, set, true, -1);
  const std::vector<float>& entries = identifiers ? *identifiers : rendered;
  const int renderMs = static_cast<int>(core::TickMs() - start);
  core::ReportProgress(0.2);
  // The assembly and the solves compute on plain data (the set is the
  // caller's alone meanwhile): they may run apart from the thread that draws.
  Solved solved;
  const int32_t curveCount = c.curveCount;
  core::RunAside([&] { solved = AssembleAndSolve(set, curveCount, n, *row, target, entries, fromCurrent); });
  core::Diag("(INFO) : %d miliseconds needed for generating ATA and AT*b.\n", renderMs + solved.assemblyMs);
  core::Diag("(INFO) : %d miliseconds needed for solving ATA*x=AT*b.\n", solved.solveMs);
  FitReport report = std::move(solved.report);
  const SparseMatrix& ata = solved.ata;
  const std::vector<float>& m = solved.m;
  Unknowns& x = solved.x;
  const bool colors = kind == AttributeKind::kColor;

  if (row->refines && c.fitRefinements > 0 && core::ReportProgress(0.4)) {
    // The identifier render only approximates the basis functions, and
    // knows nothing of the blur, so the picture of the solution misses the
    // target by more than the least-squares error. Fitting that miss with
    // the same weights and adding the correction closes most of the gap per
    // round.
    WriteBack(set, c.curveCount, *row, x);
    std::vector<float> residual, picture;
    double previous = Residual(c.imagePixels, RenderDisplayed(c, set, picture), residual);
    report.residuals.push_back(previous);
    for (int round = 0; round < c.fitRefinements; ++round) {
      Unknowns candidate = x;
      core::RunAside([&] {
        // The refining kind solves the identifier render as it is.
        const RightHandSides correctionRhs = solved.equations->RightHandSidesOf({residual, {}});
        for (std::size_t k = 0; k < 3; ++k) {
          std::vector<float> dx(static_cast<std::size_t>(n), 0.0f);
          SolveConjugateGradient(ata, dx, correctionRhs[k], m);
          for (std::size_t i = 0; i < dx.size(); ++i) candidate[k][i] += dx[i];
        }
      });
      if (colors) ClampColors(candidate);
      if (!measureLast && round + 1 == c.fitRefinements) {
        x = std::move(candidate);
        picture.clear();
        ++report.refinements;
        break;
      }
      WriteBack(set, c.curveCount, *row, candidate);
      std::vector<float> nextResidual, nextPicture;
      const double squared = Residual(c.imagePixels, RenderDisplayed(c, set, nextPicture), nextResidual);
      if (!(squared < previous)) break;
      x = std::move(candidate);
      picture = std::move(nextPicture);
      residual = std::move(nextResidual);
      previous = squared;
      report.residuals.push_back(squared);
      ++report.refinements;
      if (!core::ReportProgress(0.4 + 0.6 * static_cast<double>(round + 1) / static_cast<double>(c.fitRefinements))) {
        break;
      }
    }
    report.picture = std::move(picture);
  }
  WriteBack(set, c.curveCount, *row, x, solved.unknownOf);
  return report;
}

}  // namespace

TargetData EstimateFitTarget(render::Colorization& c, model::CurveSet& set, AttributeKind kind,
                             const std::string& maxResponsePath, std::vector<float>& data4, std::vector<float>& data6) {
  const FitRow* row = RowOf(kind);
  if (row == nullptr || kind == AttributeKind::kBlur) return {};
  SavedSettings saved(c);
  return row->estimate(c, set, maxResponsePath, data4, data6);
}

std::vector<float> FitIdentifiers(render::Colorization& c, const model::CurveSet& set) {
  SavedSettings saved(c);
  return RenderImage(c, set, true, -1);
}

FitSolution SolveFit(const model::CurveSet& set, int32_t curveCount, int32_t colorCount, AttributeKind kind,
                     const TargetData& target, std::span<const float> identifiers) {
  const FitRow* row = RowOf(kind);
  FitSolution out;
  out.kind = kind;
  out.curveCount = curveCount;
  if (row == nullptr || row->refines) return out;
  RequireFitMemory(identifiers.size() / 4, colorCount);
  Solved solved = AssembleAndSolve(set, curveCount, colorCount, *row, target, identifiers, false);
  out.unknownOf = std::move(solved.unknownOf);
  out.x = std::move(solved.x);
  out.report = std::move(solved.report);
  out.assemblyMs = solved.assemblyMs;
  out.solveMs = solved.solveMs;
  return out;
}

void WriteFitSolution(model::CurveSet& set, const FitSolution& solution) {
  const FitRow* row = RowOf(solution.kind);
  if (row == nullptr || row->refines) return;
  if (solution.estimationMs >= 0) {
    core::Diag("(INFO) : %d miliseconds needed for blur estimation.\n", solution.estimationMs);
  }
  core::Diag("(INFO) : %d miliseconds needed for generating ATA and AT*b.\n", solution.assemblyMs);
  core::Diag("(INFO) : %d miliseconds needed for solving ATA*x=AT*b.\n", solution.solveMs);
  WriteBack(set, solution.curveCount, *row, solution.x, solution.unknownOf);
}

FitReport FitAttributesFromData(render::Colorization& c, model::CurveSet& set, AttributeKind kind,
                                const TargetData& target) {
  return FitFromData(c, set, kind, target, false, nullptr);
}

FitReport FitColorsKeepingLastRound(render::Colorization& c, model::CurveSet& set) {
  return FitFromData(c, set, AttributeKind::kColor, {c.imagePixels, {}}, false, nullptr, /*measureLast=*/false);
}

FitReport FitAttributes(render::Colorization& c, model::CurveSet& set, AttributeKind kind,
                        const std::string& maxResponsePath) {
  const FitRow* row = RowOf(kind);
  if (row == nullptr) return {};
  if (kind == AttributeKind::kBlur) return FitBlur(c, set, {});
  SavedSettings saved(c);
  std::vector<float> data4, data6;
  TargetData target;
  {
    // The estimation is most of a noise fit; the solve follows it.
    const core::ProgressStage estimation("", 0.0, kind == AttributeKind::kColor ? 0.0 : 0.7);
    target = row->estimate(c, set, maxResponsePath, data4, data6);
  }
  if (core::ProgressStopped()) return {};
  const core::ProgressStage solve("", kind == AttributeKind::kColor ? 0.0 : 0.7, 1.0);
  return FitAttributesFromData(c, set, kind, target);
}

namespace {

// FitBlur from `identifiers` (the set's identifier render), its first blur
// fit solved from `picture` or given as `first`.
FitReport FitBlurRounds(render::Colorization& c, model::CurveSet& set, std::span<const float> picture,
                        const std::vector<float>& identifiers, const FitSolution* first) {
  SavedSettings saved(c);
  // A colour fit against a sharp picture gives a blurred edge less
  // contrast than it has, and a blur estimated with those colours comes out
  // too small. So the blur and the colours (their correction rounds
  // comparing the blurred picture with the photo) are fitted in turn.
  FitReport report;
  std::vector<float> data4;
  // The colour refit's picture, which the next estimation starts from.
  std::vector<float> refitPicture;
  // Each blur fit and colour refit a stage of its own.
  constexpr double kParts = 2.0 * kBlurColorRounds + 1.0;
  for (int round = 0;; ++round) {
    {
      const core::ProgressStage part("Blur fit", 2.0 * round / kParts, (2.0 * round + 1.0) / kParts);
      if (round == 0 && first != nullptr) {
        WriteFitSolution(set, *first);
        report = first->report;
      } else {
        data4.assign(ImagePixels(c) * 4, 0.0f);
        EstimateBlurData(c, set, data4, round == 0 ? picture : std::span<const float>(refitPicture));
        report = FitFromData(c, set, AttributeKind::kBlur, {data4, {}}, false, &identifiers);
      }
    }
    if (round == kBlurColorRounds || core::ProgressStopped()) return report;
    const core::ProgressStage part("Blur fit: colours", (2.0 * round + 1.0) / kParts, (2.0 * round + 2.0) / kParts);
    const int savedRefinements = c.fitRefinements;
    c.fitRefinements = std::max(savedRefinements, kBlurColorRefinements);
    refitPicture = FitFromData(c, set, AttributeKind::kColor, {c.imagePixels, {}}, true, &identifiers).picture;
    c.fitRefinements = savedRefinements;
  }
}

}  // namespace

FitReport FitBlur(render::Colorization& c, model::CurveSet& set, std::span<const float> picture) {
  SavedSettings saved(c);
  return FitBlurRounds(c, set, picture, RenderImage(c, set, true, -1), nullptr);
}

FitSolution SolveFirstBlurFit(const model::CurveSet& set, int32_t curveCount, int32_t colorCount,
                              std::span<const float> identifiers, std::span<const float> picture,
                              std::span<const float> photo, int width, int height, float pixelsPerCurve) {
  const int64_t start = core::TickMs();
  std::vector<float> data4(
      static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4, 0.0f);
  BlurDataFromPicture(picture, photo, width, height, pixelsPerCurve, data4);
  const int estimationMs = static_cast<int>(core::TickMs() - start);
  FitSolution solution = SolveFit(set, curveCount, colorCount, AttributeKind::kBlur, {data4, {}}, identifiers);
  solution.estimationMs = estimationMs;
  return solution;
}

FitReport FitBlurFrom(render::Colorization& c, model::CurveSet& set, const FitSolution& first,
                      const std::vector<float>& identifiers) {
  return FitBlurRounds(c, set, {}, identifiers, &first);
}

void AverageColorPoints(render::Colorization& c, model::CurveSet& set, int32_t first, int32_t count) {
  SavedSettings saved(c);
  const std::vector<float>& image = c.imagePixels;
  std::unordered_map<int32_t, float> totals;
  for (int32_t id = first; id < first + count; ++id) {
    const std::vector<float> basis = RenderImage(c, set, false, id);
    double t = 0, sum[3] = {0, 0, 0};
    for (std::size_t p = 0; p + 3 < basis.size() && p + 3 < image.size(); p += 4) {
      if (basis[p + 3] < -0.5f) continue;
      const double w = basis[p];
      t += w;
      for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += w * image[p + ch];
    }
    totals[id] = static_cast<float>(t);
    model::ColorPoint* point = model::FindColorPoint(set, c.curveCount, id);
    if (point == nullptr || t == 0) continue;
    for (std::size_t ch = 0; ch < 3; ++ch) point->color[ch] = static_cast<float>(sum[ch] / t);
  }
  std::vector<float> residual = RenderImage(c, set, false, -1);
  for (std::size_t i = 0; i < residual.size() && i < image.size(); ++i) residual[i] = std::fabs(residual[i] - image[i]);
  for (int32_t id = first; id < first + count; ++id) {
    const float t = totals[id];
    model::ColorPoint* point = model::FindColorPoint(set, c.curveCount, id);
    if (point == nullptr || t == 0) continue;
    const std::vector<float> basis = RenderImage(c, set, false, id);
    double sum[3] = {0, 0, 0};
    for (std::size_t p = 0; p + 3 < basis.size() && p + 3 < residual.size(); p += 4) {
      if (basis[p + 3] < -0.5f) continue;
      for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += static_cast<double>(basis[p]) * residual[p + ch];
    }
    point->noiseColor = {static_cast<float>(sum[0] / t), static_cast<float>(sum[1] / t), static_cast<float>(sum[2] / t),
                         0.0f};
    point->noiseAttribute = {0.5f, 0.0f, 0.0f, 0.0f};
  }
}

}  // namespace attributes
