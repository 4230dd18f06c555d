#include "app/residual_refinement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <malloc.h>
#include <numbers>
#include <numeric>
#include <optional>
#include <string>

#include "app/pane_picture.h"
#include "attributes/blur_estimation.h"
#include "attributes/color_points.h"
#include "attributes/fit.h"
#include "attributes/simplify.h"
#include "core/diag.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/tick.h"
#include "extraction/canny.h"
#include "extraction/extracted_curve.h"

namespace app {
namespace {

// Width of the Gaussian the residual is smoothed with before its gradient is
// taken, in pixels: enough to keep single noisy pixels from becoming edges,
// little enough to keep a one-pixel line apart from its neighbours.
constexpr float kResidualSigma = 1.0f;

// How far beyond a curve, in pixels, the photo is read to tell what a thin
// line drawn by the curve stands out from.
constexpr float kStrengthReach = 3.0f;

// How many times a round over the byte limit is trimmed to fit it, and the
// share of the limit a trim after a miss aims at (a little under it).
constexpr int kTrimAttempts = 3;
constexpr double kTrimMargin = 0.995;

// Photos of more pixels run the end's solves in turn rather than beside the
// renderer's steps (memory before speed).
constexpr size_t kSolvesAsideMaxPixels = 2'000'000;

// Radius within which a residual edge counts as one an existing curve
// already follows, in pixels.
constexpr int kDuplicateRadius = 2;

// Until the noise fit has run, its fields are written as zeros; fitted, they
// take about this many more bytes a colour point. The budget of the loop
// counts them in; the written file is checked exactly at the end.
constexpr size_t kNoiseBytesPerColorPoint = 4;

// Correction rounds of the colour fits before the thinning.
constexpr int kRoundRefinements = 1;

// Correction rounds of the thinning's colour fit at most when the blur fit
// follows: the blur fit refits the colours with correction rounds of its
// own from the ones the thinning leaves, against the blurred picture, which
// is what a second round here would have done before the blur was known
// (on the photographs, a second round here changes the final PSNR by
// -0.003 dB and 0 dB) for a render and a solve more.
constexpr int kThinRefinementsBeforeBlur = 1;

// Fewest rows a thread of the residual's per-pixel passes takes.
constexpr int kMinRowsPerBand = 16;

// Separable Gaussian of each of `planes` (width x height), clamped at the
// border; the planes go through each pass together.
void BlurPlanes(std::span<std::vector<float>> planes, int width, int height, float sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(2.5f * sigma)));
  std::vector<float> kernel(static_cast<size_t>(2 * radius + 1));
  float sum = 0.0f;
  for (int k = -radius; k <= radius; ++k) {
    kernel[static_cast<size_t>(k + radius)] = std::exp(-0.5f * static_cast<float>(k * k) / (sigma * sigma));
    sum += kernel[static_cast<size_t>(k + radius)];
  }
  for (float& k : kernel) k /= sum;
  // One pass along x (dx 1) or y (dy 1), over bands of rows. A pixel whose
  // taps all lie inside takes the same sum without the clamping.
  const auto pass = [&](std::span<std::vector<float>> in, std::span<std::vector<float>> out, int dx, int dy) {
    const std::ptrdiff_t step = dx != 0 ? 1 : width;
    core::ForBands(height, kMinRowsPerBand, [&](int firstRow, int endRow) {
      for (size_t plane = 0; plane < in.size(); ++plane) {
        const std::vector<float>& from = in[plane];
        std::vector<float>& to = out[plane];
        for (int y = firstRow; y < endRow; ++y) {
          const bool rowInside = dy == 0 || (y >= radius && y + radius < height);
          for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            float v = 0.0f;
            if (rowInside && (dx == 0 || (x >= radius && x + radius < width))) {
              const float* centre = &from[i];
              for (int k = -radius; k <= radius; ++k) v += kernel[static_cast<size_t>(k + radius)] * centre[k * step];
            } else {
              for (int k = -radius; k <= radius; ++k) {
                const int xx = std::clamp(x + dx * k, 0, width - 1), yy = std::clamp(y + dy * k, 0, height - 1);
                v += kernel[static_cast<size_t>(k + radius)] * from[static_cast<size_t>(yy) * width + xx];
              }
            }
            to[i] = v;
          }
        }
      }
    });
  };
  std::vector<std::vector<float>> tmp(planes.size(), std::vector<float>(static_cast<size_t>(width) * height));
  pass(planes, tmp, 1, 0);
  pass(tmp, planes, 0, 1);
}

// The residual of each colour channel (photograph minus render, both
// width x height RGBA), smoothed by kResidualSigma: what both kinds of line
// are found in.
using ResidualPlanes = std::array<std::vector<float>, 3>;
ResidualPlanes SmoothedResidual(std::span<const float> photo, std::span<const float> render, int width, int height);

// FindResidualEdges of the smoothed residual.
std::vector<float> FindLinesOfResidual(const ResidualPlanes& planes, int width, int height,
                                       std::span<const uint8_t> blocked, const ResidualEdgeSettings& settings);

// The number of colour points of the set, both sides.
size_t CountColorPoints(const model::CurveSet& set) {
  size_t n = 0;
  for (const model::Curve& curve : set.curves) n += curve.left_colors.size() + curve.right_colors.size();
  return n;
}

// The length of a curve in pixels of a width x height curve space, along
// eight chords a segment.
double CurveLength(const model::Curve& curve, int width, int height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  double length = 0.0;
  const int32_t segments = model::SegmentCount(curve);
  for (int32_t s = 0; s < segments; ++s) {
    model::ControlPoint last = model::CurvePoint(curve, s, 0.0f);
    for (int k = 1; k <= 8; ++k) {
      const model::ControlPoint p = model::CurvePoint(curve, s, static_cast<float>(k) / 8.0f);
      length += std::hypot(0.5f * w * (p.x - last.x), 0.5f * h * (p.y - last.y));
      last = p;
    }
  }
  return length;
}

