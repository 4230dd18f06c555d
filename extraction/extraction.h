// Extraction: the object that turns the source image into curves. It owns
// the image (as a GPU texture and an 8-bit CPU copy), the scale stack of edge
// data, the work buffer of edges to trace, the settings of detection,
// tracing and fitting, the view transform of the left pane, and the effect
// and views that draw that pane.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/point.h"
#include "extraction/derivative_stack.h"
#include "extraction/edge_analysis.h"
#include "gfx/device.h"
#include "gfx/effect.h"
#include "gfx/image_file.h"
#include "model/curve_set.h"

namespace extraction {

// Where the extraction view's effect is found (through the media search).
inline constexpr const char* kExtractEffectPath = "effects/Effect_Extract.fx";

// Slots of each of the two per-level view arrays.
inline constexpr int kLevelViewSlots = 100;

// The derivative modes of ComputeEdgeMaps.
inline constexpr int32_t kDerivativeStack = 0;
inline constexpr int32_t kTextureDerivativeStack = 1;

// The IDs of the extraction controls, each beside the action of
// Extraction::HandleControl it reaches. A slider rewrites its label (a static
// text) with the format given beside it.
namespace control {
inline constexpr int kThreshold = 4, kThresholdLabel = 5;  // OnThresholdSlider
inline constexpr const char* kThresholdFormat = "Threshold: %0.2f";
inline constexpr int kShowEdges = 6;                         // OnShowEdgesButton
inline constexpr int kStackImage = 7, kStackImageLabel = 8;  // OnStackImageSlider
inline constexpr const char* kStackImageFormat = "Stack image: %i";
inline constexpr int kAnalyse = 9;                         // OnAnalyseButton
inline constexpr int kTrace = 10;                          // OnTraceButton
inline constexpr int kDerivativeMode = 11;                 // OnDerivativeModeButton
inline constexpr int kStackResult = 12;                    // OnStackResultButton
inline constexpr int kCannyLow = 13, kCannyLowLabel = 14;  // OnCannyLowSlider
inline constexpr const char* kCannyLowFormat = "Canny low: %0.2f";
inline constexpr int kCannyHigh = 15, kCannyHighLabel = 16;  // OnCannyHighSlider
inline constexpr const char* kCannyHighFormat = "Canny high: %0.2f";
inline constexpr int kShowMagnitude = 18;                    // OnShowMagnitudeButton
inline constexpr int kShowGray = 19;                         // OnShowGrayButton
inline constexpr int kMagLife = 20;                          // OnMagLifeButton
inline constexpr int kDespeckle = 21, kDespeckleLabel = 22;  // OnDespeckleSlider
inline constexpr const char* kDespeckleFormat = "Despeckle: %i";
inline constexpr int kCurveAccuracy = 23, kCurveAccuracyLabel = 24;  // OnCurveAccuracySlider
inline constexpr const char* kCurveAccuracyFormat = "Curve accuracy: %0.2f";
}  // namespace control

// A label the control handler writes after a slider moved.
struct ControlLabel {
  int controlID = 0;
  std::string text;
};

// What the handler did with a control event: whether the ID is one of the
// extraction controls, and the label to write if a slider moved.
struct ControlResult {
  bool handled = false;
  std::optional<ControlLabel> label;
};

// What the trace button calls after tracing: the renderer's RefreshCurves
// with the curve set and the curve-space size (the image size).
using RefreshCurvesCall = std::function<void(const model::CurveSet& set, int width, int height)>;

// For a caller that analyses the stack once and never shows it (the
// command-line tool): Canny runs on each level as soon as it is built, and
// the level keeps only its edgeLevel, plus its responseLevel if it is
// `tracedLevel` (the level whose response the subpixel chains follow). The
// stack then holds a quarter of its full size while it is built, and
// AnalyseEgdes takes the levels' Canny results as they are.
struct LeanStack {
  CannySettings canny;
  int32_t tracedLevel = 0;
};

class Extraction {
 public:
  // Builds the object on `device` in this order: the effect (found through
  // the media search) with its technique and variables, the defaults, the
  // quad, the image texture, the 8-bit CPU copy of the image, the work
  // buffer, and ComputeEdgeMaps. An effect that cannot be loaded or
  // compiled leaves effectError() with the compiler's text; an image that
  // cannot be read (missing, not an image, empty, above 16384 pixels a
  // side) writes an "(ERROR) : " line naming the file. Either way
  // construction stops there, the object is not ready() and every operation
  // does nothing. The device must outlive the object. `derivativeMode` is
  // the stack built first (the command-line tool's choice; the window starts
  // with kDerivativeStack).
  static std::unique_ptr<Extraction> Create(gfx::Device& device, const std::string& imagePath, int windowWidth,
                                            int windowHeight, const std::string& effectPath = kExtractEffectPath,
                                            int32_t derivativeMode = kDerivativeStack);
  // The same on an image already in memory (a photograph reduced to a
  // working size); `imagePath` only names it in messages. With `lean` every
  // stack the object builds is a lean one (LeanStack).
  static std::unique_ptr<Extraction> Create(gfx::Device& device, gfx::ImageRgba8 image, const std::string& imagePath,
                                            const std::string& effectPath = kExtractEffectPath,
                                            int32_t derivativeMode = kDerivativeStack,
                                            std::optional<LeanStack> lean = std::nullopt);

  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;
  ~Extraction();

