#include "app/shell.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/attribute_drag.h"
#include "app/control_panel.h"
#include "app/estimation.h"
#include "app/help_overlay.h"
#include "app/pane_picture.h"
#include "app/pipeline_panel.h"
#include "app/view_transform.h"
#include "app/window_jobs.h"
#include "attributes/brush_selection.h"
#include "attributes/color_points.h"
#include "attributes/fit.h"
#include "attributes/simplify.h"
#include "core/diag.h"
#include "core/memory_budget.h"
#include "core/tick.h"
#include "gfx/image_file.h"
#include "gfx/media_search.h"
#include "model/curve_set_xml.h"

namespace app {
namespace {

// The frame a requested screenshot is taken after: the panels' events and
// the first renders have settled by then.
constexpr int kScreenshotFrame = 5;

// The time a job runs between two frames: the window answers the pointer
// within this plus one frame (plus the longest single step of the job, one
// render of the photograph's size).
constexpr int kJobSliceMs = 40;

// The progress bar under the right pane, above the status line.
void DrawProgressBar(const ShellState& s, platform::Window& w) {
  const std::string line = JobProgressLine(s);
  if (line.empty()) return;
  const JobStatus status = s.jobs->status();
  const int x = s.windowWidth / 2 + 8, y = s.windowHeight - 50, height = 22;
  const int width = std::max(100, std::min(600, s.windowWidth - 170 - 16 - x));
  w.FillRect(x, y, width, height, {0.1f, 0.1f, 0.1f, 0.85f});
  const int done = static_cast<int>(static_cast<double>(width - 4) * std::clamp(status.fraction, 0.0, 1.0));
  w.FillRect(x + 2, y + 2, done, height - 4,
             status.cancelling ? platform::Rgba{0.6f, 0.3f, 0.1f, 1.0f} : platform::Rgba{0.15f, 0.45f, 0.8f, 1.0f});
  w.DrawText(x + 6, y + 2, {1.0f, 1.0f, 1.0f, 1.0f}, line);
}

// Every panel of the window with its controls, in the order they are drawn.
std::array<platform::Dialog*, 3> Panels(ShellState& s) {
  return {&s.extractionPanel, &s.colorizationPanel, &s.pipelinePanel};
}

void AddControls(platform::Dialog& dialog, const std::vector<platform::Control>& controls) {
  for (const platform::Control& c : controls) {
    const core::Status added = dialog.Add(c);
    // The panels are fixed data; a control that cannot be added is a
    // programming mistake.
    assert(added.ok());
    (void)added;
  }
}

// What "Save DCI" would write for the set now; empty without a renderer.
std::string CurveFileText(const ShellState& s) {
  const render::Colorization* c = s.colorization.get();
  if (!c || !c->ready()) return {};
  return c->CurveSetXMLText(s.curveSet);
}

// Keeps the set as it is now as the step Ctrl+Z returns to.
void RememberCurves(ShellState& s) {
  s.history.Record(s.curveSet);
  ++s.editsSinceSave;
}

// One step back (undo) or forward through the history, with the renderer
// refreshed on the set it leaves.
void StepHistory(ShellState& s, bool undo) {
  render::Colorization* c = s.colorization.get();
  if (!c || !c->ready()) return;
  if (!(undo ? s.history.Undo(s.curveSet) : s.history.Redo(s.curveSet))) {
    core::Diag("(INFO) : Nothing to %s.\n", undo ? "undo" : "redo");
    return;
  }
  c->RefreshCurves(s.curveSet, static_cast<int>(c->curveSpaceWidth), static_cast<int>(c->curveSpaceHeight));
  c->geometryDirty = true;
  s.editsSinceSave += undo ? -1 : 1;
  core::Diag("(INFO) : %s: %d steps to undo, %d to redo.\n", undo ? "Undone" : "Redone",
             static_cast<int>(s.history.undoSteps()), static_cast<int>(s.history.redoSteps()));
}

void RunPanelCommand(ShellState& s, PanelCommand command) {
  render::Colorization* c = s.colorization.get();
  if (!c || !c->ready()) return;
  switch (command) {
    // The long commands run as jobs between frames.
    case PanelCommand::kSparseAttributes: StartJob(s, JobCommand::kSparseAttributes); break;
    case PanelCommand::kFitAttributes: StartJob(s, JobCommand::kFitAttributes); break;
    case PanelCommand::kSimplify: StartJob(s, JobCommand::kSimplify); break;
    case PanelCommand::kSaveDCI:
      if (!s.curveFileError.empty() && !s.replaceUnreadConfirmed) {
        s.replaceUnreadConfirmed = true;
        platform::ShowErrorBox(s.window, "\"" + s.curveFilePath + "\" could not be read when it was opened (" +
                                             s.curveFileError +
                                             "). Saving replaces it with the curves shown now: press \"Save DCI\" "
                                             "again to replace it.");
        break;
      }
      if (c->SaveCurveSetXML(s.curveSet, s.curveFilePath)) {
        s.curveFileError.clear();
        s.editsSinceSave = 0;
        s.savedText = CurveFileText(s);
        s.closeWarned = false;
      }
      break;
    default: break;
  }
}

MouseFrame FrameOf(const ShellState& s) {
  MouseFrame f;
  f.windowWidth = static_cast<float>(s.windowWidth);
  f.windowHeight = static_cast<float>(s.windowHeight);
  if (s.extraction && s.extraction->ready()) {
    f.imageWidth = static_cast<float>(s.extraction->imageWidth);
    f.imageHeight = static_cast<float>(s.extraction->imageHeight);
    f.view = {s.extraction->viewScale, {s.extraction->viewPan[0], s.extraction->viewPan[1]}};
  } else if (s.colorization) {
    f.imageWidth = s.colorization->imageWidth;
    f.imageHeight = s.colorization->imageHeight;
  }
  return f;
}

View ReadView(const ShellState& s) {
  if (s.extraction) return {s.extraction->viewScale, {s.extraction->viewPan[0], s.extraction->viewPan[1]}};
  if (s.colorization) return {s.colorization->viewScale, {s.colorization->viewPan[0], s.colorization->viewPan[1]}};
  return {};
}

void WriteView(ShellState& s, const View& v) {
  if (s.extraction) {
    s.extraction->viewScale = v.viewScale;
    s.extraction->viewPan[0] = v.viewPan[0];
    s.extraction->viewPan[1] = v.viewPan[1];
  }
  if (s.colorization) {
    s.colorization->viewScale = v.viewScale;
    s.colorization->viewPan[0] = v.viewPan[0];
    s.colorization->viewPan[1] = v.viewPan[1];
  }
}

// The attribute drag's latest position: its values follow from the drag's
// start and the pointer's place alone, so of a frame's moves only the last
// one is applied (each one refills the curve vertices).
struct PendingEdit {
  bool pending = false;
  float x = 0.0f, y = 0.0f;
  attributes::AttributeKind kind = attributes::AttributeKind::kColor;
  bool primary = true;
  void Apply(ShellState& s) {
    if (!pending || !s.colorization) return;
    pending = false;
    EditSelectedColorPoints(*s.colorization, s.curveSet, x, y, kind, primary);
  }
};

MouseActions ActionsFor(ShellState& s, PendingEdit& pendingEdit) {
  MouseActions a;
  render::Colorization* c = s.colorization.get();
  extraction::Extraction* e = s.extraction.get();
  if (!c || !c->ready()) return a;
  const MouseFrame f = FrameOf(s);
  const int imageWidth = static_cast<int>(f.imageWidth), imageHeight = static_cast<int>(f.imageHeight);
  // A drag starts with its selection: one undo step for the whole drag.
  a.select = [&s, c, &pendingEdit](float x, float y, attributes::AttributeKind kind, bool primary) {
    pendingEdit.Apply(s);  // the end of the drag before this one
    RememberCurves(s);
    attributes::SelectColorPointsUnderBrush(*c, s.curveSet, x, y, kind, primary);
  };
  a.edit = [&pendingEdit](float x, float y, attributes::AttributeKind kind, bool primary) {
    pendingEdit = {true, x, y, kind, primary};
  };
  if (e && e->ready()) {
    a.finishStroke = [&s, c, e, imageWidth, imageHeight](const core::PointList& points) {
      if (points.empty()) return;
      RememberCurves(s);
      const int32_t first = c->colorCount;
      e->FitStroke(points, s.curveSet);
      c->RefreshCurves(s.curveSet, imageWidth, imageHeight);
      attributes::AverageColorPoints(*c, s.curveSet, first, c->colorCount - first);
      c->geometryDirty = true;
    };
    a.traceEdgeAt = [&s, c, e, imageWidth, imageHeight](float u, float v) {
      const int32_t first = c->colorCount;
      model::CurveSet before = s.curveSet;
      e->TraceEdgeAt(u, v, s.curveSet);
      if (s.curveSet.curves.size() == before.curves.size()) return;
      s.history.Record(before);
      c->RefreshCurves(s.curveSet, imageWidth, imageHeight);
      attributes::AverageColorPoints(*c, s.curveSet, first, c->colorCount - first);
      c->geometryDirty = true;
    };
  }
  a.eraseAt = [&s, c, imageWidth, imageHeight](float qx, float qy) {
    const std::optional<int> curve =
        CurveToErase(c->curveSamplePoints, qx, qy, c->viewScale, static_cast<float>(s.windowHeight));
    if (!curve || *curve >= static_cast<int>(s.curveSet.curves.size())) return;
    // One undo step for the whole sweep of the held button.
    if (!s.sweepRecorded) RememberCurves(s);
    s.sweepRecorded = true;
    s.curveSet.curves.erase(s.curveSet.curves.begin() + *curve);
    c->RefreshCurves(s.curveSet, imageWidth, imageHeight);
  };
  a.strokeOverlayChanged = [&s]() {
    if (s.overlays.stroke.valid()) {
      s.overlays.stroke.UpdateVertices(std::as_bytes(std::span<const float>(s.mouse.strokeOverlay)));
    }
  };
  if (s.jobs && s.jobs->busy()) {
    // The job swaps its curves in when it is done: edits made meanwhile
    // would be lost, so they wait (said once a press).
    auto refuse = [&s]() {
      if (s.editRefused) return;
      s.editRefused = true;
      RefuseWhileBusy(s, "Editing the curves");
    };
    a.select = [refuse](float, float, attributes::AttributeKind, bool) { refuse(); };
    a.edit = nullptr;
    a.finishStroke = [refuse](const core::PointList&) { refuse(); };
    a.traceEdgeAt = [refuse](float, float) { refuse(); };
    a.eraseAt = [refuse](float, float) { refuse(); };
  }
  return a;
}

gfx::Viewport LeftPane(const ShellState& s) { return {0, 0, s.windowWidth / 2, s.windowHeight, 0.0f, 1.0f}; }
gfx::Viewport RightPane(const ShellState& s) {
  return {s.windowWidth / 2, 0, s.windowWidth / 2, s.windowHeight, 0.0f, 1.0f};
}

void DrawOverlays(ShellState& s, gfx::Device& device, platform::PointerTracker& pointer) {
  Overlays& o = s.overlays;
  if (!o.effect) return;
  const gfx::Viewport saved = device.viewport();
  render::Colorization* c = s.colorization.get();

  // The stroke, in both panes.
  if (s.mouse.stroke.size() > 1 && s.mouse.strokeVertexCount > 1) {
    o.effect->ApplyPass(o.showPolyline, 0);
    for (const gfx::Viewport& pane : {LeftPane(s), RightPane(s)}) {
      device.SetViewport(pane);
      device.Draw(o.stroke, gfx::Topology::kLineList, s.mouse.strokeVertexCount - 1);
    }
  }

  // The colour-point markers.
  if (s.showPoints && c && c->ready()) {
    const View view{c->viewScale, {c->viewPan[0], c->viewPan[1]}};
    const std::vector<MarkerVertex> markers = ColorPointMarkers(s.curveSet, c->curveCount, view);
    if (!markers.empty()) {
      std::vector<MarkerVertex> all(kMarkerCapacity, MarkerVertex{});
      std::copy(markers.begin(), markers.end(), all.begin());
      o.markers.UpdateVertices(std::as_bytes(std::span<const MarkerVertex>(all)));
      device.SetViewport(RightPane(s));
      o.effect->SetFloat(o.diffX, static_cast<float>(c->paneWidth));
      o.effect->SetFloat(o.diffY, static_cast<float>(c->paneHeight));
      o.effect->ApplyPass(o.showControlPoint, 0);
      device.Draw(o.markers, gfx::Topology::kPointList, static_cast<int>(markers.size()));
    }
  }

  // The pointer marker over the right pane.
  const PanePosition now = RightPaneUnits(pointer.pointerX(), pointer.pointerY(), static_cast<float>(s.windowWidth),
                                          static_cast<float>(s.windowHeight));
  if (!s.mouse.leftDragActive && !s.mouse.rightDragActive) s.pointerPosition = now;
  if (now.x >= 0.0f && c && c->ready()) {
    device.SetViewport(RightPane(s));
    o.effect->SetFloat(o.diffX, c->imageWidth);
    o.effect->SetFloat(o.diffY, c->imageHeight);
    const float position[4] = {(s.pointerPosition.x - 0.5f) * 2.0f, 1.0f - 2.0f * s.pointerPosition.y, 0.0f, 0.0f};
    o.effect->SetVector(o.mousePos, position);
    o.effect->SetFloat(o.mouseScale, c->brushSize);
    o.effect->ApplyPass(o.showMousePointer, 0);
    device.Draw(o.pointer, gfx::Topology::kPointList, 1);
  }
  device.SetViewport(saved);

  // The picker during a drag.
  const std::optional<attributes::AttributeKind> dragKind = AttributeKindOf(s.mouse.editMode);
  if ((s.mouse.leftDragActive || s.mouse.rightDragActive) && dragKind && c && c->ready()) {
    DrawPicker(*c, now.x, now.y, *dragKind, s.mouse.leftDragActive);
  }
}

core::Status LoadOverlays(Overlays& o, gfx::Device& device) {
  core::Result<std::string> path = gfx::FindMediaFile(kOverlayEffectPath);
  if (!path) return core::Error{path.error()};
  core::Result<gfx::Effect> effect = gfx::Effect::Load(path.value());
  if (!effect) return core::Error{effect.error()};
  o.effect.emplace(std::move(effect.value()));
  const struct {
    const char* name;
    gfx::Technique* handle;
  } techniques[] = {{"ShowPolyline", &o.showPolyline},
                    {"ShowControlPoint", &o.showControlPoint},
                    {"ShowMousePointer", &o.showMousePointer}};
  for (const auto& t : techniques) {
    const std::optional<gfx::Technique> found = o.effect->FindTechnique(t.name);
    if (!found) {
      std::string what = path.value() + ": no technique " + t.name;
      o.effect.reset();
      return core::Error{what};
    }
    *t.handle = *found;
  }
  o.diffX = o.effect->FindVariable("g_diffX");
  o.diffY = o.effect->FindVariable("g_diffY");
  o.mouseScale = o.effect->FindVariable("g_mouseScale");
  o.mousePos = o.effect->FindVariable("g_mousePos");

  const std::vector<float> stroke(3 * kStrokeOverlayCapacity, 0.0f);
  const std::vector<float> markers(5 * kMarkerCapacity, 0.0f);
  const std::vector<float> pointer(5, 0.0f);
  const gfx::VertexLayout strokeLayout{{{"POSITION", 0, 2, 0}}, 12};
  const gfx::VertexLayout markerLayout{{{"POSITION", 0, 2, 0}, {"TEXTURE", 0, 3, 8}}, 20};
  core::Result<gfx::Mesh> strokeMesh = device.CreateMesh(strokeLayout, gfx::AsBytes(stroke));
  core::Result<gfx::Mesh> markerMesh = device.CreateMesh(markerLayout, gfx::AsBytes(markers));
  core::Result<gfx::Mesh> pointerMesh = device.CreateMesh(markerLayout, gfx::AsBytes(pointer));
  if (!strokeMesh || !markerMesh || !pointerMesh) return core::Error{"cannot create the overlay buffers"};
  o.stroke = std::move(strokeMesh.value());
  o.markers = std::move(markerMesh.value());
  o.pointer = std::move(pointerMesh.value());
  return core::Done{};
}

}  // namespace

void WithinMemory(ShellState& s, std::string_view where, bool keepSet, const std::function<void()>& step) {
  std::optional<model::CurveSet> before;
  std::string message;
  try {
    if (keepSet) before = s.curveSet;
    step();
    if (s.shownMemoryFailure.starts_with(where)) s.shownMemoryFailure.clear();
    return;
  } catch (const std::bad_alloc& failure) {
    message = core::OutOfMemoryMessage(where, &failure);
  } catch (const std::length_error&) {
    message = core::OutOfMemoryMessage(where);
  }
  if (before) s.curveSet = std::move(*before);
  const std::string failure = std::string(where) + ": " + message;
  if (failure == s.shownMemoryFailure) return;  // said already; it says nothing new
  s.shownMemoryFailure = failure;
  s.changed = true;
  core::Diag("(ERROR) : %s\n", message.c_str());
  platform::ShowErrorBox(s.window, message);
}

void BuildPanels(ShellState& s) {
  AddControls(s.extractionPanel, ExtractionPanelControls());
  AddControls(s.colorizationPanel, ColorizationPanelControls());
  AddControls(s.pipelinePanel, PipelinePanelControls());
  for (platform::Dialog* d : Panels(s)) {
    d->SetHandler([&s](int id, platform::ControlEvent event) {
      WithinMemory(s, "running a control", event == platform::ControlEvent::kButtonClicked,
                   [&] { OnControl(s, id, event); });
    });
  }
}

core::Status OnDeviceCreated(ShellState& s, platform::Window* window, gfx::Device& device, int width, int height) {
  s.device = &device;
  s.window = window;
  s.extraction = extraction::Extraction::Create(device, s.imagePath, width, height);
  if (!s.extraction->effectError().empty()) platform::ShowErrorBox(window, s.extraction->effectError());
  s.colorization = render::Colorization::Create(device, s.imagePath);
  // The window redraws its overlays every frame and the picture only when
  // something it depends on changed.
  s.colorization->cachePane = true;
  if (!s.colorization->effectError().empty()) platform::ShowErrorBox(window, s.colorization->effectError());
  if (!s.extraction->ready() && s.extraction->effectError().empty()) {
    const core::Result<gfx::ImageRgba8> photo = gfx::LoadImageRgba8(s.imagePath);
    platform::ShowErrorBox(window, "Cannot read the photograph \"" + s.imagePath +
                                       "\": " + (photo ? std::string("empty image") : photo.error()));
  }
  s.curveFileError.clear();
  s.replaceUnreadConfirmed = false;
  bool loaded = false;
  try {
    loaded = s.colorization->LoadCurveSetXML(s.curveSet, s.curveFilePath);
  } catch (const std::bad_alloc& failure) {
    // Read, but past the memory budget to draw: the window starts without
    // the curves and keeps the file as one it could not read.
    s.curveSet.curves.clear();
    s.colorization->RefreshCurves(s.curveSet, 0, 0);
    s.curveFileError = core::OutOfMemoryMessage("loading the curve file", &failure);
    platform::ShowErrorBox(window, "Cannot load the curve file: " + s.curveFileError +
                                       "\nThe window starts with no curves; \"Save DCI\" will not replace the "
                                       "file unless pressed twice.");
    loaded = true;
  }
  if (!loaded) {
    // A file that is not there yet is a new one; one that is there but
    // cannot be read is kept from the next save until the user agrees.
    std::error_code error;
    if (std::filesystem::exists(s.curveFilePath, error)) {
      core::DiagSink previous = core::SetDiagSink([](std::string_view) {});
      const core::Result<model::CurveFile> file = model::ReadCurveSetXML(s.curveFilePath);
      core::SetDiagSink(std::move(previous));
      s.curveFileError = file ? std::string() : file.error();
      if (!s.curveFileError.empty()) {
        platform::ShowErrorBox(window, "Cannot read the curve file: " + s.curveFileError +
                                           "\nThe window starts with no curves; \"Save DCI\" will not replace the "
                                           "file unless pressed twice.");
      }
    }
  }
  s.savedText = CurveFileText(s);
  s.closeWarned = false;
  const core::Status overlays = LoadOverlays(s.overlays, device);
  if (!overlays) {
    platform::ShowErrorBox(window, overlays.error());
    return overlays;
  }
  s.changed = true;
  return core::Done{};
}

core::Status OnSwapChainResized(ShellState& s, gfx::Device& device, int width, int height) {
  (void)device;
  s.extractionPanel.SetLocation(width / 2 - 170, height / 2);
  s.extractionPanel.SetSize(300, height);
  s.colorizationPanel.SetLocation(width - 170, height / 2);
  s.colorizationPanel.SetSize(300, height);
  s.pipelinePanel.SetLocation(kPipelinePanelPlace.x, kPipelinePanelPlace.y);
  s.pipelinePanel.SetSize(kPipelinePanelPlace.width, kPipelinePanelPlace.height);
  s.fileQuestion.Place(width, height);
  s.windowWidth = width;
  s.windowHeight = height;
  if (s.extraction) {
    s.extraction->windowWidth = width;
    s.extraction->windowHeight = height;
  }
  if (s.colorization) s.colorization->CreatePaneTargets(width / 2, height);
  DiscardStroke(s.mouse);
  s.changed = true;
  return core::Done{};
}

void OnDeviceDestroyed(ShellState& s) {
  // A job under way is cancelled and wound down first: it draws with the
  // device.
  if (s.jobs) s.jobs->Drain();
  // GPU objects go while their context is current, before the device.
  s.overlays = Overlays{};
  s.extraction.reset();
  s.colorization.reset();
  s.device = nullptr;
}

void OnKeyboard(ShellState& s, platform::Key key, bool keyDown, platform::KeyModifiers modifiers) {
  if (!keyDown || modifiers.alt) return;
  if (key == platform::Key::kEscape) {
    CancelJob(s);
    return;
  }
  if (modifiers.control) {
    // Undo and redo, also on auto-repeat; the mouse editor's stroke, if
    // one is under way, carries on over the set the step leaves.
    const bool step = key == platform::Key::kZ || key == platform::Key::kY;
    if (step && RefuseWhileBusy(s, modifiers.shift || key == platform::Key::kY ? "Redo" : "Undo")) return;
    if (key == platform::Key::kZ) StepHistory(s, !modifiers.shift);
    if (key == platform::Key::kY) StepHistory(s, false);
    if (key == platform::Key::kS && !modifiers.shift) RunPanelCommand(s, PanelCommand::kSaveDCI);
    if (key == platform::Key::kE) ExportPicture(s);
    if (key == platform::Key::kO) AskForFile(s, FileAction::kOpen);
    if (key == platform::Key::kS && modifiers.shift) AskForFile(s, FileAction::kSaveAs);
    s.changed = true;
    return;
  }
  View view = ReadView(s);
  switch (key) {
    case platform::Key::kM: s.showInterface = !s.showInterface; break;
    case platform::Key::kW:
      ZoomByKey(view, true);
      WriteView(s, view);
      break;
    case platform::Key::kS:
      ZoomByKey(view, false);
      WriteView(s, view);
      break;
    default: return;
  }
  s.changed = true;
}

void OnControl(ShellState& s, int id, platform::ControlEvent event) {
  (void)event;
  s.changed = true;
  if (id == kHelpButton) {
    s.showHelp = !s.showHelp;
    return;
  }
  platform::Dialog* owner = nullptr;
  for (platform::Dialog* d : Panels(s)) {
    if (d->Find(id)) owner = d;
  }
  const int value = owner ? owner->value(id) : 0;
  auto writeCaption = [&s](int captionID, const std::string& text) {
    for (platform::Dialog* d : Panels(s)) d->SetCaption(captionID, text);
  };

  render::Colorization* c = s.colorization.get();
  extraction::Extraction* e = s.extraction.get();
  // The long commands run as jobs.
  if (id == extraction::control::kAnalyse) {
    StartJob(s, JobCommand::kAnalyseEdges);
    return;
  }
  if (id == extraction::control::kTrace) {
    StartJob(s, JobCommand::kTraceAllEdges);
    return;
  }
  if (id == control::kVectorize) {
    StartJob(s, JobCommand::kVectorize);
    return;
  }
  if (id == extraction::control::kDerivativeMode) {
    StartJob(s, JobCommand::kTextureStack);
    return;
  }
  if (e && c) {
    const extraction::ControlResult result = e->HandleControl(
        id, value, s.curveSet,
        [c](const model::CurveSet& set, int width, int height) { c->RefreshCurves(set, width, height); });
    if (result.label) writeCaption(result.label->controlID, result.label->text);
    if (result.handled) return;
  }

  PanelSettings settings;
  settings.editMode = &s.mouse.editMode;
  settings.diffusionSteps = c ? &c->diffusionSteps : nullptr;
  settings.showCurves = c ? &c->showCurves : nullptr;
  settings.showPoints = &s.showPoints;
  settings.noiseAmplifier = c ? &c->noiseAmplifier : nullptr;
  settings.splattingDensity = c ? &c->splattingDensity : nullptr;
  settings.fitRefinements = c ? &c->fitRefinements : nullptr;
  settings.freehandMode = &s.mouse.freehandMode;
  const PanelAction action = HandleControl(id, value, settings);
  if (action.captionID) writeCaption(*action.captionID, action.caption);
  RunPanelCommand(s, action.command);
}

std::string WindowTitle(const ShellState& s) {
  const std::string name = std::filesystem::path(s.curveFilePath).filename().string();
  return "Tessaline - " + name + (s.editsSinceSave != 0 ? " *" : "");
}

std::optional<std::string> ExportPicture(ShellState& s) {
  render::Colorization* c = s.colorization.get();
  if (!c || !c->ready() || s.device == nullptr) return std::nullopt;
  const int width = static_cast<int>(c->imageWidth), height = static_cast<int>(c->imageHeight);
  const std::string path = std::filesystem::path(s.curveFilePath).replace_extension(".png").string();
  const View shown = ReadView(s);
  WriteView(s, View{});
  const std::vector<uint8_t> picture = RenderPaneRgb8(*s.device, *c, s.curveSet, width, height, 1);
  WriteView(s, shown);
  c->CreatePaneTargets(s.windowWidth / 2, s.windowHeight);
  s.changed = true;
  if (!WritePanePicture(path, width, height, picture)) {
    platform::ShowErrorBox(s.window, "Cannot export the picture to \"" + path + "\"");
    return std::nullopt;
  }
  core::Diag("(INFO) : Picture exported to \"%s\" (%d x %d).\n", path.c_str(), width, height);
  return path;
}

namespace {

// Reads a curve file into the set (one undo step); the set is untouched
// when the file cannot be read.
void OpenCurveFile(ShellState& s, const std::string& path) {
  render::Colorization* c = s.colorization.get();
  if (!c || !c->ready()) return;
  core::Result<model::CurveFile> file = model::ReadCurveSetXML(path);
  if (!file) {
    platform::ShowErrorBox(s.window, "Cannot open the curve file: " + file.error());
    return;
  }
  RememberCurves(s);
  s.curveSet = std::move(file->set);
  c->RefreshCurves(s.curveSet, static_cast<int>(file->curveSpaceWidth), static_cast<int>(file->curveSpaceHeight));
  c->geometryDirty = true;
  s.curveFilePath = path;
  s.curveFileError.clear();
  s.savedText = CurveFileText(s);
  s.closeWarned = false;
  s.editsSinceSave = 0;
}

}  // namespace

void AskForFile(ShellState& s, FileAction action) {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::absolute(s.curveFilePath, error);
  // Save as starts at the curve file itself, open in its folder.
  std::string start = action == FileAction::kSaveAs ? current.string() : current.parent_path().string();
  if (action == FileAction::kOpen && !start.empty() && start.back() != '/') start += '/';
  const std::string chooser = platform::FindFileChooser(s.chooserSearchPath, s.chooserDesktop);
  const core::Status asked = s.fileQuestion.Ask(action, start, chooser);
  if (!asked) core::Diag("(INFO) : %s\n", asked.error().c_str());
  s.changed = true;
}

bool SaveCurvesAs(ShellState& s, std::string path) {
  render::Colorization* c = s.colorization.get();
  if (!c || !c->ready()) return false;
  std::error_code error;
  const bool folder = path.empty() || path.back() == '/' || std::filesystem::is_directory(path, error);
  if (!folder && std::filesystem::path(path).extension().empty()) path += ".xml";
  const core::Status saved =
      folder ? core::Status(core::Error{path.empty() ? "no file name given" : "\"" + path + "\" is a folder"})
             : model::WriteCurveSetXML(path, s.curveSet, c->curveSpaceWidth, c->curveSpaceHeight, c->curveCount);
  if (!saved) {
    platform::ShowErrorBox(s.window, "Cannot save the curves as \"" + path + "\": " + saved.error());
    return false;
  }
  // The file read at start, if it could not be read, stays as it was: the
  // curves now live in the new one.
  s.curveFilePath = path;
  s.curveFileError.clear();
  s.replaceUnreadConfirmed = false;
  s.editsSinceSave = 0;
  s.savedText = CurveFileText(s);
  s.closeWarned = false;
  s.changed = true;
  core::Diag("(INFO) : Curves saved as \"%s\".\n", path.c_str());
  return true;
}

void OnFilesDropped(ShellState& s, const std::vector<std::string>& paths) {
  if (RefuseWhileBusy(s, "Opening a file")) return;
  // Curve files open at once; a photograph takes a job (its scale stack),
  // so it comes after them, and a second one waits for the first.
  const auto isCurveFile = [](const std::string& path) { return std::filesystem::path(path).extension() == ".xml"; };
  for (const std::string& path : paths) {
    if (isCurveFile(path)) OpenCurveFile(s, path);
  }
  for (const std::string& path : paths) {
    if (!isCurveFile(path)) StartOpenPhoto(s, path);
  }
  s.changed = true;
}

void RenderFrame(ShellState& s, gfx::Device& device, platform::PointerTracker& pointer) {
  // The answer to Ctrl+O or Ctrl+Shift+S, once the user has given it.
  std::string chooserFailure;
  if (const std::optional<FileAnswer> answer = s.fileQuestion.Poll(&chooserFailure)) {
    if (answer->action == FileAction::kOpen) {
      OnFilesDropped(s, {answer->path});
    } else {
      SaveCurvesAs(s, answer->path);
    }
    s.changed = true;
  }
  if (!chooserFailure.empty()) {
    core::Diag("(WARNING) : The file chooser failed (%s); type the path instead.\n", chooserFailure.c_str());
    s.changed = true;
  }
  // View navigation: wheel zoom and middle-button pan.
  View view = ReadView(s);
  const int notches = pointer.wheelNotches();
  if (notches != 0) {
    ZoomByWheel(view, notches);
    pointer.ConsumeWheel();
    s.changed = true;
  }
  if (pointer.isButtonDown(platform::MouseButton::kMiddle)) {
    const std::array<float, 2> move = pointer.movement();
    const MouseFrame f = FrameOf(s);
    if (f.imageWidth > 0 && f.imageHeight > 0) PanByDrag(view, move[0], move[1], f.imageWidth, f.imageHeight);
    pointer.ResetMovement();
    s.changed = true;
  }
  WriteView(s, view);

  // Mouse editing: strokes, erasing and attribute drags, one step for each
  // button change and move since the last frame at its own position (a
  // slow frame loses no part of a stroke and no short click), or one step
  // as things are now when nothing happened.
  std::vector<platform::PointerEvent> events = pointer.TakeEvents();
  if (events.empty()) {
    platform::PointerEvent now;
    now.x = pointer.pointerX();
    now.y = pointer.pointerY();
    for (const platform::MouseButton b : {platform::MouseButton::kLeft, platform::MouseButton::kRight}) {
      now.held[static_cast<int>(b)] = pointer.isButtonDown(b);
    }
    events.push_back(now);
  }
  PendingEdit pendingEdit;
  const MouseActions actions = ActionsFor(s, pendingEdit);
  const MouseFrame frame = FrameOf(s);
  for (const platform::PointerEvent& e : events) {
    MouseInput input;
    input.left = e.isHeld(platform::MouseButton::kLeft);
    input.right = e.isHeld(platform::MouseButton::kRight);
    input.mx = e.x;
    input.my = e.y;
    if (input.left || input.right || s.mouse.strokeActive) s.changed = true;
    if (!input.left) s.sweepRecorded = false;
    if (!input.left && !input.right) s.editRefused = false;
    MouseStep(s.mouse, input, frame, actions);
  }
  pendingEdit.Apply(s);

  // The left pane (its clear is the frame's clear).
  device.SetBackBufferTarget();
  device.SetViewport({0, 0, s.windowWidth, s.windowHeight, 0.0f, 1.0f});
  if (s.extraction && s.extraction->ready()) {
    s.extraction->DrawExtractionView();
  } else {
    device.ClearBackBuffer({0.5f, 0.5f, 0.5f, 1.0f});
  }

  // Diffusion and the result in the right pane, with the curves over both panes.
  // While a job shares the thread, a view on the move keeps the picture it
  // has until it rests: one diffusion of the pane takes longer than the
  // pointer may wait.
  const View shownView = ReadView(s);
  const bool viewMoving = s.jobs && s.jobs->busy() && !(shownView == s.lastFrameView);
  s.lastFrameView = shownView;
  render::Colorization* c = s.colorization.get();
  if (c && c->ready()) {
    if (c->geometryDirty) s.changed = true;
    if (!viewMoving) c->RenderPaneDiffusion(s.curveSet);
    c->DisplayDiffusionImage(RightPane(s));
    if (c->showCurves) {
      c->ShowCurves(RightPane(s));
      c->ShowCurves(LeftPane(s));
    }
  }

  // The stroke, the colour-point markers, the pointer marker and the picker.
  DrawOverlays(s, device, pointer);

  // The panels follow showInterface; the window draws them after the frame.
  for (platform::Dialog* d : Panels(s)) d->SetVisible(s.showInterface);
}

bool OnCloseRequested(ShellState& s, platform::Window* window) {
  if (s.closeWarned || !s.colorization || !s.colorization->ready()) return true;
  if (CurveFileText(s) == s.savedText) return true;
  s.closeWarned = true;
  const std::string text = "The curves have changed since they were last saved to \"" + s.curveFilePath +
                           "\". Click \"Save DCI\" to keep them, or close the window again to discard them.";
  if (window != nullptr) {
    window->ShowMessageBox("Unsaved curves", text);
  } else {
    core::Diag("(WARNING) : %s\n", text.c_str());
  }
  return false;
}

namespace {

std::vector<std::array<std::string_view, 2>> HelpRows() {
  std::vector<std::array<std::string_view, 2>> rows;
  for (const HelpEntry& e : HelpEntries()) rows.push_back({e.input, e.action});
  return rows;
}

}  // namespace

int RunWindow(ShellState& s) {
  const int64_t startMs = core::TickMs();
  BuildPanels(s);
  core::Result<std::unique_ptr<platform::Window>> made = platform::Window::Create(platform::WindowOptions{});
  if (!made) {
    platform::ShowErrorBox(nullptr, made.error());
    return 1;
  }
  platform::Window& w = *made.value();
  for (platform::Dialog* d : Panels(s)) w.AddDialog(d);
  // A job's worker thread wakes the window when its step is done.
  s.jobs = std::make_unique<JobRunner>([&w] { w.Wake(); });
  w.AddDialog(&s.fileQuestion.panel());
  if (const char* path = std::getenv("PATH")) s.chooserSearchPath = path;
  if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) s.chooserDesktop = desktop;