// The renderer's state and the measures of one picture.
struct Measure {
  double psnr = 0.0;
  size_t bytes = 0;  // the file's size once the noise is fitted, estimated when it is not yet
};

class Refiner {
 public:
  Refiner(gfx::Device& device, render::Colorization& c, model::CurveSet& set, int width, int height,
          const EstimationOptions& steps, const ResidualOptions& options)
      : device_(device), c_(c), set_(set), width_(width), height_(height), steps_(steps), options_(options) {
    colourSteps_ = steps;
    colourSteps_.noise = false;
    colourSteps_.simplify = false;
    // The blur is fitted once, at the end, like the noise: the rounds need
    // the colours only to find where the picture is wrong.
    colourSteps_.blur = false;
    // Before the thinning's fit the colours only show where the picture is
    // still wrong and what a round bought: the first correction round buys
    // nearly all that more would (on the photographs, each further round
    // under 0.1 % of the squared error, most of them none), and each costs a
    // render, and one more to find it buys nothing. The thinning fits with
    // more (kThinRefinementsBeforeBlur, all of them without a blur fit);
    // without it the rounds' fit is the last one and keeps them all.
    roundSteps_ = colourSteps_;
    if (options.thinPoints) roundSteps_.refinements = std::min(roundSteps_.refinements, kRoundRefinements);
  }

  ResidualReport Run();

 private:
  // The picture without noise at the image size, RGBA floats, as the pane
  // draws it. It is drawn in the image set's targets: a second set the size
  // of the image would cost more memory than anything else the rounds hold.
  std::vector<float> RenderPlain() {
    const float savedAmplifier = c_.noiseAmplifier;
    c_.noiseAmplifier = 0.0f;
    std::vector<float> picture;
    if (static_cast<int>(c_.imageWidth) == width_ && static_cast<int>(c_.imageHeight) == height_) {
      picture = c_.RenderPanePictureInImageTargets(set_);
    } else {
      c_.CreatePaneTargets(width_, height_);
      c_.RenderPaneDiffusion(set_);
      picture = device_.ReadBack(c_.paneColor());
      c_.CreatePaneTargets(0, 0);
    }
    c_.noiseAmplifier = savedAmplifier;
    return picture;
  }

  // The PSNR of `render` and the size of the file the set would make once
  // thinned (as Thin would, when it has not run yet) and its noise fitted.
  Measure Take(const std::vector<float>& render, bool thinned, bool noiseFitted) {
    Measure m;
    m.psnr = Psnr(ToRgb8(render), PhotoRgb8());
    m.bytes = Bytes(thinned, noiseFitted);
    return m;
  }

  // A picture of the set and its measure.
  struct Drawn {
    std::vector<float> render;
    Measure measure;
  };

  // RenderPlain and Take of it. The size of the file is counted on a thread
  // of its own while the picture is drawn: it reads the set, which the
  // render only reads too, and the curve space, which it leaves alone.
  Drawn DrawAndTake(bool thinned, bool noiseFitted) {
    std::future<size_t> bytes =
        std::async(std::launch::async, [this, thinned, noiseFitted] { return Bytes(thinned, noiseFitted); });
    Drawn drawn;
    drawn.render = RenderPlain();
    drawn.measure.psnr = Psnr(ToRgb8(drawn.render), PhotoRgb8());
    drawn.measure.bytes = bytes.get();
    return drawn;
  }

  // The photo as the pictures are scored, made once.
  const std::vector<uint8_t>& PhotoRgb8() {
    if (photoRgb8_.empty()) photoRgb8_ = ToRgb8(c_.imagePixels);
    return photoRgb8_;
  }

  // Take's size of the file.
  size_t Bytes(bool thinned, bool noiseFitted) {
    size_t bytes = 0;
    if (options_.thinPoints && !thinned) {
      model::CurveSet copy = set_;
      const auto curves = static_cast<int32_t>(copy.curves.size());
      attributes::UpdateArcLengths(copy, curves);
      attributes::SimplifySides(copy, curves, options_.thinTolerance);
      bytes = c_.CurveSetXMLText(copy).size();
      if (steps_.noise && !noiseFitted) bytes += kNoiseBytesPerColorPoint * CountColorPoints(copy);
    } else {
      bytes = c_.CurveSetXMLText(set_).size();
      if (steps_.noise && !noiseFitted) bytes += kNoiseBytesPerColorPoint * CountColorPoints(set_);
    }
    return bytes;
  }

  // What a curve draws of the photo (CurveStrength), the weight of its
  // bytes when the file must fit a limit.
  float Strength(const model::Curve& curve) const { return CurveStrength(curve, c_.imagePixels, width_, height_); }
  std::vector<float> Strengths() const {
    std::vector<float> strength;
    strength.reserve(set_.curves.size());
    for (const model::Curve& curve : set_.curves) strength.push_back(Strength(curve));
    return strength;
  }

  void Refresh() {
    c_.RefreshCurves(set_, width_, height_);
    c_.geometryDirty = true;
  }

  // After a change of the colour points alone (the curves as they were):
  // the mesh, whose shape only the curves' segments decide, stays, and the
  // next render refills its vertices from the set. A refresh would rebuild
  // it for nothing. The colour count is the one the change left.
  void PointsChanged() {
    c_.colorCount = model::CountCurves(set_).colorCount;
    c_.geometryDirty = true;
  }