  bool ready() const { return ready_; }
  const std::string& effectError() const { return effectError_; }
  // Why the object is not ready (the effect's or the image's fault, as its
  // "(ERROR) : " line says); empty once ready.
  const std::string& failure() const { return failure_; }

  // Levels of the stack for this image (StackLevelCount of the larger side).
  int levelCount() const;

  // Reads the CPU copy of the image and rebuilds every level of the stack
  // of `derivativeMode`, writing which stack it builds; another mode value
  // writes nothing and leaves the stack as it was. Stopped by a progress
  // report, it leaves the stack in part built (BuildStack for a caller that
  // keeps the old one).
  void ComputeEdgeMaps();
  // The stack of `mode` built from the CPU copy of the image, writing which
  // stack it builds: a level at a time through core::RunAside, each followed
  // by a progress report, reusing the buffers of `storage`. Nothing when a
  // report answered stop, when the mode is neither stack or when the object
  // is not ready. Changes nothing of the object, so that the window keeps
  // its stack until the new one is whole.
  std::optional<std::vector<StackLevel>> BuildStack(int32_t mode, std::vector<StackLevel> storage = {}) const;

  // Canny on every level, then tracking across levels (useStackResult) or
  // cleaning of every level; fills the work buffer and the views of the
  // extraction view, with its progress lines. Touches no curves. The
  // computing part goes through core::RunAside.
  void AnalyseEgdes();
  // AnalyseEgdes in its two parts, for a caller that runs the first apart
  // from the thread that draws: the settings it reads now, and the taking
  // in of an extraction::AnalyseStack result of `stack` (the work buffer,
  // the views, responseMax and lifetimeMax).
  AnalysisSettings CurrentAnalysisSettings() const;
  void ApplyAnalysis(AnalysisResult analysis);

  // Walks every chain of the work buffer (rebuilt from level stackImage
  // unless useStackResult) and appends one grey curve per chain longer than
  // max(1, despeckle) points, colorIDs from 0; the caller empties the set
  // first and calls RefreshCurves after. With subpixelChains the chains are
  // joined, moved onto the ridge of the traced level's response (level 0's
  // for the stack result) and smoothed before the fit (TraceEdgeCurves).
  void TraceFullEgdes(model::CurveSet& curveSet);
  // What TraceFullEgdes reads besides the stack and the work buffer.
  struct TraceSettings {
    int32_t stackImage = 0;
    bool useStackResult = false;
    bool subpixelChains = true;
    int32_t despeckle = 15;
    float curveAccuracy = 1.6f;
  };
  TraceSettings CurrentTraceSettings() const;
  // TraceFullEgdes with `settings`, walking `work` (the work buffer or a
  // copy of it, four floats a pixel, rebuilt from level stackImage unless
  // useStackResult) instead of the work buffer. Reads the stack and changes
  // nothing of the object, so that it may run on another thread while the
  // window draws and its settings change.
  void TraceFullEgdes(const TraceSettings& settings, std::vector<float>& work, model::CurveSet& curveSet) const;

  // Traces the chain through the edge pixel nearest to image fractions
  // (u, v) (0 at the left / top edge, 1 at the right / bottom one), if
  // within 4 pixels, and appends it as one curve unless a curve of the set
  // already starts at the same point with as many control points.
  void TraceEdgeAt(float u, float v, model::CurveSet& curveSet);

