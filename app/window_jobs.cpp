#include "app/window_jobs.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/control_panel.h"
#include "app/estimation.h"
#include "app/job_runner.h"
#include "app/shell.h"
#include "app/vectorize_pipeline.h"
#include "attributes/color_points.h"
#include "attributes/fit.h"
#include "attributes/simplify.h"
#include "core/diag.h"
#include "core/memory_budget.h"
#include "core/progress.h"
#include "extraction/extraction.h"
#include "gfx/image_file.h"

namespace app {
namespace {

// The share of "Fit attr. from image" in the curve mode each kind takes,
// from timings of the bundled set: the blur fit and the shape search are
// the long ones.
double FitShare(attributes::AttributeKind kind) {
  switch (kind) {
    case attributes::AttributeKind::kColor: return 0.15;
    case attributes::AttributeKind::kBlur: return 0.35;
    case attributes::AttributeKind::kNoiseColor: return 0.15;
    case attributes::AttributeKind::kNoiseAttribute: return 0.35;
  }
  return 0.0;
}

const char* FitStageName(attributes::AttributeKind kind) {
  switch (kind) {
    case attributes::AttributeKind::kColor: return "Colour fit";
    case attributes::AttributeKind::kBlur: return "Blur fit";
    case attributes::AttributeKind::kNoiseColor: return "Noise colour fit";
    case attributes::AttributeKind::kNoiseAttribute: return "Noise shape search";
  }
  return "";
}

// The renderer a colour job draws with, so that the window's keeps drawing
// the set it shows: made on the window's photograph (a few tens of
// milliseconds once the shaders are compiled), with the window renderer's
// settings and the job's set's counters, and gone with the job, so that
// its targets of the photograph's size are not kept. Nothing when it
// cannot be made (it has said why).
std::unique_ptr<render::Colorization> MakeJobRenderer(ShellState& s, const model::CurveSet& set, int width,
                                                      int height) {
  const render::Colorization& shown = *s.colorization;
  std::unique_ptr<render::Colorization> c = render::Colorization::Create(*s.device, s.imagePath);
  if (!c->ready()) return nullptr;
  c->diffusionSteps = shown.diffusionSteps;
  c->fitRefinements = shown.fitRefinements;
  c->noiseAmplifier = shown.noiseAmplifier;
  c->splattingDensity = shown.splattingDensity;
  c->lineSteps = shown.lineSteps;
  c->brushSize = shown.brushSize;
  c->viewScale = 1.0f;
  c->viewPan[0] = c->viewPan[1] = 0.0f;
  c->idMode = false;
  c->selectedColorID = -1;
  c->RefreshCurves(set, width, height);
  c->geometryDirty = true;
  return c;
}

// A job's curves taken in: one undo step, the window's renderer refreshed
// on them (curve space width x height).
void TakeCurves(ShellState& s, model::CurveSet curves, int width, int height) {
  render::Colorization* c = s.colorization.get();
  if (c == nullptr || !c->ready()) return;
  s.history.Record(s.curveSet);
  ++s.editsSinceSave;
  s.curveSet = std::move(curves);
  c->RefreshCurves(s.curveSet, width, height);
  c->geometryDirty = true;
  s.changed = true;
}

// What a colour job works on and gives back.
struct CurveWork {
  model::CurveSet set;
  int width = 0, height = 0;  // curve space
};

JobRunner::Work ColourWork(ShellState& s, JobCommand command, std::shared_ptr<CurveWork> work) {
  const int editMode = s.mouse.editMode;
  const std::string responses = ResponsePathBeside(s.curveFilePath);
  return [&s, command, work, editMode, responses] {
    std::unique_ptr<render::Colorization> renderer;
    {
      // Its targets of the photograph's size take a while on a large one.
      const core::ProgressStage stage("Renderer", 0.0, 0.0);
      renderer = MakeJobRenderer(s, work->set, work->width, work->height);
    }
    render::Colorization* c = renderer.get();
    if (c == nullptr || !core::ReportProgress(0.0)) return false;
    switch (command) {
      case JobCommand::kSparseAttributes: {
        const core::ProgressStage stage("Sparse colour points", 0.0, 1.0);
        attributes::GenerateSparseColorPoints(*c, work->set);
        break;
      }
      case JobCommand::kSimplify: {
        const core::ProgressStage stage("Simplifying colours", 0.0, 1.0);
        attributes::SimplifyColors(*c, work->set);
        break;
      }
      case JobCommand::kFitAttributes: {
        const std::vector<attributes::AttributeKind> kinds = FitKindsForEditMode(editMode);
        double total = 0.0;
        for (const auto kind : kinds) total += FitShare(kind);
        double begin = 0.0;
        // The window fits with the identifier mode set, as the command always has.
        c->idMode = true;
        for (const auto kind : kinds) {
          const double end = begin + FitShare(kind) / total;
          const core::ProgressStage stage(FitStageName(kind), begin, end);
          attributes::FitAttributes(*c, work->set, kind, responses);
          begin = end;
          if (core::ProgressStopped()) break;
        }
        c->idMode = false;
        break;
      }
      default: return false;
    }
    return core::ReportProgress(1.0);
  };
}

JobRunner::Work AnalyseWork(ShellState& s, std::shared_ptr<extraction::AnalysisResult> result) {
  return [&s, result] {
    extraction::Extraction& e = *s.extraction;
    const extraction::AnalysisSettings settings = e.CurrentAnalysisSettings();
    // The analysis rewrites the Canny result of every level: the old ones
    // stay aside until it has finished, to be put back after a cancel.
    std::vector<std::vector<float>> before(e.stack.size());
    for (size_t l = 0; l < e.stack.size(); ++l) {
      before[l].swap(e.stack[l].edgeLevel);
      e.stack[l].edgeLevel.assign(before[l].size(), 0.0f);
    }
    {
      const core::ProgressStage stage("Canny on every level", 0.0, 1.0);
      core::RunAside([&e, &settings, &result] {
        *result = extraction::AnalyseStack(e.stack, e.imageWidth, e.imageHeight, settings);
      });
    }
    if (core::ReportProgress(1.0)) return true;
    for (size_t l = 0; l < e.stack.size(); ++l) e.stack[l].edgeLevel.swap(before[l]);
    return false;
  };
}

JobRunner::Work TraceWork(ShellState& s, std::shared_ptr<CurveWork> work, std::shared_ptr<std::vector<float>> buffer) {
  return [&s, work, buffer] {
    const extraction::Extraction& e = *s.extraction;
    const extraction::Extraction::TraceSettings settings = e.CurrentTraceSettings();
    {
      const core::ProgressStage stage("Tracing every chain", 0.0, 1.0);
      core::RunAside([&e, &settings, &work, &buffer] { e.TraceFullEgdes(settings, *buffer, work->set); });
    }
    return core::ReportProgress(1.0);
  };
}

JobRunner::Work VectorizeWork(ShellState& s, std::shared_ptr<CurveWork> work) {
  VectorizeSettings settings;
  settings.image = s.imagePath;
  settings.steps.maxResponsePath = ResponsePathBeside(s.curveFilePath);
  return [&s, work, settings] {
    std::optional<VectorizedCurves> made = VectorizePhoto(*s.device, settings);
    if (!made) return false;
    work->set = CurvesAtPhotoSize(*made);
    work->width = made->photoWidth;
    work->height = made->photoHeight;
    return core::ReportProgress(1.0);
  };
}

// Frees `buffers` on a thread of its own: the scale stack of a large
// photograph is gigabytes, and giving them back takes longer than a frame.
template <typename T>
void FreeAside(T buffers) {
  std::thread([held = std::move(buffers)]() mutable { const T gone = std::move(held); }).detach();
}

// The "Texture stack" box shows the stack the extraction has (after a
// switch that was refused, cancelled or done, or a new photograph).
void ShowStackMode(ShellState& s) {
  const bool texture = s.extraction && s.extraction->derivativeMode == extraction::kTextureDerivativeStack;
  for (platform::Dialog* d : {&s.extractionPanel, &s.colorizationPanel, &s.pipelinePanel}) {
    if (d->Find(extraction::control::kDerivativeMode)) d->SetChecked(extraction::control::kDerivativeMode, texture);
  }
}

const char* StackName(int32_t mode) {
  return mode == extraction::kTextureDerivativeStack ? "Texture derivative stack" : "Derivative stack";
}

JobRunner::Work StackWork(ShellState& s, int32_t mode, std::shared_ptr<std::vector<extraction::StackLevel>> built) {
  return [&s, mode, built] {
    std::optional<std::vector<extraction::StackLevel>> made;
    {
      const core::ProgressStage stage(StackName(mode), 0.0, 1.0);
      made = s.extraction->BuildStack(mode);
    }
    if (!made) return false;
    *built = std::move(*made);
    return core::ReportProgress(1.0);
  };
}

// A photograph being opened: the extraction and the renderer made on it.
struct PhotoWork {
  std::unique_ptr<extraction::Extraction> extraction;
  std::unique_ptr<render::Colorization> colorization;
};

// The shares of opening a photograph, from timings of a 12-megapixel one:
// the scale stack is most of it.
constexpr double kPhotoReadEnd = 0.1;
constexpr double kPhotoStackEnd = 0.9;

JobRunner::Work OpenPhotoWork(ShellState& s, const std::string& path, int32_t mode, std::shared_ptr<PhotoWork> work) {
  return [&s, path, mode, work] {
    // The reasons name the file, but for a fault of the program's own files.
    const auto refuse = [&s, &path](const std::string& why) {
      const bool named = why.rfind(path, 0) == 0;
      platform::ShowErrorBox(s.window, "Cannot open the photograph: " + (named ? why : path + ": " + why));
      return false;
    };
    core::Result<gfx::ImageRgba8> photo = core::Error{std::string()};
    {
      const core::ProgressStage stage("Reading the photograph", 0.0, kPhotoReadEnd);
      core::RunAside([&photo, &path] { photo = gfx::LoadImageRgba8(path); });
    }
    if (!photo) return refuse(photo.error());
    if (core::ProgressStopped()) return false;
    {
      const core::ProgressStage stage("Scale stack", kPhotoReadEnd, kPhotoStackEnd);
      work->extraction = extraction::Extraction::Create(*s.device, std::move(photo.value()), path,
                                                        extraction::kExtractEffectPath, mode);
    }
    if (core::ProgressStopped()) return false;
    if (!work->extraction->ready()) return refuse(work->extraction->failure());
    core::Result<gfx::ImageRgbaF> floats = core::Error{std::string()};
    {
      const core::ProgressStage stage("Renderer", kPhotoStackEnd, 1.0);
      const gfx::ImageRgba8& staged = work->extraction->imageStaging;
      core::RunAside([&floats, &staged, &path] { floats = gfx::ToImageRgbaF(staged, path); });
      if (!floats) return refuse(floats.error());
      if (core::ProgressStopped()) return false;
      work->colorization = render::Colorization::Create(*s.device, std::move(floats.value()));
    }
    if (!work->colorization->ready()) {
      const std::string& error = work->colorization->effectError();
      return refuse(error.empty() ? "the renderer cannot be made on it (the line before says why)" : error);
    }
    return core::ReportProgress(1.0);
  };
}

// The photograph's extraction and renderer take the place of the window's,
// with their settings and view, under the same curves in their curve space.
void TakePhoto(ShellState& s, const std::string& path, PhotoWork& work) {
  extraction::Extraction& e = *work.extraction;
  render::Colorization& c = *work.colorization;
  if (const extraction::Extraction* old = s.extraction.get()) {
    e.cannyLow = old->cannyLow;
    e.cannyHigh = old->cannyHigh;
    e.threshold = old->threshold;
    e.showEdges = old->showEdges;
    e.stackImage = extraction::ClampStackImage(old->stackImage, std::max(e.imageWidth, e.imageHeight));
    e.showMagnitude = old->showMagnitude;
    e.magLife = old->magLife;
    e.despeckle = old->despeckle;
    e.curveAccuracy = old->curveAccuracy;
    e.subpixelChains = old->subpixelChains;
    e.useStackResult = old->useStackResult;
    e.showGray = old->showGray;
  }
  int curveWidth = e.imageWidth, curveHeight = e.imageHeight;
  if (const render::Colorization* old = s.colorization.get()) {
    c.diffusionSteps = old->diffusionSteps;
    c.fitRefinements = old->fitRefinements;
    c.noiseAmplifier = old->noiseAmplifier;
    c.splattingDensity = old->splattingDensity;
    c.lineSteps = old->lineSteps;
    c.brushSize = old->brushSize;
    c.showCurves = old->showCurves;
    if (old->curveSpaceWidth > 0 && old->curveSpaceHeight > 0) {
      curveWidth = static_cast<int>(old->curveSpaceWidth);
      curveHeight = static_cast<int>(old->curveSpaceHeight);
    }
  }
  // The view both panes share, the left pane's when there is one.
  float viewScale = 1.0f, viewPan[2] = {0.0f, 0.0f};
  if (s.extraction) {
    viewScale = s.extraction->viewScale;
    viewPan[0] = s.extraction->viewPan[0];
    viewPan[1] = s.extraction->viewPan[1];
  } else if (s.colorization) {
    viewScale = s.colorization->viewScale;
    viewPan[0] = s.colorization->viewPan[0];
    viewPan[1] = s.colorization->viewPan[1];
  }
  e.viewScale = c.viewScale = viewScale;
  e.viewPan[0] = c.viewPan[0] = viewPan[0];
  e.viewPan[1] = c.viewPan[1] = viewPan[1];
  e.windowWidth = s.windowWidth;
  e.windowHeight = s.windowHeight;
  c.cachePane = true;
  c.CreatePaneTargets(s.windowWidth / 2, s.windowHeight);
  c.RefreshCurves(s.curveSet, curveWidth, curveHeight);
  c.geometryDirty = true;
  s.imagePath = path;
  if (s.extraction) {
    FreeAside(std::move(s.extraction->stack));
    FreeAside(std::move(s.extraction->workBuffer));
  }
  s.extraction = std::move(work.extraction);
  s.colorization = std::move(work.colorization);
  ShowStackMode(s);
  core::Diag("(INFO) : Photograph \"%s\" opened (%d x %d).\n", path.c_str(), e.imageWidth, e.imageHeight);
  s.changed = true;
}

}  // namespace

const char* JobName(JobCommand command) {
  switch (command) {
    case JobCommand::kAnalyseEdges: return "Analyse edges";
    case JobCommand::kTraceAllEdges: return "Trace all edges";
    case JobCommand::kSparseAttributes: return "Sparse attributes";
    case JobCommand::kFitAttributes: return "Fit attr. from image";
    case JobCommand::kSimplify: return "Simplify";
    case JobCommand::kVectorize: return "Vectorize";
    case JobCommand::kTextureStack: return "Texture stack";
  }
  return "";
}

bool RefuseWhileBusy(ShellState& s, const char* what) {
  if (!s.jobs || !s.jobs->busy()) return false;
  core::Diag("(INFO) : %s waits: \"%s\" is running (Esc cancels it).\n", what, s.jobs->status().name.c_str());
  s.changed = true;
  return true;
}

namespace {

bool Launch(ShellState& s, JobCommand command) {
  const std::string name = JobName(command);
  if (RefuseWhileBusy(s, ("\"" + name + "\"").c_str())) return false;
  render::Colorization* c = s.colorization.get();
  extraction::Extraction* e = s.extraction.get();
  if (s.device == nullptr || c == nullptr || !c->ready()) return false;
  if (!s.jobs) s.jobs = std::make_unique<JobRunner>();
  const bool needsExtraction = command == JobCommand::kAnalyseEdges || command == JobCommand::kTraceAllEdges ||
                               command == JobCommand::kSparseAttributes || command == JobCommand::kTextureStack;
  if (needsExtraction && (e == nullptr || !e->ready())) return false;

  auto work = std::make_shared<CurveWork>();
  JobRunner::Work run;
  JobRunner::Finish finish;
  switch (command) {
    case JobCommand::kSparseAttributes:
    case JobCommand::kFitAttributes:
    case JobCommand::kSimplify: {
      work->set = s.curveSet;
      // Sparse points are laid in the curve space of the photograph.
      work->width = command == JobCommand::kSparseAttributes ? e->imageWidth : static_cast<int>(c->curveSpaceWidth);
      work->height = command == JobCommand::kSparseAttributes ? e->imageHeight : static_cast<int>(c->curveSpaceHeight);
      run = ColourWork(s, command, work);
      finish = [&s, work] { TakeCurves(s, std::move(work->set), work->width, work->height); };
      break;
    }
    case JobCommand::kAnalyseEdges: {
      auto result = std::make_shared<extraction::AnalysisResult>();
      run = AnalyseWork(s, result);
      finish = [&s, result] {
        if (s.extraction) s.extraction->ApplyAnalysis(std::move(*result));
        s.changed = true;
      };
      break;
    }
    case JobCommand::kTraceAllEdges: {
      // The trace walks a copy of the work buffer, which takes the copy's
      // consumed marks when the job is done.
      auto buffer = std::make_shared<std::vector<float>>(e->workBuffer);
      work->width = e->imageWidth;
      work->height = e->imageHeight;
      run = TraceWork(s, work, buffer);
      finish = [&s, work, buffer] {
        if (s.extraction) s.extraction->workBuffer = std::move(*buffer);
        TakeCurves(s, std::move(work->set), work->width, work->height);
      };
      break;
    }
    case JobCommand::kVectorize: {
      run = VectorizeWork(s, work);
      finish = [&s, work] { TakeCurves(s, std::move(work->set), work->width, work->height); };
      break;
    }
    case JobCommand::kTextureStack: {
      // The new stack is built beside the one in use, which stays until it
      // is whole.
      const int32_t mode = e->derivativeMode == extraction::kTextureDerivativeStack
                               ? extraction::kDerivativeStack
                               : extraction::kTextureDerivativeStack;
      const uint64_t pixels = static_cast<uint64_t>(e->imageWidth) * static_cast<uint64_t>(e->imageHeight);
      const core::Status fits =
          core::CheckMemory("a second scale stack of " + std::to_string(e->imageWidth) + " x " +
                                std::to_string(e->imageHeight) + " (" + std::to_string(e->levelCount()) + " levels)",
                            pixels * static_cast<uint64_t>(e->levelCount()) * 40);
      if (!fits) {
        platform::ShowErrorBox(s.window, "Cannot switch the scale stack: " + fits.error());
        return false;
      }
      auto built = std::make_shared<std::vector<extraction::StackLevel>>();
      run = StackWork(s, mode, built);
      finish = [&s, mode, built] {
        if (s.extraction) {
          FreeAside(std::exchange(s.extraction->stack, std::move(*built)));
          s.extraction->derivativeMode = mode;
        }
        s.changed = true;
      };
      break;
    }
  }
  s.jobs->Start(name, std::move(run), std::move(finish));
  core::Diag("(INFO) : \"%s\" started (Esc cancels it).\n", name.c_str());
  s.changed = true;
  return true;
}

}  // namespace

bool StartJob(ShellState& s, JobCommand command) {
  const bool started = Launch(s, command);
  // The box a click toggled goes back to the stack kept.
  if (!started && command == JobCommand::kTextureStack) ShowStackMode(s);
  return started;
}

bool StartOpenPhoto(ShellState& s, const std::string& path) {
  if (RefuseWhileBusy(s, ("Opening \"" + path + "\"").c_str())) return false;
  if (s.device == nullptr) return false;
  if (!s.jobs) s.jobs = std::make_unique<JobRunner>();
  const int32_t mode = s.extraction ? s.extraction->derivativeMode : extraction::kDerivativeStack;
  auto work = std::make_shared<PhotoWork>();
  s.jobs->Start(kOpenPhotoJob, OpenPhotoWork(s, path, mode, work), [&s, path, work] { TakePhoto(s, path, *work); });
  core::Diag("(INFO) : \"%s\" started on \"%s\" (Esc cancels it).\n", kOpenPhotoJob, path.c_str());
  s.changed = true;
  return true;
}

bool AdvanceJob(ShellState& s, int sliceMs) {
  if (!s.jobs || !s.jobs->busy()) return false;
  const JobStatus before = s.jobs->status();
  const bool ended = s.jobs->Advance(sliceMs);
  s.changed = true;
  if (ended) {
    ShowStackMode(s);
    const JobStatus after = s.jobs->status();
    const double seconds = static_cast<double>(after.elapsedMs) / 1000.0;
    if (after.cancelling || before.cancelling) {
      core::Diag("(INFO) : \"%s\" cancelled after %.1f s; nothing changed.\n", before.name.c_str(), seconds);
    } else if (s.jobs->lastKept()) {
      core::Diag("(INFO) : \"%s\" done in %.1f s.\n", before.name.c_str(), seconds);
    } else {
      core::Diag("(INFO) : \"%s\" ended after %.1f s without a result; nothing changed.\n", before.name.c_str(),
                 seconds);
    }
  }
  return ended;
}

void FinishJob(ShellState& s) {
  while (s.jobs && s.jobs->busy()) {
    if (s.jobs->waitingAside()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    AdvanceJob(s, 1000000);
  }
}

bool CancelJob(ShellState& s) {
  if (!s.jobs || !s.jobs->busy()) return false;
  s.jobs->Cancel();
  core::Diag("(INFO) : Cancelling \"%s\"...\n", s.jobs->status().name.c_str());
  s.changed = true;
  return true;
}

std::string JobProgressLine(const ShellState& s) {
  if (!s.jobs || !s.jobs->busy()) return {};
  const JobStatus j = s.jobs->status();
  char line[256];
  const double seconds = static_cast<double>(j.elapsedMs) / 1000.0;
  if (j.cancelling) {
    std::snprintf(line, sizeof line, "%s: cancelling...  %.1f s", j.name.c_str(), seconds);
  } else {
    std::snprintf(line, sizeof line, "%s%s%s  %d%%  %.1f s  (Esc cancels)", j.name.c_str(), j.stage.empty() ? "" : ": ",
                  j.stage.c_str(), static_cast<int>(j.fraction * 100.0), seconds);
  }
  return line;
}

}  // namespace app