  // Colour points and colours of the whole set, from scratch, as the rounds
  // need them: EstimateColors' sparse points and colour fit, with the fit's
  // last correction round unmeasured when the thinning fits again (the round
  // is measured by the render that follows anyway). `refreshed`: the
  // renderer holds the set's curves already.
  void Colour(bool refreshed = false) {
    if (!refreshed) Refresh();
    if (!options_.thinPoints) {
      EstimateColors(c_, set_, roundSteps_);
      return;
    }
    if (roundSteps_.sparse) {
      attributes::GenerateSparseColorPoints(c_, set_, /*finalRender=*/!roundSteps_.fit);
      PointsChanged();
    }
    if (roundSteps_.fit) {
      const int savedRefinements = c_.fitRefinements;
      c_.fitRefinements = roundSteps_.refinements;
      attributes::FitColorsKeepingLastRound(c_, set_);
      c_.fitRefinements = savedRefinements;
    }
  }

  // With `thinPoints`, the fitted colours are simplified and fitted again:
  // the simplification drops the points a blend does not need, and the
  // second fit wins back most of what it cost on the points that stay. The
  // rounds measure the set unthinned (one fit a round, not two) and count
  // its bytes as thinned. Returns the fit's picture of the colours
  // (FitReport::picture), which the blur fit starts from.
  std::vector<float> Thin() {
    if (!options_.thinPoints) return {};
    // The fit below renders the points kept.
    attributes::SimplifyColors(c_, set_, options_.thinTolerance, /*finalRender=*/false);
    PointsChanged();
    if (!colourSteps_.fit) return {};
    const int savedRefinements = c_.fitRefinements;
    c_.fitRefinements =
        steps_.blur ? std::min(colourSteps_.refinements, kThinRefinementsBeforeBlur) : colourSteps_.refinements;
    attributes::FitReport fit = attributes::FitAttributes(c_, set_, attributes::AttributeKind::kColor);
    c_.fitRefinements = savedRefinements;
    return std::move(fit.picture);
  }

  // Traces the residual's edges away from the curves into new curves,
  // appended to the set; returns how many.
  int AddResidualCurves(const std::vector<float>& render) {
    model::CurveSet added;
    // Plain buffers only: this may run apart from the thread that draws.
    core::RunAside([&] {
      const std::vector<uint8_t> blocked = MarkNearCurves(set_, width_, height_, kDuplicateRadius);
      // Edges and crests are traced apart: where a crest runs between two
      // edges (a thin line), one chain through all three would zigzag.
      ResidualEdgeSettings edgesOnly = options_.lines, crestsOnly = options_.lines;
      edgesOnly.ridgeFraction = 1.0f;
      crestsOnly.edgeFraction = 1.0f;
      // Both kinds are found in the one smoothed residual, the crests on a
      // thread of their own while the edges are found here.
      const ResidualPlanes planes = SmoothedResidual(c_.imagePixels, render, width_, height_);
      std::future<std::vector<float>> crests = std::async(
          std::launch::async, [&] { return FindLinesOfResidual(planes, width_, height_, blocked, crestsOnly); });
      std::array<std::vector<float>, 2> found = {FindLinesOfResidual(planes, width_, height_, blocked, edgesOnly), {}};
      found[1] = crests.get();
      for (const std::vector<float>& lines : found) {
        std::vector<float> work(lines.size());
        extraction::CopyLevelToWorkBuffer(lines, work);
        model::CurveSet traced;
        extraction::TraceEdgeCurves(extraction::EdgeBufferView{work, width_, height_}, options_.despeckle,
                                    options_.accuracy, traced);
        for (model::Curve& curve : traced.curves) added.curves.push_back(std::move(curve));
      }
    });
    // Colour IDs continue after the set's; the sparse points renumber them anyway.
    int32_t next = model::CountCurves(set_).colorCount;
    for (model::Curve& curve : added.curves) {
      for (model::ColorPoint& p : curve.left_colors) p.colorID = next++;
      for (model::ColorPoint& p : curve.right_colors) p.colorID = next++;
      set_.curves.push_back(std::move(curve));
    }
    return static_cast<int>(added.curves.size());
  }

  // Drops the curves whose sides differ by less than pruneContrast, then,
  // under a byte limit, the curves of least contrast until the estimate
  // fits. Returns how many went.
  int Prune() {
    const size_t before = set_.curves.size();
    std::vector<float> contrast;
    contrast.reserve(before);
    for (const model::Curve& curve : set_.curves) contrast.push_back(CurveContrast(curve));
    std::vector<bool> keep(before, true);
    for (size_t i = 0; i < before; ++i) keep[i] = contrast[i] >= options_.pruneContrast;
    if (options_.maxBytes > 0) DropToBudget(Strengths(), keep, /*noiseFitted=*/false);
    Keep(keep);
    return static_cast<int>(before - set_.curves.size());
  }

