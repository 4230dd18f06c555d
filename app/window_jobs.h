// The window's long commands as jobs on the shell's JobRunner: "Analyse
// edges", "Trace all edges", "Sparse attributes", "Fit attr. from image",
// "Simplify", "Vectorize", the "Texture stack" switch and the opening of a
// photograph. Each works on copies (the curve set, the extraction's buffers,
// a new scale stack) with a renderer of its own, so that the window keeps
// drawing the set as it was; a finished job swaps its result in (a change of
// the curves as one undo step), a cancelled one leaves everything as it was.
#pragma once

#include <string>

namespace app {

struct ShellState;

// The "Vectorize" button: the pipeline of `tessaline vectorize` with its
// defaults on the window's photograph. At the foot of the pipeline panel.
namespace control {
inline constexpr int kVectorize = 71;
}  // namespace control

// kTextureStack switches the extraction to the other scale stack (the
// "Texture stack" box), built beside the one in use.
enum class JobCommand {
  kAnalyseEdges,
  kTraceAllEdges,
  kSparseAttributes,
  kFitAttributes,
  kSimplify,
  kVectorize,
  kTextureStack
};

// The name of the job that opens a photograph.
inline constexpr const char* kOpenPhotoJob = "Open photograph";

// The caption of the command's control, which names the job.
const char* JobName(JobCommand command);

// Starts `command` as a job. While another job runs, or without a ready
// renderer, nothing starts and the status line says why; returns whether
// it started.
bool StartJob(ShellState& s, JobCommand command);

// Starts opening the photograph at `path` as a job: it is read, and an
// extraction (with the scale stack of the mode in use and the extraction
// panel's settings) and a renderer (with the colour panel's settings) are
// made on it while the window goes on with the old ones; once done they
// replace them under the same curves, in their curve space, the view kept.
// A file that cannot be read or a photograph too large for the memory
// budget changes nothing and says why in the "Error" box. Refused like
// StartJob; returns whether it started.
bool StartOpenPhoto(ShellState& s, const std::string& path);

// Says on the status line that `what` waits for the job under way; true
// when a job runs (the caller then does nothing).
bool RefuseWhileBusy(ShellState& s, const char* what);

// Runs the job a slice of about `sliceMs` (a finished job's result is
// taken in here); true when a job ended.
bool AdvanceJob(ShellState& s, int sliceMs);

// Runs the job under way to its end, result taken in (tests, scripts).
void FinishJob(ShellState& s);

// Esc: cancels the job under way; true when there was one.
bool CancelJob(ShellState& s);

// The progress bar's line: "NAME: STAGE  42%  3.1 s  (Esc cancels)", or
// "NAME: cancelling..."; empty while no job runs.
std::string JobProgressLine(const ShellState& s);

}  // namespace app
