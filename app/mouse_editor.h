// The mouse editor: once per frame it looks at the held buttons and the
// pointer and draws a free-hand stroke in the left pane, erases curves in the
// right pane, or starts and continues an attribute drag there. The work on
// the curve set and the renderer is handed to callbacks, so the state
// machine can be driven by scripted input.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/view_transform.h"
#include "attributes/attribute_kind.h"
#include "core/point.h"
#include "render/curve_geometry.h"

namespace app {

// Edit modes, numbered like the radio buttons of the panel.
enum EditMode { kEditCurves = 0, kEditColors = 1, kEditBlur = 2, kColorNoise = 3, kEditNoise = 4 };

// The attribute an edit mode selects, drags and fits (kEditColors kColor,
// kEditBlur kBlur, kColorNoise kNoiseColor, kEditNoise kNoiseAttribute);
// none for kEditCurves and for numbers that name no mode.
std::optional<attributes::AttributeKind> AttributeKindOf(int editMode);

inline constexpr int kStrokeOverlayCapacity = 10000;  // vertices
inline constexpr float kStrokeMinimumStep = 4.0f;     // pixels between recorded points

struct MouseState {
  int editMode = kEditCurves;
  bool freehandMode = true;
  bool strokeActive = false;
  core::PointList stroke;  // client pixels while recording
  int strokeVertexCount = 1;
  // Line-list vertices (x, y, unused) in left-pane units, y down: the first
  // point once, every later point twice.
  std::vector<float> strokeOverlay = std::vector<float>(3 * kStrokeOverlayCapacity, 0.0f);
  bool leftDragActive = false;
  bool rightDragActive = false;
};

struct MouseInput {
  bool left = false;
  bool right = false;
  float mx = 0.0f;  // client pixels
  float my = 0.0f;
};

// The window and image the pointer is read against.
struct MouseFrame {
  float windowWidth = 0.0f;
  float windowHeight = 0.0f;
  float imageWidth = 0.0f;
  float imageHeight = 0.0f;
  View view;
};

struct MouseActions {
  // Attribute drag at right-pane unit position (x', y'): first frame, then
  // every later one.
  std::function<void(float x, float y, attributes::AttributeKind kind, bool primary)> select;
  std::function<void(float x, float y, attributes::AttributeKind kind, bool primary)> edit;
  // A finished stroke, in image pixels (never empty).
  std::function<void(const core::PointList& imagePoints)> finishStroke;
  // Trace the edge at image fractions (u, v).
  std::function<void(float u, float v)> traceEdgeAt;
  // Erase the curve near curve-space point q (y up).
  std::function<void(float qx, float qy)> eraseAt;
  // The stroke overlay changed (upload it).
  std::function<void()> strokeOverlayChanged;
};

// One frame of the editor: the left-button step, then the right-button step.
void MouseStep(MouseState& state, const MouseInput& input, const MouseFrame& frame, const MouseActions& actions);

// The curve whose line vertex lies nearest to q (first of equals), when it
// lies within 3 pane pixels on screen: sqrt(best) * viewScale < 6 / H.
std::optional<int> CurveToErase(const std::vector<render::CurveSamplePoint>& samples, float qx, float qy,
                                float viewScale, float windowHeight);

// Forgets the recorded stroke (a resize): no point is added until release.
void DiscardStroke(MouseState& state);

}  // namespace app