  // Clears `keep` for the curves that explain least of the picture for
  // their bytes until the file estimate fits the byte limit. A curve's
  // share is the size of its own record; what it explains grows with the
  // square of the step it draws (`contrast`, its strength) and with its
  // length: a short curve of high contrast can cost more bytes than the few
  // pixels it sets right.
  void DropToBudget(const std::vector<float>& contrast, std::vector<bool>& keep, bool noiseFitted, double scale = 1.0) {
    // `scale`: the limit in the bytes the set has now, when it is counted
    // as thinned (which it is not yet).
    const size_t limit = static_cast<size_t>(static_cast<double>(options_.maxBytes) * scale);
    const size_t header = c_.CurveSetXMLText(model::CurveSet{}).size();
    std::vector<size_t> share(set_.curves.size());
    std::vector<double> density(set_.curves.size());
    size_t total = header;
    for (size_t i = 0; i < set_.curves.size(); ++i) {
      model::CurveSet one;
      one.curves.push_back(set_.curves[i]);
      share[i] = c_.CurveSetXMLText(one).size() - header;
      if (steps_.noise && !noiseFitted) {
        share[i] += kNoiseBytesPerColorPoint * (one.curves[0].left_colors.size() + one.curves[0].right_colors.size());
      }
      const double step = contrast[i];
      density[i] = step * step * CurveLength(set_.curves[i], width_, height_) / static_cast<double>(share[i]);
      if (keep[i]) total += share[i];
    }
    std::vector<size_t> order(set_.curves.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return density[a] < density[b]; });
    for (const size_t i : order) {
      if (total <= limit) break;
      if (!keep[i]) continue;
      keep[i] = false;
      total -= share[i];
    }
  }

  void Keep(const std::vector<bool>& keep) {
    size_t out = 0;
    for (size_t i = 0; i < set_.curves.size(); ++i) {
      if (!keep[i]) continue;
      if (out != i) set_.curves[out] = std::move(set_.curves[i]);
      ++out;
    }
    set_.curves.resize(out);
  }

  gfx::Device& device_;
  render::Colorization& c_;
  model::CurveSet& set_;
  int width_, height_;
  EstimationOptions steps_, colourSteps_, roundSteps_;
  ResidualOptions options_;
  std::vector<uint8_t> photoRgb8_;
};

