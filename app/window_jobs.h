// The window's long commands as jobs on the shell's JobRunner: "Analyse
// edges", "Trace all edges", "Sparse attributes", "Fit attr. from image",
// "Simplify" and "Vectorize". Each works on copies (the curve set, the
// extraction's buffers) with a renderer of its own, so that the window keeps
// drawing the set as it was; a finished job swaps its result in as one undo
// step, a cancelled one leaves everything as it was.
#pragma once

#include <string>

namespace app {

struct ShellState;

// The "Vectorize" button: the pipeline of `tessaline vectorize` with its
// defaults on the window's photograph. At the foot of the pipeline panel.
namespace control {
inline constexpr int kVectorize = 71;
}  // namespace control

enum class JobCommand { kAnalyseEdges, kTraceAllEdges, kSparseAttributes, kFitAttributes, kSimplify, kVectorize };

// The caption of the command's control, which names the job.
const char* JobName(JobCommand command);

// Starts `command` as a job. While another job runs, or without a ready
// renderer, nothing starts and the status line says why; returns whether
// it started.
bool StartJob(ShellState& s, JobCommand command);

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
