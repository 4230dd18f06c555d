/*
 * Drives the path from a source image to curves: a stack of filtered levels is built from the
 * 8-bit copy, edge analysis turns the stack into marked pixels, and tracing walks those marks and
 * appends fitted curves. Construction must reach its end before other work is done; the ready_
 * flag records this and the larger operations test it first. Analysis reads the stack and fills
 * workBuffer, and tracing clears marks there as it goes. The control handlers mostly change
 * settings that the next build, analysis, trace or draw picks up.
 */
#include "extraction/extraction.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/diag.h"
#include "core/memory_budget.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "extraction/edge_analysis.h"
#include "extraction/extracted_curve.h"
#include "gfx/media_search.h"

namespace extraction {
namespace {

// The full-screen quad: (x, y, z, s, t), (s, t) = (0, 0) at the bottom-left.
constexpr float kQuadVertices[6 * 5] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1,
                                        1,  -1, 0, 1, 0, 1, 1,  0, 1, 1, -1, 1, 0, 0, 1};
// The two triangles share no vertices, so the indices simply count up. Their 16-bit type has to
// agree with the index type given to CreateMesh.
constexpr std::uint16_t kQuadIndices[6] = {0, 1, 2, 3, 4, 5};

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments from the third on against the format string in the second.
ControlLabel Label(int controlID, const char* format, ...) __attribute__((format(printf, 2, 3)));
ControlLabel Label(int controlID, const char* format, ...) {
  // A longer text is cut to this capacity; vsnprintf still ends it with a zero.
  char text[core::kDiagLineCapacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return {controlID, text};
}

// Canny on a level just built, then only what the analysis and the
// tracing of a lean stack read stays; the buffers it drops go to `spare`
// for a later level to fill.
void LeanLevel(const LeanStack& lean, int width, int height, int index, StackLevel& level, StackLevel& spare) {
  // Canny reads all three inputs, so it has to finish before the swaps below take them out of the
  // level.
  ApplyCanny(width, height, level.derivativeLevel, level.magnitudeLevel, level.responseLevel, lean.canny,
             level.edgeLevel);
  spare.derivativeLevel.swap(level.derivativeLevel);
  spare.magnitudeLevel.swap(level.magnitudeLevel);
  if (index != lean.tracedLevel) spare.responseLevel.swap(level.responseLevel);
  // Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
  // What is freed is whatever the spare held before the swap, often nothing.
  std::vector<float>().swap(level.derivativeLevel);
  std::vector<float>().swap(level.magnitudeLevel);
  if (index != lean.tracedLevel) std::vector<float>().swap(level.responseLevel);
}

}  // namespace

// The constructor only stores the device; these fields are set before Construct because it reads
// the path and the mode. The object is returned even when construction failed, so callers test
// ready().
std::unique_ptr<Extraction> Extraction::Create(gfx::Device& device, const std::string& imagePath, int windowWidth,
                                               int windowHeight, const std::string& effectPath,
                                               int32_t derivativeMode) {
  std::unique_ptr<Extraction> extraction(new Extraction(device));
  extraction->derivativeMode = derivativeMode;
  extraction->imagePath = imagePath;
  extraction->windowWidth = windowWidth;
  extraction->windowHeight = windowHeight;
  extraction->Construct(effectPath);
  return extraction;
}

std::unique_ptr<Extraction> Extraction::Create(gfx::Device& device, gfx::ImageRgba8 image, const std::string& imagePath,
                                               const std::string& effectPath, int32_t derivativeMode,
                                               std::optional<LeanStack> lean) {
  std::unique_ptr<Extraction> extraction(new Extraction(device));
  extraction->derivativeMode = derivativeMode;
  extraction->imagePath = imagePath;
  // Must be set before Construct, which uses it both for the memory estimate and for the way the
  // first stack is built.
  extraction->lean_ = lean;
  extraction->Construct(effectPath, std::move(image));
  return extraction;
}

Extraction::Extraction(gfx::Device& device) : device_(device) {}

Extraction::~Extraction() = default;

void Extraction::Fail(const std::string& why) {
  failure_ = why;
  core::Diag("(ERROR) : Extraction::Extraction() - %s\n", why.c_str());
}

// Each failure returns before ready_ is set, which leaves the object inert. The cheap steps come
// first: the stack and the work buffer are allocated only after the effect, quad, image, texture
// and memory check have succeeded.
void Extraction::Construct(const std::string& effectPath, std::optional<gfx::ImageRgba8> given) {
  const core::Result<std::string> found = gfx::FindMediaFile(effectPath);
  core::Result<gfx::Effect> loaded = found ? gfx::Effect::Load(found.value()) : core::Error{found.error()};
  if (!loaded) {
    effectError_ = loaded.error();
    Fail("cannot load the effect: " + effectError_);
    return;
  }
  const std::optional<gfx::Technique> technique = loaded->FindTechnique("TetraDM");
  if (!technique) {
    effectError_ = loaded->fileName() + ": no technique TetraDM";
    Fail(effectError_);
    return;
  }
  effect_ = std::move(loaded.value());
  tetraDM_ = *technique;
  gfx::Effect& effect = *effect_;
  // Filled by position, so the order must follow the fields of Variables. They share one type, and
  // two swapped names would still compile.
  variables_ = {
      effect.FindVariable("g_HMap"),    effect.FindVariable("g_CMap"),      effect.FindVariable("g_threshold"),
      effect.FindVariable("g_xoffset"), effect.FindVariable("g_showEdges"), effect.FindVariable("g_maglife"),
      effect.FindVariable("g_scale"),   effect.FindVariable("g_showGray"),  effect.FindVariable("g_pan")};

  // A vertex is five floats, 20 bytes: the position takes the first 12 and the texture coordinates
  // start at byte 12.
  const gfx::VertexLayout layout{{{"POSITION", 0, 3, 0}, {"TEXTURE", 0, 2, 12}}, 20};
  core::Result<gfx::Mesh> mesh = device_.CreateMesh(layout, std::as_bytes(std::span(kQuadVertices)),
                                                    gfx::IndexType::kUint16, std::as_bytes(std::span(kQuadIndices)));
  if (!mesh) {
    Fail("cannot make the quad: " + mesh.error());
    return;
  }
  quadMesh = std::move(mesh.value());

  core::Result<gfx::ImageRgba8> image =
      given ? core::Result<gfx::ImageRgba8>(std::move(*given)) : gfx::LoadImageRgba8(imagePath);
  if (!image || image->width <= 0 || image->height <= 0) {
    Fail("cannot read the source image: " + (image ? imagePath + ": empty image" : image.error()));
    return;
  }
  // Kept in a local until the memory check has passed, so a refused image leaves imageView_ unset.
  core::Result<gfx::Texture> view =
      device_.CreateTexture(gfx::TextureFormat::kRgba8, image->width, image->height, gfx::AsBytes(image->pixels));
  if (!view) {
    Fail(imagePath + ": cannot make the image texture: " + view.error());
    return;
  }
  {
    // The stack's levels (ten floats a pixel each, five when lean), the
    // converted image and the work buffer (four floats a pixel each).
    const std::uint64_t pixels = static_cast<std::uint64_t>(image->width) * static_cast<std::uint64_t>(image->height);
    const std::uint64_t levels = static_cast<std::uint64_t>(StackLevelCount(std::max(image->width, image->height)));
    const std::uint64_t levelBytes = lean_ ? 20 : 40;
    // With 20 levels a pixel is counted at 20 * 40 + 32 = 832 bytes, or 20 * 20 + 32 = 432 when
    // lean; the 32 covers the two four-float buffers. The products are 64-bit, since large images
    // pass the 32-bit range.
    const core::Status fits =
        core::CheckMemory("the scale stack of " + std::to_string(image->width) + " x " + std::to_string(image->height) +
                              " (" + std::to_string(levels) + " levels)",
                          pixels * (levels * levelBytes + 32));
    if (!fits) {
      Fail(imagePath + ": " + fits.error());
      return;
    }
  }
  imageView_ = std::move(view.value());
  // The picture is bound from the start, so that a magnitude view asked for
  // before any analysis leaves the photo in place.
  effect_->SetTexture(variables_.CMap, &imageView_);
  // The pixels move into the member here, so the size is read from imageStaging and no longer from
  // the local image.
  imageStaging = std::move(image.value());
  imageWidth = imageStaging.width;
  imageHeight = imageStaging.height;
  // Set before the bands start, because ComputeEdgeMaps returns at once on an object that is not
  // ready. It also needs the image size stored just above.
  ready_ = true;
  failure_.clear();
  // The work buffer (all 0) is made beside the stack, which does not read
  // it: mapping its pages on a large photograph takes as long as a level.
  core::RunBands(2, [&](int band) {
    if (band == 1) {
      workBuffer.assign(4 * static_cast<size_t>(imageWidth) * static_cast<size_t>(imageHeight), 0.0f);
    } else {
      ComputeEdgeMaps();
    }
  });
}

int Extraction::levelCount() const { return StackLevelCount(std::max(imageWidth, imageHeight)); }

void Extraction::ComputeEdgeMaps() {
  if (!ready_) return;
  // Tested here as well as in BuildStack: the call below moves the stack away before BuildStack
  // can refuse a mode, and the old levels would be lost.
  if (derivativeMode != kDerivativeStack && derivativeMode != kTextureDerivativeStack) return;
  std::optional<std::vector<StackLevel>> built = BuildStack(derivativeMode, std::move(stack));
  // After a stop the old levels are gone with the moved storage. Default levels take their place,
  // so the stack keeps levelCount() entries.
  stack = built ? std::move(*built) : std::vector<StackLevel>(static_cast<size_t>(levelCount()));
}

std::optional<std::vector<StackLevel>> Extraction::BuildStack(int32_t mode, std::vector<StackLevel> storage) const {
  if (!ready_) return std::nullopt;
  if (mode != kDerivativeStack && mode != kTextureDerivativeStack) return std::nullopt;
  const bool texture = mode == kTextureDerivativeStack;
  core::Diag("(INFO) : Extraction::ComputeEdgeMaps() - Computing %sderivative stack\n", texture ? "texture " : "");
  // Levels already in the storage keep their buffers for reuse; missing ones are added empty and
  // surplus ones dropped.
  storage.resize(static_cast<size_t>(levelCount()));
  StackBuilder builder(std::span<const std::uint8_t>(imageStaging.pixels), imageWidth, imageHeight, texture);
  // One level a step: a large photograph takes seconds for the whole
  // stack, and a cancel should not wait for all of it.
  // A lean stack's Canny on level l - 1 runs beside the building of level
  // l, and level l + 1 refills the buffers that Canny no longer needs: two
  // sets take turns, so a level's inputs are not allocated afresh.
  StackLevel spares[2];
  // Parity keeps the two parallel jobs apart. While level 3 is built from what it took out of
  // spares[1], Canny on level 2 puts its buffers into spares[0], and level 4 takes them from
  // there.
  const auto lean = [&](size_t l) {
    LeanLevel(*lean_, imageWidth, imageHeight, static_cast<int>(l), storage[l], spares[l % 2]);
  };
  for (size_t l = 0; l < storage.size(); ++l) {
    StackLevel& level = storage[l];
    // True for a new level and for one left by an earlier lean build. The response is swapped
    // separately, because a traced level in reused storage still has its own buffer to refill.
    if (lean_ && level.derivativeLevel.empty()) {
      StackLevel& spare = spares[l % 2];
      level.derivativeLevel.swap(spare.derivativeLevel);
      level.magnitudeLevel.swap(spare.magnitudeLevel);
      if (level.responseLevel.empty()) level.responseLevel.swap(spare.responseLevel);
    }
    // The work captures locals by reference and the progress report comes after it, so this relies
    // on RunAside returning only when the work is done.
    core::RunAside([&] {
      // Level 0 has no predecessor waiting for Canny, and a full stack leaves Canny to the
      // analysis, so both use a single band.
      core::RunBands(lean_ && l > 0 ? 2 : 1, [&](int band) {
        if (band == 1) {
          lean(l - 1);
        } else {
          builder.BuildLevel(static_cast<int>(l), level);
        }
      });
      // The last level has no successor to run beside. Its Canny waits until the bands are
      // finished, since it reads what BuildLevel has just written.
      if (lean_ && l + 1 == storage.size()) lean(l);
    });
    // With 20 levels the first report is 0.05 and the last 1. A stop discards the levels built so
    // far, even when it answers the last report.
    if (!core::ReportProgress(static_cast<double>(l + 1) / static_cast<double>(storage.size()))) return std::nullopt;
  }
  return storage;
}

AnalysisSettings Extraction::CurrentAnalysisSettings() const {
  AnalysisSettings settings;
  settings.canny = {cannyLow, cannyHigh};
  settings.despeckle = despeckle;
  settings.useStackResult = useStackResult;
  settings.stackImage = stackImage;
  settings.makeViews = hasPane;
  return settings;
}

void Extraction::AnalyseEgdes() {
  if (!ready_) return;
  // Settings are copied before the work goes aside, so a slider moved meanwhile does not affect
  // this run.
  const AnalysisSettings settings = CurrentAnalysisSettings();
  AnalysisResult analysis;
  core::RunAside([&] { analysis = AnalyseStack(stack, imageWidth, imageHeight, settings); });
  ApplyAnalysis(std::move(analysis));
}

void Extraction::ApplyAnalysis(AnalysisResult analysis) {
  if (!ready_) return;
  responseMax = analysis.responseMax;
  lifetimeMax = analysis.lifetimeMax;

  // A failed texture is reported and its slot keeps the earlier view; the remaining views are
  // still tried.
  const auto makeView = [&](const std::vector<std::uint8_t>& bytes, gfx::Filter filter, gfx::Texture& slot) {
    core::Result<gfx::Texture> texture =
        device_.CreateTexture(gfx::TextureFormat::kRgba8, imageWidth, imageHeight, gfx::AsBytes(bytes));
    if (!texture) {
      core::Diag("(ERROR) : Extraction::AnalyseEgdes() - cannot make a view: %s\n", texture.error().c_str());
      return;
    }
    // Edge maps are shown pixel for pixel: blending them would smear
    // one-pixel chains into their neighbours.
    texture->SetFilter(filter);
    slot = std::move(texture.value());
  };
  // Bounded by the edge images and the view slots only, so the analysis must supply a magnitude
  // image for each edge image.
  for (size_t l = 0; l < analysis.levelEdgeImages.size() && l < levelEdgeViews_.size(); ++l) {
    makeView(analysis.levelEdgeImages[l], gfx::Filter::kNearest, levelEdgeViews_[l]);
    makeView(analysis.levelMagnitudeImages[l], gfx::Filter::kNearest, levelMagnitudeViews_[l]);
  }
  workBuffer = std::move(analysis.result);
  // The image may be absent, for instance when no views were asked for; the earlier result view
  // then stays.
  if (!analysis.tracedResultImage.empty()) {
    makeView(analysis.tracedResultImage, gfx::Filter::kNearest, edgeResultView_);
  }
}

// A stackImage outside the stack clears the buffer, so no pixel is marked and nothing can be
// traced from it.
void Extraction::RebuildWorkBufferFromLevel() {
  if (stackImage >= 0 && stackImage < static_cast<int>(stack.size())) {
    CopyLevelToWorkBuffer(stack[static_cast<size_t>(stackImage)].edgeLevel, workBuffer);
  } else {
    std::fill(workBuffer.begin(), workBuffer.end(), 0.0f);
  }
}

Extraction::TraceSettings Extraction::CurrentTraceSettings() const {
  // Filled by position in the order of TraceSettings; the two neighbouring flags could be swapped
  // without a compile error.
  return {stackImage, useStackResult, subpixelChains, despeckle, curveAccuracy};
}

void Extraction::TraceFullEgdes(model::CurveSet& curveSet) {
  // Passes the member itself, so its marks are consumed. In level mode the next trace copies them
  // again from the stack; with the stack result only ApplyAnalysis brings in new ones.
  TraceFullEgdes(CurrentTraceSettings(), workBuffer, curveSet);
}

void Extraction::TraceFullEgdes(const TraceSettings& settings, std::vector<float>& work,
                                model::CurveSet& curveSet) const {
  if (!ready_) return;
  if (!settings.useStackResult) {
    if (settings.stackImage >= 0 && settings.stackImage < static_cast<int>(stack.size())) {
      CopyLevelToWorkBuffer(stack[static_cast<size_t>(settings.stackImage)].edgeLevel, work);
    } else {
      std::fill(work.begin(), work.end(), 0.0f);
    }
  }
  const EdgeBufferView view{work, imageWidth, imageHeight};
  // The max keeps a negative stackImage from becoming a huge index: -1 gives level 0, and the
  // buffer was already cleared above, so no curve results.
  const size_t level = settings.useStackResult ? 0 : static_cast<size_t>(std::max(settings.stackImage, 0));
  // Without a matching level there is no response to follow, so the plain pixel chains are used.
  if (!settings.subpixelChains || level >= stack.size()) {
    TraceEdgeCurves(view, settings.despeckle, settings.curveAccuracy, curveSet);
    return;
  }
  SubpixelSettings subpixel;
  // A lean stack keeps the response of its tracedLevel only, so subpixel tracing there needs
  // `level` to be that one.
  subpixel.strength = stack[level].responseLevel;
  subpixel.width = imageWidth;
  subpixel.height = imageHeight;
  subpixel.lean = StackResponseLean();
  TraceEdgeCurves(view, settings.despeckle, settings.curveAccuracy, curveSet, &subpixel);
}

void Extraction::TraceEdgeAt(float u, float v, model::CurveSet& curveSet) {
  if (!ready_) return;
  if (!useStackResult) RebuildWorkBufferFromLevel();
  const EdgeBufferView view{workBuffer, imageWidth, imageHeight};
  // Fractions become pixel units: u = 0.25 in an image 800 wide gives px = 200.
  const float px = static_cast<float>(imageWidth) * u;
  const float py = static_cast<float>(imageHeight) * v;
  const std::optional<PixelPosition> target = NearestEdgePixel(view, px, py);
  if (!target) return;
  const std::optional<core::PointList> chain = ChainThrough(view, *target);
  if (!chain) return;
  model::Curve curve =
      MakeExtractedCurve(FitPointChain(*chain, curveAccuracy), NextColorID(curveSet), imageWidth, imageHeight);
  // Tested after the fit because the comparison needs the finished curve. Picking the same chain
  // twice with unchanged settings therefore adds it once.
  if (HasDuplicateCurve(curveSet, curve)) return;
  curveSet.curves.push_back(std::move(curve));
}

void Extraction::FitStroke(const core::PointList& stroke, model::CurveSet& curveSet) {
  if (!ready_ || stroke.empty()) return;
  // The next free colorID is taken before the curve is appended. Unlike TraceEdgeAt there is no
  // duplicate test, so the same stroke given twice makes two curves.
  curveSet.curves.push_back(
      MakeExtractedCurve(FitPointChain(stroke, curveAccuracy), NextColorID(curveSet), imageWidth, imageHeight));
}

void Extraction::DrawExtractionView() {
  if (!ready_) return;
  device_.SetViewport({0, 0, windowWidth / 2, windowHeight, 0.0f, 1.0f});
  const gfx::TargetSet& targets = device_.targets();
  constexpr std::array<float, 4> kGrey = {0.5f, 0.5f, 0.5f, 1.0f};
  // Without a back buffer the pane is drawn into bound colour targets, and each of them is
  // cleared.
  if (targets.backBuffer) {
    device_.ClearBackBuffer(kGrey);
  } else {
    for (int i = 0; i < targets.colorCount; ++i) device_.ClearColor(*targets.colors[static_cast<size_t>(i)], kGrey);
  }

  gfx::Effect& effect = *effect_;
  effect.SetFloat(variables_.threshold, threshold);
  effect.SetBool(variables_.showEdges, showEdges);
  effect.SetBool(variables_.maglife, magLife);
  effect.SetFloat(variables_.scale, viewScale);
  effect.SetVector(variables_.pan, viewPan);
  effect.SetFloat(variables_.showGray, showGray ? 1.0f : 0.0f);
  // Guards the indexing of both view arrays: valid slots are 0 to 99, whatever the stack's own
  // size.
  const bool hasLevel = stackImage >= 0 && stackImage < kLevelViewSlots;
  if (showMagnitude) {
    // If this level has no magnitude view, CMap keeps its last binding: the photo bound by
    // Construct, or another level's view. The photo is bound again once showMagnitude is off.
    if (hasLevel && levelMagnitudeViews_[static_cast<size_t>(stackImage)].valid()) {
      effect.SetTexture(variables_.CMap, &levelMagnitudeViews_[static_cast<size_t>(stackImage)]);
    }
  } else {
    effect.SetTexture(variables_.CMap, &imageView_);
  }
  // The edge map follows the same rule: a view not yet made leaves the earlier HMap binding alone.
  if (useStackResult) {
    if (edgeResultView_.valid()) effect.SetTexture(variables_.HMap, &edgeResultView_);
  } else if (hasLevel && levelEdgeViews_[static_cast<size_t>(stackImage)].valid()) {
    effect.SetTexture(variables_.HMap, &levelEdgeViews_[static_cast<size_t>(stackImage)]);
  }

  for (int pass = 0; pass < effect.PassCount(tetraDM_); ++pass) {
    effect.ApplyPass(tetraDM_, pass);
    device_.DrawIndexed(quadMesh, gfx::Topology::kTriangleList, 3 * 2);
  }
  device_.SetViewport({0, 0, windowWidth, windowHeight, 0.0f, 1.0f});
}

ControlLabel Extraction::OnThresholdSlider(int value) {
  // The product is formed in double and rounded to float once; slider value 50 shows as 0.50.
  threshold = static_cast<float>(value * static_cast<double>(0.01f));
  return Label(control::kThresholdLabel, control::kThresholdFormat, static_cast<double>(threshold));
}

void Extraction::OnShowEdgesButton() { showEdges = !showEdges; }

ControlLabel Extraction::OnStackImageSlider(int value) {
  // Limited to the levels this image can have, and the label shows the limited value, not the
  // slider's.
  stackImage = ClampStackImage(value, std::max(imageWidth, imageHeight));
  return Label(control::kStackImageLabel, control::kStackImageFormat, stackImage);
}

void Extraction::OnAnalyseButton() { AnalyseEgdes(); }

void Extraction::OnTraceButton(model::CurveSet& curveSet, const RefreshCurvesCall& refreshCurves) {
  if (!ready_) return;
  // Cleared first because tracing numbers colorIDs from 0 and would clash with curves left in the
  // set. An object that is not ready leaves the set untouched.
  curveSet.curves.clear();
  TraceFullEgdes(curveSet);
  if (refreshCurves) refreshCurves(curveSet, imageWidth, imageHeight);
}

void Extraction::OnDerivativeModeButton() {
  // Only the stack is rebuilt; the work buffer and the views still show the previous mode until
  // the next analysis.
  derivativeMode = derivativeMode == kDerivativeStack ? kTextureDerivativeStack : kDerivativeStack;
  ComputeEdgeMaps();
}

void Extraction::OnStackResultButton() { useStackResult = !useStackResult; }

ControlLabel Extraction::OnCannyLowSlider(int value) {
  // The low threshold cannot pass the high one: with cannyHigh at 0.5, slider value 700 gives 0.5
  // rather than 0.7.
  cannyLow = std::min(static_cast<float>(value * static_cast<double>(0.001f)), cannyHigh);
  return Label(control::kCannyLowLabel, control::kCannyLowFormat, static_cast<double>(cannyLow));
}

ControlLabel Extraction::OnCannyHighSlider(int value) {
  cannyHigh = static_cast<float>(value * static_cast<double>(0.001f));
  // Lowering the high threshold pulls the low one down with it: from 0.57 and 0.99, slider value
  // 400 leaves both at 0.4. Raising it again does not restore the low one.
  cannyLow = std::min(cannyLow, cannyHigh);
  return Label(control::kCannyHighLabel, control::kCannyHighFormat, static_cast<double>(cannyHigh));
}

// These three only flip a flag that DrawExtractionView reads, so they show at the next draw
// without a new analysis.
void Extraction::OnShowMagnitudeButton() { showMagnitude = !showMagnitude; }
void Extraction::OnShowGrayButton() { showGray = !showGray; }
void Extraction::OnMagLifeButton() { magLife = !magLife; }

ControlLabel Extraction::OnDespeckleSlider(int value) {
  despeckle = value;
  return Label(control::kDespeckleLabel, control::kDespeckleFormat, despeckle);
}

ControlLabel Extraction::OnCurveAccuracySlider(int value) {
  // The slider counts hundredths of a squared pixel: 160 gives 1.6, the starting value.
  curveAccuracy = static_cast<float>(value) / 100.0f;
  return Label(control::kCurveAccuracyLabel, control::kCurveAccuracyFormat, static_cast<double>(curveAccuracy));
}

ControlResult Extraction::HandleControl(int controlID, int sliderValue, model::CurveSet& curveSet,
                                        const RefreshCurvesCall& refreshCurves) {
  // Assumes the ID is known and lets the default case take that back. The label stays empty for
  // buttons, which also ignore sliderValue.
  ControlResult result{true, std::nullopt};
  switch (controlID) {
    case control::kThreshold: result.label = OnThresholdSlider(sliderValue); break;
    case control::kShowEdges: OnShowEdgesButton(); break;
    case control::kStackImage: result.label = OnStackImageSlider(sliderValue); break;
    case control::kAnalyse: OnAnalyseButton(); break;
    case control::kTrace: OnTraceButton(curveSet, refreshCurves); break;
    case control::kDerivativeMode: OnDerivativeModeButton(); break;
    case control::kStackResult: OnStackResultButton(); break;
    case control::kCannyLow: result.label = OnCannyLowSlider(sliderValue); break;
    case control::kCannyHigh: result.label = OnCannyHighSlider(sliderValue); break;
    case control::kShowMagnitude: OnShowMagnitudeButton(); break;
    case control::kShowGray: OnShowGrayButton(); break;
    case control::kMagLife: OnMagLifeButton(); break;
    case control::kDespeckle: result.label = OnDespeckleSlider(sliderValue); break;
    case control::kCurveAccuracy: result.label = OnCurveAccuracySlider(sliderValue); break;
    default: result.handled = false; break;
  }
  return result;
}

}  // namespace extraction