ResidualReport Refiner::Run() {
  ResidualReport report;
  int64_t start = core::TickMs();
  // Shares of the whole, from timings of the bundled photograph.
  constexpr double kColourEnd = 0.3, kRoundsEnd = 0.6, kThinEnd = 0.7, kNoiseColourEnd = 0.73, kNoiseShapeEnd = 0.85;
  std::optional<core::ProgressStage> stage(std::in_place, "Colour fit", 0.0, kColourEnd);
  Colour(/*refreshed=*/true);
  Drawn first = DrawAndTake(false, false);
  std::vector<float> render = std::move(first.render);
  Measure now = first.measure;
  core::Diag("(INFO) : residual round 0: %d curves, %zu bytes, %.2f dB, %d miliseconds\n",
             static_cast<int>(set_.curves.size()), now.bytes, now.psnr, static_cast<int>(core::TickMs() - start));
  // The first trace as traced, when it fits the limit and was trimmed: what
  // the file holds if the rounds do not make up for the trim.
  std::optional<model::CurveSet> untrimmed;
  Measure untrimmedMeasure;
  if (options_.rounds > 0 && options_.maxBytes > 0 &&
      static_cast<double>(now.bytes) > static_cast<double>(options_.firstTraceShare) * options_.maxBytes) {
    // The first trace holds many faint or short curves that a round's
    // curves, where the picture is most wrong, outdo for the same bytes.
    if (now.bytes <= static_cast<size_t>(options_.maxBytes)) {
      untrimmed = set_;
      untrimmedMeasure = now;
    }
    const double unthinned = static_cast<double>(c_.CurveSetXMLText(set_).size());
    std::vector<bool> keep(set_.curves.size(), true);
    DropToBudget(Strengths(), keep, /*noiseFitted=*/false,
                 options_.firstTraceShare * unthinned / static_cast<double>(now.bytes));
    Keep(keep);
    Colour();
    Drawn trimmed = DrawAndTake(false, false);
    render = std::move(trimmed.render);
    now = trimmed.measure;
    core::Diag("(INFO) : first trace trimmed to %.0f %% of the byte limit: %d curves, %zu bytes, %.2f dB\n",
               100.0 * options_.firstTraceShare, static_cast<int>(set_.curves.size()), now.bytes, now.psnr);
  }
  report.stop = "round limit reached";
  for (int round = 1; round <= options_.rounds; ++round) {
    stage.reset();
    const double share = (kRoundsEnd - kColourEnd) / options_.rounds;
    stage.emplace("Residual round " + std::to_string(round), kColourEnd + share * (round - 1),
                  kColourEnd + share * round);
    if (core::ProgressStopped()) {
      report.stop = "stopped";
      break;
    }
    if (options_.targetPsnr > 0.0f && now.psnr >= options_.targetPsnr) {
      report.stop = "target reached";
      break;
    }
    if (options_.maxBytes > 0 && now.bytes >= static_cast<size_t>(options_.maxBytes)) {
      report.stop = "byte limit reached";
      break;
    }
    start = core::TickMs();
    model::CurveSet before = set_;
    const int added = AddResidualCurves(render);
    if (added == 0) {
      report.stop = "no residual edge left to trace";
      break;
    }
    Colour();
    Drawn drawn = DrawAndTake(false, false);
    std::vector<float> candidate = std::move(drawn.render);
    const Measure next = drawn.measure;
    const double gain = next.psnr - now.psnr;
    const double kb = (static_cast<double>(next.bytes) - static_cast<double>(now.bytes)) / 1000.0;
    core::Diag("(INFO) : residual round %d: %d curves (+%d), %zu bytes, %.2f dB, %d miliseconds\n", round,
               static_cast<int>(set_.curves.size()), added, next.bytes, next.psnr,
               static_cast<int>(core::TickMs() - start));
    bool overBudget = options_.maxBytes > 0 && next.bytes > static_cast<size_t>(options_.maxBytes);
    if (overBudget && gain > 0.0) {
      // The round's curves of most contrast that fit the limit stay, their
      // sizes counted at the thinning's rate of this round.
      const model::CurveSet full = set_;
      const double unthinned = static_cast<double>(c_.CurveSetXMLText(set_).size());
      double scale = unthinned / static_cast<double>(std::max<size_t>(next.bytes, 1));
      std::vector<float> contrast;
      for (size_t i = 0; i < full.curves.size(); ++i) {
        // The curves from before the round are kept whatever they weigh.
        contrast.push_back(i < before.curves.size() ? 1e9f : Strength(full.curves[i]));
      }
      // The size of the new colour points is only estimated before they are
      // laid: a trim that still passes the limit is made again to the share
      // it missed by, twice at most.
      bool trimmedToFit = false;
      for (int attempt = 0; attempt < kTrimAttempts; ++attempt) {
        if (attempt > 0) set_ = full;
        std::vector<bool> keep(set_.curves.size(), true);
        DropToBudget(contrast, keep, /*noiseFitted=*/false, scale);
        Keep(keep);
        if (set_.curves.size() <= before.curves.size()) break;
        Colour();
        candidate = RenderPlain();
        const Measure trimmed = Take(candidate, false, false);
        core::Diag("(INFO) : residual round %d trimmed to the byte limit: %d curves, %zu bytes, %.2f dB\n", round,
                   static_cast<int>(set_.curves.size()), trimmed.bytes, trimmed.psnr);
        if (trimmed.bytes <= static_cast<size_t>(options_.maxBytes)) {
          if (trimmed.psnr > now.psnr) {
            render = std::move(candidate);
            now = trimmed;
            report.rounds = round;
            report.stop = "byte limit reached";
            trimmedToFit = true;
          }
          break;
        }
        scale *= kTrimMargin * static_cast<double>(options_.maxBytes) / static_cast<double>(trimmed.bytes);
      }
      if (trimmedToFit) break;
    }
    if (overBudget || gain <= 0.0) {
      // The round is undone: the set before it is coloured already.
      set_ = std::move(before);
      Refresh();
      report.stop =
          overBudget ? "byte limit: the next round's curves do not fit" : "the added curves did not raise the PSNR";
      break;
    }
    render = std::move(candidate);
    now = next;
    report.rounds = round;
    if (gain < options_.minGainPerKb * std::max(kb, 1e-3)) {
      report.stop = "the last round bought too little PSNR for its bytes";
      break;
    }
  }

  if (untrimmed && untrimmedMeasure.psnr > now.psnr) {
    set_ = std::move(*untrimmed);
    Refresh();
    now = untrimmedMeasure;
    report.rounds = 0;
    core::Diag("(INFO) : the rounds did not make up for the first trace's trim: the first trace kept whole\n");
  }
  untrimmed.reset();
  stage.reset();
  if (core::ProgressStopped()) return report;
  stage.emplace("Thinning colour points", kRoundsEnd, kThinEnd);
  start = core::TickMs();
  std::vector<float> picture = Thin();
  if (options_.thinPoints) {
    // Bytes only: a render for the PSNR would cost as much as a correction
    // round, and the final line gives the picture's PSNR.
    core::Diag("(INFO) : colour points thinned: %d curves, %zu bytes, %d miliseconds\n",
               static_cast<int>(set_.curves.size()), Bytes(true, false), static_cast<int>(core::TickMs() - start));
  }
  const int pruned = Prune();
  if (pruned > 0) {
    start = core::TickMs();
    Colour();
    picture = Thin();
    now = DrawAndTake(true, false).measure;
    core::Diag("(INFO) : pruned %d curves: %d curves, %zu bytes, %.2f dB, %d miliseconds\n", pruned,
               static_cast<int>(set_.curves.size()), now.bytes, now.psnr, static_cast<int>(core::TickMs() - start));
  }
  stage.reset();
  if (core::ProgressStopped()) return report;
  // The noise estimations draw first, and each one's solve runs on a thread
  // of its own while the renderer draws the next step (the shape search,
  // the blur fit): they need nothing of each other. The noise fits read the
  // photo and the identifier render of the points, which the blur fit
  // leaves as they are, and write only the points' noise fields, which it
  // does not read; the solutions are written once the blur fit is done.
  // The thread of the noise colours' solve then makes the blur fit's first
  // estimation and solve, from the thinning's picture. Each solve owns its
  // estimation's arrays, which go as it ends.
  const bool fitsNoise = steps_.fit && steps_.noise;
  const bool fitsBlur = steps_.fit && steps_.blur;
  const bool firstBlurAside = fitsNoise && fitsBlur && picture.size() == c_.imagePixels.size();
  // On a large photo the solves' arrays, alive beside the shape search's,
  // would raise the peak of the run: there each solve runs as soon as its
  // estimation is made, and its arrays go before the next step draws.
  const bool solvesAside = static_cast<size_t>(c_.imageWidth) * c_.imageHeight <= kSolvesAsideMaxPixels;
  const auto launch = solvesAside ? std::launch::async : std::launch::deferred;
  std::vector<float> identifiers;
  struct ColourAndBlur {
    attributes::FitSolution noiseColor, firstBlur;
  };
  std::future<ColourAndBlur> colourAndBlur;
  std::future<attributes::FitSolution> noiseShape;
  // The noise colours' solution, once taken from the thread that made it.
  std::optional<attributes::FitSolution> noiseColorSolution;
  const int32_t curves = c_.curveCount, colors = c_.colorCount;
  // A noise kind's solve from its estimation's arrays.
  const auto solveNoise = [this, &identifiers, curves, colors](attributes::AttributeKind kind, std::vector<float> data4,
                                                               std::vector<float> data6) {
    return attributes::SolveFit(set_, curves, colors, kind, {data4, data6}, identifiers);
  };
  if (fitsNoise) {
    stage.emplace("Noise colour fit", kThinEnd, kNoiseColourEnd);
    std::vector<float> data4, data6;
    attributes::EstimateFitTarget(c_, set_, attributes::AttributeKind::kNoiseColor, steps_.maxResponsePath, data4,
                                  data6);
    identifiers = attributes::FitIdentifiers(c_, set_);
    colourAndBlur = std::async(
        launch,
        [this, &identifiers, &picture, solveNoise, firstBlurAside, curves, colors,
         pixelsPerCurve = attributes::ImagePixelsPerCurvePixel(c_), photoWidth = static_cast<int>(c_.imageWidth),
         photoHeight = static_cast<int>(c_.imageHeight), data4 = std::move(data4), data6 = std::move(data6)]() mutable {
          ColourAndBlur out;
          out.noiseColor = solveNoise(attributes::AttributeKind::kNoiseColor, std::move(data4), std::move(data6));
          if (firstBlurAside) {
            out.firstBlur = attributes::SolveFirstBlurFit(set_, curves, colors, identifiers, picture, c_.imagePixels,
                                                          photoWidth, photoHeight, pixelsPerCurve);
          }
          return out;
        });
    if (!solvesAside) {
      colourAndBlur.wait();
      // The blur fit goes on from its first solve: the picture is done with.
      if (firstBlurAside) picture = {};
    }
    stage.reset();
    if (core::ProgressStopped()) return report;
    stage.emplace("Noise shape search", kNoiseColourEnd, kNoiseShapeEnd);
    attributes::EstimateFitTarget(c_, set_, attributes::AttributeKind::kNoiseAttribute, steps_.maxResponsePath, data4,
                                  data6);
    stage.reset();
    if (core::ProgressStopped()) return report;
    noiseShape = std::async(launch, [solveNoise, data4 = std::move(data4), data6 = std::move(data6)]() mutable {
      return solveNoise(attributes::AttributeKind::kNoiseAttribute, std::move(data4), std::move(data6));
    });
    if (!solvesAside) noiseShape.wait();
  }
  stage.emplace("Blur fit", kNoiseShapeEnd, 1.0);
  if (!solvesAside) malloc_trim(0);
  if (fitsBlur) {
    start = core::TickMs();
    std::optional<ColourAndBlur> aside;
    if (firstBlurAside) {
      aside = colourAndBlur.get();
      attributes::FitBlurFrom(c_, set_, aside->firstBlur, identifiers);
      noiseColorSolution = std::move(aside->noiseColor);
    } else {
      attributes::FitBlur(c_, set_, picture);
    }
    core::Diag("(INFO) : %d miliseconds needed for the blur fit.\n", static_cast<int>(core::TickMs() - start));
  }
  picture = {};
  stage.reset();
  if (fitsNoise) {
    attributes::WriteFitSolution(set_, noiseColorSolution ? *noiseColorSolution : colourAndBlur.get().noiseColor);
    attributes::WriteFitSolution(set_, noiseShape.get());
    // The next render refills the vertices with the noise.
    c_.geometryDirty = true;
  }
  if (core::ProgressStopped()) return report;
  if (options_.maxBytes > 0 && c_.CurveSetXMLText(set_).size() > static_cast<size_t>(options_.maxBytes)) {
    std::vector<bool> keep(set_.curves.size(), true);
    DropToBudget(Strengths(), keep, /*noiseFitted=*/true);
    Keep(keep);
    // The shares leave out the header's curve count; the file decides.
    while (!set_.curves.empty() && c_.CurveSetXMLText(set_).size() > static_cast<size_t>(options_.maxBytes)) {
      const auto weakest =
          std::min_element(set_.curves.begin(), set_.curves.end(),
                           [&](const model::Curve& a, const model::Curve& b) { return Strength(a) < Strength(b); });
      set_.curves.erase(weakest);
    }
    Refresh();
  }
  // Thinned and its noise fitted, the measure's size is the file's.
  const Measure last = DrawAndTake(true, true).measure;
  report.psnr = last.psnr;
  report.bytes = last.bytes;
  const bool short_ = options_.targetPsnr > 0.0f && report.psnr < options_.targetPsnr;
  // The rounds measure the points unthinned; the thinning may take the
  // picture back under the target.
  if (short_ && report.stop == "target reached") report.stop = "target reached before the colour points were thinned";
  core::Diag("(INFO) : residual refinement %s after %d rounds at %.2f dB, %zu bytes, %d curves: %s\n",
             short_ ? "stopped short of the target" : "done", report.rounds, report.psnr, report.bytes,
             static_cast<int>(set_.curves.size()), report.stop.c_str());
  return report;
}

}  // namespace

