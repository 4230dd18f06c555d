/*
 * Turns the buttons held in one frame into strokes, traces, erasures and attribute drags.
 * MouseStep picks the pane and the mode: a free-hand stroke gathers in RecordStroke, in client
 * pixels, while the left button is down, and the release sends it through FinishStroke, which
 * converts it to image pixels. Attribute drags go through Drag, which selects on the first frame
 * and edits on later ones. Presses and releases are known only by comparing the input with the
 * flags in MouseState, so successive frames must pass the same state.
 */
#include "app/mouse_editor.h"

#include <cmath>

namespace app {
namespace {

void WriteStrokeVertex(MouseState& s, int index, float x, float y) {
  if (index >= kStrokeOverlayCapacity) return;  // the overlay shows the first part only
  s.strokeOverlay[static_cast<size_t>(3 * index)] = x;
  s.strokeOverlay[static_cast<size_t>(3 * index + 1)] = y;
}

void RecordStroke(MouseState& s, const MouseInput& in, const MouseFrame& f, const MouseActions& a) {
  const float half = f.windowWidth / 2.0f;
  const float x = 2.0f * in.mx / half - 1.0f;
  const float y = 2.0f * in.my / f.windowHeight - 1.0f;
  if (!s.strokeActive) {
    s.strokeActive = true;
    s.stroke.clear();
    s.stroke.push_back({in.mx, in.my});
    WriteStrokeVertex(s, 0, x, y);
    s.strokeVertexCount = 1;
    if (a.strokeOverlayChanged) a.strokeOverlayChanged();
    return;
  }
  if (s.stroke.empty()) return;  // discarded by a resize: wait for the release
  const core::PointD& last = s.stroke.back();
  const double dx = static_cast<double>(in.mx) - last.x;
  const double dy = static_cast<double>(in.my) - last.y;
  const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
  // The distance is from the last kept point, so slow movement adds up: at 3 pixels a frame in one
  // direction, the second frame is recorded, at 6.
  if (d < kStrokeMinimumStep) return;
  s.stroke.push_back({in.mx, in.my});
  // A later point ends one line and starts the next, so it goes in twice and the count stays odd;
  // at 9999 the overlay stops growing while the stroke goes on.
  if (s.strokeVertexCount + 2 <= kStrokeOverlayCapacity) {
    WriteStrokeVertex(s, s.strokeVertexCount, x, y);
    WriteStrokeVertex(s, s.strokeVertexCount + 1, x, y);
    s.strokeVertexCount += 2;
    if (a.strokeOverlayChanged) a.strokeOverlayChanged();
  }
}

void FinishStroke(MouseState& s, const MouseFrame& f, const MouseActions& a) {
  s.strokeActive = false;
  const float half = f.windowWidth / 2.0f;
  for (core::PointD& p : s.stroke) {
    const float tx = 2.0f * static_cast<float>(p.x) / half - 1.0f;
    const float ty = 2.0f * static_cast<float>(p.y) / f.windowHeight - 1.0f;
    // Undoes pan and zoom: in a window 1000 wide at scale 2 without pan, mx = 375 gives tx = 0.5
    // and, for an image 800 wide, column 500.
    const float column = ((tx - f.view.viewPan[0]) / f.view.viewScale + 1.0f) * 0.5f * f.imageWidth;
    const float row = ((ty + f.view.viewPan[1]) / f.view.viewScale + 1.0f) * 0.5f * f.imageHeight;
    p = {column, row};
  }
  if (!s.stroke.empty() && a.finishStroke) a.finishStroke(s.stroke);
  s.stroke.clear();
  s.strokeVertexCount = 1;
}

void Drag(bool& active, float x, float y, attributes::AttributeKind kind, bool primary, const MouseActions& a) {
  if (!active) {
    if (a.select) a.select(x, y, kind, primary);
    active = true;
  } else if (a.edit) {
    a.edit(x, y, kind, primary);
  }
}

}  // namespace

std::optional<attributes::AttributeKind> AttributeKindOf(int editMode) {
  switch (editMode) {
    case kEditColors: return attributes::AttributeKind::kColor;
    case kEditBlur: return attributes::AttributeKind::kBlur;
    case kColorNoise: return attributes::AttributeKind::kNoiseColor;
    case kEditNoise: return attributes::AttributeKind::kNoiseAttribute;
    default: return std::nullopt;
  }
}

void MouseStep(MouseState& s, const MouseInput& in, const MouseFrame& f, const MouseActions& a) {
  const float half = f.windowWidth / 2.0f;
  const float unitX = in.mx / half - 1.0f;
  const float unitY = in.my / f.windowHeight;
  const std::optional<attributes::AttributeKind> kind = AttributeKindOf(s.editMode);

  if (in.left) {
    // A drag under way keeps a stroke or trace from starting when the pointer crosses into the
    // left pane.
    if (in.mx < half && !s.leftDragActive && !s.rightDragActive) {
      if (s.freehandMode) {
        RecordStroke(s, in, f, a);
      } else if (a.traceEdgeAt) {
        const float u = ((2.0f * in.mx / half - 1.0f - f.view.viewPan[0]) / f.view.viewScale + 1.0f) * 0.5f;
        const float v = ((2.0f * in.my / f.windowHeight - 1.0f + f.view.viewPan[1]) / f.view.viewScale + 1.0f) * 0.5f;
        a.traceEdgeAt(u, v);
      }
    } else {
      switch (s.editMode) {
        case kEditCurves:
          if (a.eraseAt) {
            const float qx = (2.0f * (in.mx - half) / half - 1.0f - f.view.viewPan[0]) / f.view.viewScale;
            const float qy = (1.0f - 2.0f * in.my / f.windowHeight - f.view.viewPan[1]) / f.view.viewScale;
            a.eraseAt(qx, qy);
          }
          break;
        case kEditColors:
        case kColorNoise:
        // AttributeKindOf gives these three modes a kind, so `kind` holds a value here; a mode
        // added to this case needs one there too.
        case kEditNoise: Drag(s.leftDragActive, unitX, unitY, *kind, true, a); break;
        default: break;  // blur is dragged with the right button only
      }
    }
  } else {
    s.leftDragActive = false;
    if (s.strokeActive) FinishStroke(s, f, a);
  }

  if (in.right) {
    if ((in.mx >= half || s.leftDragActive || s.rightDragActive) && kind) {
      Drag(s.rightDragActive, unitX, unitY, *kind, false, a);
    }
  } else {
    s.rightDragActive = false;
  }
}

std::optional<int> CurveToErase(const std::vector<render::CurveSamplePoint>& samples, float qx, float qy,
                                float viewScale, float windowHeight) {
  float best = 100000000.0f;
  std::optional<int> curve;
  for (const render::CurveSamplePoint& p : samples) {
    const float d = (p.x - qx) * (p.x - qx) + (p.y - qy) * (p.y - qy);
    if (d < best) {
      best = d;
      curve = p.curve;
    }
  }
  // At windowHeight 600 and viewScale 2 the distance must be below 0.01 / 2 = 0.005; without
  // samples `curve` is empty and nothing is erased.
  if (curve && std::sqrt(best) * viewScale < 6.0f / windowHeight) return curve;
  return std::nullopt;
}

// Leaves strokeActive set, so RecordStroke stops at its empty check instead of starting a new
// stroke, and FinishStroke hands nothing on.
void DiscardStroke(MouseState& state) { state.stroke.clear(); }

}  // namespace app
