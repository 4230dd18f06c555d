#include "attributes/fit.h"

#include <cmath>
#include <unordered_map>

#include "attributes/noise_estimation.h"
#include "core/diag.h"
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

template <typename Visit>
void ForEachColorPoint(model::CurveSet& set, int32_t curveCount, Visit&& visit) {
  const std::size_t curves =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(curveCount, 0)), set.curves.size());
  for (std::size_t ci = 0; ci < curves; ++ci) {
    for (model::ColorPoint& p : set.curves[ci].left_colors) visit(p);
    for (model::ColorPoint& p : set.curves[ci].right_colors) visit(p);
  }
}

using Unknowns = std::array<std::vector<float>, kRightHandSides>;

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

void WriteColor(model::ColorPoint& p, const Unknowns& x, std::size_t i) {
  for (std::size_t ch = 0; ch < 3; ++ch) p.color[ch] = x[ch][i];
}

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

// One row per fitted kind. Blur has none yet (it is set by hand only), so a
// fit of kBlur changes nothing.
constexpr FitRow kFitRows[] = {
    {AttributeKind::kColor, ColorTarget, 3, true, WriteColor},
    {AttributeKind::kNoiseColor, NoiseColorTarget, kRightHandSides, false, WriteNoiseColor},
    {AttributeKind::kNoiseAttribute, NoiseAttributeTarget, kRightHandSides, false, WriteNoiseAttribute},
};

const FitRow* RowOf(AttributeKind kind) {
  for (const FitRow& row : kFitRows) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

void WriteBack(model::CurveSet& set, int32_t curveCount, const FitRow& row, const Unknowns& x) {
  ForEachColorPoint(set, curveCount, [&](model::ColorPoint& p) {
    if (p.colorID < 0 || static_cast<std::size_t>(p.colorID) >= x[0].size()) return;
    row.writeBack(p, x, static_cast<std::size_t>(p.colorID));
  });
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

FitReport FitAttributesFromData(render::Colorization& c, model::CurveSet& set, AttributeKind kind,
                                const TargetData& target) {
  const FitRow* row = RowOf(kind);
  if (row == nullptr) return {};
  FitReport report;
  SavedSettings saved(c);
  const int32_t n = c.colorCount;

  int64_t start = core::TickMs();
  const std::vector<float> entries = RenderImage(c, set, true, -1);
  const SparseMatrix ata = AssembleNormalMatrix(entries, n);
  RightHandSides atb = AssembleRightHandSides(entries, n, target);
  core::Diag("(INFO) : %d miliseconds needed for generating ATA and AT*b.\n", static_cast<int>(core::TickMs() - start));

  start = core::TickMs();
  const std::vector<float> m = JacobiPreconditioner(ata);
  Unknowns x;
  for (auto& v : x) v.assign(static_cast<std::size_t>(n), 0.0f);
  for (int k = 0; k < row->rightHandSides; ++k) {
    report.iterations[k] =
        SolveConjugateGradient(ata, x[static_cast<std::size_t>(k)], atb[static_cast<std::size_t>(k)], m);
  }
  core::Diag("(INFO) : %d miliseconds needed for solving ATA*x=AT*b.\n", static_cast<int>(core::TickMs() - start));

  if (row->refines && c.fitRefinements > 0) {
    // The identifier render only approximates the basis functions, so the
    // picture of the solution misses the target by more than the least-squares
    // error. Fitting that miss with the same weights and adding the
    // correction closes most of the gap per round.
    WriteBack(set, c.curveCount, *row, x);
    std::vector<float> residual;
    double previous = Residual(c.imagePixels, RenderImage(c, set, false, -1), residual);
    report.residuals.push_back(previous);
    for (int round = 0; round < c.fitRefinements; ++round) {
      const RightHandSides correctionRhs = AssembleRightHandSides(entries, n, {residual, {}});
      Unknowns candidate = x;
      for (std::size_t k = 0; k < 3; ++k) {
        std::vector<float> dx(static_cast<std::size_t>(n), 0.0f);
        SolveConjugateGradient(ata, dx, correctionRhs[k], m);
        for (std::size_t i = 0; i < dx.size(); ++i) candidate[k][i] += dx[i];
      }
      WriteBack(set, c.curveCount, *row, candidate);
      std::vector<float> nextResidual;
      const double squared = Residual(c.imagePixels, RenderImage(c, set, false, -1), nextResidual);
      if (!(squared < previous)) break;
      x = std::move(candidate);
      residual = std::move(nextResidual);
      previous = squared;
      report.residuals.push_back(squared);
      ++report.refinements;
    }
  }
  WriteBack(set, c.curveCount, *row, x);
  return report;
}

FitReport FitAttributes(render::Colorization& c, model::CurveSet& set, AttributeKind kind,
                        const std::string& maxResponsePath) {
  const FitRow* row = RowOf(kind);
  if (row == nullptr) return {};
  SavedSettings saved(c);
  std::vector<float> data4, data6;
  const TargetData target = row->estimate(c, set, maxResponsePath, data4, data6);
  return FitAttributesFromData(c, set, kind, target);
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