namespace {

// The direction code of extraction::ApplyCanny for a line running at
// `angle` radians (x to the right, y down): the nearest of the eight
// neighbours, (tx + 1, ty + 1).
void SetDirectionCode(double angle, float* d) {
  const int k = static_cast<int>(std::lround(angle / (0.25 * std::numbers::pi)));
  d[0] = static_cast<float>(std::lround(std::cos(k * 0.25 * std::numbers::pi)) + 1);
  d[1] = static_cast<float>(std::lround(std::sin(k * 0.25 * std::numbers::pi)) + 1);
}

// Thins and links `strength` (width x height, non-negative) along the
// directions of `derivative` with Canny's hysteresis; the strongest
// 1 - fraction of the pixels seed it, pixels below `floor` never take part.
// The result's edges are added to `edges` (a pixel stays an edge once one
// of the maps makes it one).
void LinkLines(std::vector<float>& strength, std::vector<float>& derivative, int width, int height,
               std::span<const uint8_t> blocked, float fraction, float floor, std::vector<float>& edges) {
  const size_t pixels = strength.size();
  float largest = 0.0f;
  for (size_t i = 0; i < pixels; ++i) {
    const bool free = blocked.empty() || blocked[i] == 0;
    if (strength[i] < floor) strength[i] = 0.0f;
    derivative[4 * i + 3] = free && strength[i] > 0.0f ? 1.0f : 0.0f;
    largest = std::max(largest, strength[i]);
  }
  if (largest <= 0.0f) return;
  for (float& m : strength) m /= largest;
  extraction::CannySettings settings;
  settings.cannyHigh = fraction;
  settings.cannyLow = 0.5f;
  std::vector<float> linked(4 * pixels);
  extraction::ApplyCanny(width, height, derivative, strength, strength, settings, linked);
  for (size_t i = 0; i < pixels; ++i) {
    if (linked[4 * i] > 0.0f && !(edges[4 * i] > 0.0f)) std::copy_n(&linked[4 * i], 4, &edges[4 * i]);
  }
}

}  // namespace