  // The status line shows the last diagnostic line; the channel still
  // writes every line to stderr. A job's worker thread may send lines too:
  // they reach the status line through `lastLine`, taken in by each frame.
  std::mutex lineMutex;
  std::string lastLine;
  core::DiagSink previous = core::SetDiagSink([&lineMutex, &lastLine](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\t')) text.pop_back();
    if (text.empty()) return;
    const std::lock_guard<std::mutex> lock(lineMutex);
    lastLine = std::move(text);
  });
  const auto takeLine = [&] {
    const std::lock_guard<std::mutex> lock(lineMutex);
    if (!lastLine.empty()) s.statusLine = std::move(lastLine);
    lastLine.clear();
  };

  platform::WindowHandlers h;
  h.deviceCreated = [&](gfx::Device& d, int width, int height) { return OnDeviceCreated(s, &w, d, width, height); };
  h.swapChainResized = [&](gfx::Device& d, int width, int height) { return OnSwapChainResized(s, d, width, height); };
  h.swapChainReleasing = [] {};
  h.deviceDestroyed = [&] { OnDeviceDestroyed(s); };
  std::string shownTitle;
  h.frameRender = [&](gfx::Device& d, double, float) {
    WithinMemory(s, "drawing a frame", false, [&] { RenderFrame(s, d, w.pointer()); });
    takeLine();
    if (s.showInterface) {
      w.DrawText(2, 0, {1.0f, 1.0f, 0.0f, 1.0f}, w.frameStats());
      w.DrawText(s.windowWidth / 2 + 8, s.windowHeight - 22, {1.0f, 1.0f, 1.0f, 1.0f}, s.statusLine);
    }
    DrawProgressBar(s, w);
    if (s.showHelp) w.DrawTable("Help (F1): the keys and the mouse", HelpRows());
    ++s.framesDrawn;
    const std::string title = WindowTitle(s);
    if (title != shownTitle) {
      w.SetTitle(title);
      shownTitle = title;
    }
    if (s.jobs->busy()) {
      // A job advances after each frame; while it waits for its worker
      // the frames wait for events, the worker's end among them, and still
      // come a few times a second for the bar's clock.
      w.SetIdle(s.jobs->waitingAside(), 0.1, true);
    } else {
      // An idle window renders nothing until the next event.
      // While a file chooser is open it is looked at a few times a second.
      const bool chooser = s.fileQuestion.isWaitingForChooser();
      w.SetIdle(!s.changed && s.screenshotPath.empty(), chooser ? 0.1 : 1.0, chooser);
    }
    s.changed = false;
  };
  // The screenshot counts the frames shown, so that a window which could
  // only show an error box is saved (and closed) too.
  int framesShown = 0;
  h.frameShown = [&] {
    // The job's slice, once the frame is on the screen.
    AdvanceJob(s, kJobSliceMs);
    // Start-up time, and the sign for scripted input that the window takes it.
    if (++framesShown == 1) {
      core::Diag("(INFO) : First frame shown %d ms after start.\n", static_cast<int>(core::TickMs() - startMs));
    }
    if (s.screenshotPath.empty() || framesShown != kScreenshotFrame) return;
    w.RequestScreenshot([&s, &w](const gfx::ImageRgba8& image) {
      const core::Status saved = gfx::SavePng(s.screenshotPath, image.width, image.height, 4, image.pixels);
      if (!saved) core::Diag("(ERROR) : Cannot save the screenshot: %s\n", saved.error().c_str());
      w.RequestClose();
    });
  };
  h.keyboard = [&](platform::Key key, bool down, platform::KeyModifiers modifiers) {
    WithinMemory(s, "handling a key", down, [&] { OnKeyboard(s, key, down, modifiers); });
  };
  h.filesDropped = [&](const std::vector<std::string>& paths) {
    WithinMemory(s, "opening dropped files", false, [&] { OnFilesDropped(s, paths); });
  };
  h.message = [&](const platform::Message& m) {
    s.changed = true;
    // Returning true keeps the window open.
    return m.kind == platform::Message::Kind::kClose && !OnCloseRequested(s, &w);
  };
  w.SetHandlers(std::move(h));
  const int code = w.Run();
  // The device has gone, and the job with it; no worker sends lines now.
  s.jobs = std::make_unique<JobRunner>();
  core::SetDiagSink(std::move(previous));
  return code;
}

}  // namespace app