  // Fits a stroke (image pixels, drawing order) and appends it as one
  // curve. An empty stroke appends nothing.
  void FitStroke(const core::PointList& stroke, model::CurveSet& curveSet);

  // Draws the left pane into the bound targets: viewport on the left half
  // of windowWidth x windowHeight, a grey clear of the whole target, the
  // photo (or the magnitude view) under the view transform with the edge
  // map over it, then the viewport of the whole window again.
  void DrawExtractionView();

  // The control handler's actions (see control:: for their IDs). Sliders
  // return the label to write.
  ControlLabel OnThresholdSlider(int value);
  void OnShowEdgesButton();
  ControlLabel OnStackImageSlider(int value);
  void OnAnalyseButton();
  // Empties the set, TraceFullEgdes, then `refreshCurves`.
  void OnTraceButton(model::CurveSet& curveSet, const RefreshCurvesCall& refreshCurves);
  void OnDerivativeModeButton();
  void OnStackResultButton();
  ControlLabel OnCannyLowSlider(int value);
  ControlLabel OnCannyHighSlider(int value);
  void OnShowMagnitudeButton();
  void OnShowGrayButton();
  void OnMagLifeButton();
  ControlLabel OnDespeckleSlider(int value);
  ControlLabel OnCurveAccuracySlider(int value);

  // Dispatches one control event to the action of its ID; an ID that is not
  // an extraction control is not handled and changes nothing.
  ControlResult HandleControl(int controlID, int sliderValue, model::CurveSet& curveSet,
                              const RefreshCurvesCall& refreshCurves);

  // The views the pane shows; invalid until AnalyseEgdes made them.
  const gfx::Texture& imageView() const { return imageView_; }
  const gfx::Texture& edgeResultView() const { return edgeResultView_; }
  const gfx::Texture& levelEdgeView(int level) const { return levelEdgeViews_[static_cast<size_t>(level)]; }

  // Fields. Settings change between frames and take effect at the next
  // operation that reads them.
  gfx::Mesh quadMesh;
  std::string imagePath;
  float cannyLow = 0.57f;
  float cannyHigh = 0.99f;
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  float viewScale = 1.0f;
  float viewPan[2] = {0.0f, 0.0f};
  float threshold = 0.0f;
  bool showEdges = true;
  int32_t stackImage = 0;
  bool showMagnitude = false;
  bool magLife = true;
  int32_t despeckle = 15;
  // The fit's error bound, squared pixels; subpixel chains are fitted at
  // kRefinedBoundShare of it.
  float curveAccuracy = 1.6f;
  // Curves on the subpixel edge rather than on the pixel chains.
  bool subpixelChains = true;
  bool useStackResult = false;
  bool showGray = false;
  // Whether the left pane is drawn at all: without it AnalyseEgdes makes no
  // views (the command line, which only traces).
  bool hasPane = true;
  int32_t derivativeMode = kDerivativeStack;
  // The levels of the stack (derivativeLevel, magnitudeLevel, responseLevel
  // and edgeLevel of each), levelCount() of them, at most 30.
  std::vector<StackLevel> stack;
  // Four floats a pixel: the edges to trace.
  std::vector<float> workBuffer;
  // Of the last AnalyseEgdes: the largest response (at least 1) and lifetime.
  float responseMax = 1.0f;
  float lifetimeMax = 1.0f;
  // The 8-bit RGBA CPU copy of the image, row 0 at the top.
  gfx::ImageRgba8 imageStaging;

 private:
  explicit Extraction(gfx::Device& device);
  void Construct(const std::string& effectPath, std::optional<gfx::ImageRgba8> given = std::nullopt);
  void RebuildWorkBufferFromLevel();
  // Says why construction stopped: failure() and an "(ERROR) : " line.
  void Fail(const std::string& why);

  gfx::Device& device_;
  std::optional<LeanStack> lean_;
  bool ready_ = false;
  std::string effectError_;
  std::string failure_;
  std::optional<gfx::Effect> effect_;
  gfx::Technique tetraDM_{};
  struct Variables {
    gfx::Variable HMap, CMap, threshold, xoffset, showEdges, maglife, scale, showGray, pan;
  } variables_{};
  gfx::Texture imageView_;
  gfx::Texture edgeResultView_;
  std::array<gfx::Texture, kLevelViewSlots> levelEdgeViews_;
  std::array<gfx::Texture, kLevelViewSlots> levelMagnitudeViews_;
};

}  // namespace extraction