namespace {

ResidualPlanes SmoothedResidual(std::span<const float> photo, std::span<const float> render, int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  ResidualPlanes planes;
  for (std::vector<float>& plane : planes) plane.resize(pixels);
  core::ForBands(height, kMinRowsPerBand, [&](int firstRow, int endRow) {
    for (size_t p = static_cast<size_t>(firstRow) * width; p < static_cast<size_t>(endRow) * width; ++p) {
      const bool empty = render[4 * p + 3] < -0.5f;  // no curve reaches it: the pane shows black
      for (size_t ch = 0; ch < 3; ++ch) planes[ch][p] = photo[4 * p + ch] - (empty ? 0.0f : render[4 * p + ch]);
    }
  });
  BlurPlanes(planes, width, height, kResidualSigma);
  return planes;
}

std::vector<float> FindLinesOfResidual(const ResidualPlanes& planes, int width, int height,
                                       std::span<const uint8_t> blocked, const ResidualEdgeSettings& settings) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<float> edges(4 * pixels, 0.0f);
  if (pixels == 0) return edges;
  // The per-pixel passes below compute each pixel from its neighbours alone.
  const auto forRows = [height](auto&& row) {
    core::ForBands(height, kMinRowsPerBand, [&](int firstRow, int endRow) {
      for (int y = firstRow; y < endRow; ++y) row(y);
    });
  };
  const auto at = [&](const std::vector<float>& plane, int x, int y) {
    return plane[static_cast<size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
  };

  // Edges: the colour gradient of the residual, the largest eigenvalue of
  // its structure tensor over the channels; the edge runs across the
  // tensor's main axis.
  if (settings.edgeFraction < 1.0f) {
    std::vector<float> strength(pixels), derivative(4 * pixels, 0.0f);
    forRows([&](int y) {
      for (int x = 0; x < width; ++x) {
        double jxx = 0.0, jxy = 0.0, jyy = 0.0;
        for (const std::vector<float>& plane : planes) {
          const double gx = 0.5 * (at(plane, x + 1, y) - at(plane, x - 1, y));
          const double gy = 0.5 * (at(plane, x, y + 1) - at(plane, x, y - 1));
          jxx += gx * gx;
          jxy += gx * gy;
          jyy += gy * gy;
        }
        const size_t i = static_cast<size_t>(y) * width + x;
        const double root = std::sqrt((jxx - jyy) * (jxx - jyy) + 4.0 * jxy * jxy);
        strength[i] = static_cast<float>(std::sqrt(0.5 * (jxx + jyy + root)));
        SetDirectionCode(0.5 * std::atan2(2.0 * jxy, jxx - jyy) + 0.5 * std::numbers::pi, &derivative[4 * i]);
      }
    });
    LinkLines(strength, derivative, width, height, blocked, settings.edgeFraction, settings.minEdgeStrength, edges);
  }

  // Ridges: crest lines of the squared error smoothed over a wider window,
  // where the error is largest across a line and a smooth fill between
  // the curves around it cannot follow. The crest runs across the Hessian's
  // most negative curvature.
  if (settings.ridgeFraction < 1.0f) {
    std::vector<float> energy(pixels, 0.0f);
    for (const std::vector<float>& plane : planes) {
      for (size_t p = 0; p < pixels; ++p) energy[p] += plane[p] * plane[p];
    }
    BlurPlanes(std::span(&energy, 1), width, height, settings.ridgeSigma);
    std::vector<float> strength(pixels, 0.0f), derivative(4 * pixels, 0.0f);
    forRows([&](int y) {
      for (int x = 0; x < width; ++x) {
        const double e = at(energy, x, y);
        const double hxx = at(energy, x + 1, y) - 2.0 * e + at(energy, x - 1, y);
        const double hyy = at(energy, x, y + 1) - 2.0 * e + at(energy, x, y - 1);
        const double hxy = 0.25 * (at(energy, x + 1, y + 1) - at(energy, x + 1, y - 1) - at(energy, x - 1, y + 1) +
                                   at(energy, x - 1, y - 1));
        const double root = std::sqrt((hxx - hyy) * (hxx - hyy) + 4.0 * hxy * hxy);
        const double lowest = 0.5 * (hxx + hyy - root);
        const size_t i = static_cast<size_t>(y) * width + x;
        // The eigenvector of the lowest eigenvalue points across the crest.
        const double across = 0.5 * std::atan2(-2.0 * hxy, hyy - hxx);
        SetDirectionCode(across + 0.5 * std::numbers::pi, &derivative[4 * i]);
        if (lowest < 0.0) strength[i] = static_cast<float>(std::sqrt(e));
      }
    });
    LinkLines(strength, derivative, width, height, blocked, settings.ridgeFraction, settings.minRidgeError, edges);
  }
  return edges;
}

}  // namespace

std::vector<float> FindResidualEdges(std::span<const float> photo, std::span<const float> render, int width, int height,
                                     std::span<const uint8_t> blocked, const ResidualEdgeSettings& settings) {
  if (width <= 0 || height <= 0) return {};
  return FindLinesOfResidual(SmoothedResidual(photo, render, width, height), width, height, blocked, settings);
}

std::vector<uint8_t> MarkNearCurves(const model::CurveSet& set, int width, int height, int radius) {
  std::vector<uint8_t> on(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (const model::Curve& curve : set.curves) {
    const int32_t segments = model::SegmentCount(curve);
    for (int32_t s = 0; s < segments; ++s) {
      // Fine enough steps that no pixel along the segment is skipped.
      float length = 0.0f;
      for (int j = 0; j < 3; ++j) {
        const model::ControlPoint& a = curve.control_points[static_cast<size_t>(3 * s + j)];
        const model::ControlPoint& b = curve.control_points[static_cast<size_t>(3 * s + j + 1)];
        length += std::hypot(0.5f * w * (b.x - a.x), 0.5f * h * (b.y - a.y));
      }
      const int steps = std::max(1, static_cast<int>(std::ceil(2.0f * length)));
      for (int k = 0; k <= steps; ++k) {
        const model::ControlPoint p = model::CurvePoint(curve, s, static_cast<float>(k) / static_cast<float>(steps));
        const int cx = static_cast<int>(std::floor(model::NormalisedToColumn(p.x, w)));
        const int cy = static_cast<int>(std::floor(model::NormalisedToRow(p.y, h)));
        for (int y = std::max(cy - radius, 0); y <= std::min(cy + radius, height - 1); ++y) {
          for (int x = std::max(cx - radius, 0); x <= std::min(cx + radius, width - 1); ++x) {
            on[static_cast<size_t>(y) * width + x] = 1;
          }
        }
      }
    }
  }
  return on;
}

namespace {

// The colour of a side at `globalID`, linear between its points.
std::array<float, 3> SideColorAt(const std::vector<model::ColorPoint>& side, int32_t globalID) {
  size_t k = 1;
  while (k + 1 < side.size() && side[k].globalID < globalID) ++k;
  const model::ColorPoint& a = side[k - 1];
  const model::ColorPoint& b = side[k];
  const int32_t span = b.globalID - a.globalID;
  const float t =
      span > 0 ? std::clamp(static_cast<float>(globalID - a.globalID) / static_cast<float>(span), 0.0f, 1.0f) : 0.0f;
  return {a.color[0] + t * (b.color[0] - a.color[0]), a.color[1] + t * (b.color[1] - a.color[1]),
          a.color[2] + t * (b.color[2] - a.color[2])};
}

// The largest channel difference between a colour point and the colour
// facing it on the other side.
float SideStep(const model::ColorPoint& p, const std::array<float, 3>& facing) {
  float d = 0.0f;
  for (int ch = 0; ch < 3; ++ch) d = std::max(d, std::fabs(p.color[ch] - facing[static_cast<size_t>(ch)]));
  return d;
}

// The mean, over the points of `side`, of the largest channel difference to
// `other` at the same place.
float MeanSideDifference(const std::vector<model::ColorPoint>& side, const std::vector<model::ColorPoint>& other) {
  float sum = 0.0f;
  for (const model::ColorPoint& p : side) sum += SideStep(p, SideColorAt(other, p.globalID));
  return sum / static_cast<float>(side.size());
}

}  // namespace

float CurveContrast(const model::Curve& curve) {
  if (curve.left_colors.size() < 2 || curve.right_colors.size() < 2) return 0.0f;
  // Each side's points are compared with the other side at the same place.
  return 0.5f * (MeanSideDifference(curve.left_colors, curve.right_colors) +
                 MeanSideDifference(curve.right_colors, curve.left_colors));
}

float CurveStrength(const model::Curve& curve, std::span<const float> photo, int width, int height) {
  const auto& left = curve.left_colors;
  const auto& right = curve.right_colors;
  const int32_t segments = model::SegmentCount(curve);
  if (left.size() < 2 || right.size() < 2 || segments < 1 || width < 1 || height < 1 ||
      photo.size() < 4 * static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return CurveContrast(curve);
  }
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const auto pixel = [&](float column, float row) {
    const int x = std::clamp(static_cast<int>(std::floor(column)), 0, width - 1);
    const int y = std::clamp(static_cast<int>(std::floor(row)), 0, height - 1);
    return &photo[4 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x))];
  };
  float sum = 0.0f;
  for (const model::ColorPoint& p : left) {
    const auto [s, t] = model::GlobalIDPlace(curve, p.globalID);
    const model::ControlPoint at = model::CurvePoint(curve, s, t);
    const model::ControlPoint a = model::CurvePoint(curve, s, std::max(t - 0.05f, 0.0f));
    const model::ControlPoint b = model::CurvePoint(curve, s, std::min(t + 0.05f, 1.0f));
    const float column = model::NormalisedToColumn(at.x, w), row = model::NormalisedToRow(at.y, h);
    const float tx = model::NormalisedToColumn(b.x, w) - model::NormalisedToColumn(a.x, w);
    const float ty = model::NormalisedToRow(b.y, h) - model::NormalisedToRow(a.y, h);
    const float length = std::hypot(tx, ty);
    const std::array<float, 3> facing = SideColorAt(right, p.globalID);
    float d = SideStep(p, facing);
    if (length > 1e-6f) {
      // The photo beyond the line on both sides, against the line's own
      // colours: a thin line has the same colour on its two sides, and
      // explains what differs from its surroundings.
      const float nx = -ty / length * kStrengthReach, ny = tx / length * kStrengthReach;
      const float* one = pixel(column + nx, row + ny);
      const float* other = pixel(column - nx, row - ny);
      for (int ch = 0; ch < 3; ++ch) {
        const float line = 0.5f * (p.color[ch] + facing[static_cast<size_t>(ch)]);
        d = std::max(d, std::fabs(line - 0.5f * (one[ch] + other[ch])));
      }
    }
    sum += d;
  }
  return sum / static_cast<float>(left.size());
}

ResidualReport RefineByResidual(gfx::Device& device, render::Colorization& c, model::CurveSet& set, int width,
                                int height, const EstimationOptions& steps, const ResidualOptions& options) {
  return Refiner(device, c, set, width, height, steps, options).Run();
}

}  // namespace app
