// The window's long commands as jobs. A job runs on a stack of its own (a
// fiber) on the render thread, a slice at a time between frames: it gives
// the thread back at its next progress report once its slice is used up,
// so every GL call stays on the thread of the context while the window
// keeps drawing. Steps that only compute on data of their own go to a
// worker thread (core::RunAside) while the frames go on. A job works on
// copies; only its finish, run in the frame after it ended, changes what
// the window shows. Cancelling makes its reports answer stop: it winds down
// at its next report and its finish never runs.
#pragma once

#include <ucontext.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/progress.h"

namespace app {

// What the progress bar shows.
struct JobStatus {
  std::string name;       // the command, "Fit attr. from image"
  std::string stage;      // the stage its last report named (may be empty)
  double fraction = 0.0;  // of the whole job, 0 to 1
  int64_t elapsedMs = 0;
  bool cancelling = false;
};

class JobRunner {
 public:
  // Runs the job; true when it came to its end with a result to keep
  // (false after a stop, or when it failed and said why).
  using Work = std::function<bool()>;
  // Takes the result in: called in Advance, after a Work that returned true
  // and was not cancelled.
  using Finish = std::function<void()>;

  // `wake` ends the window's wait for events; it is called from the worker
  // thread of a RunAside step when the step is done.
  explicit JobRunner(std::function<void()> wake = {});
  // Cancels a job still running and lets it wind down (Drain).
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  bool busy() const { return static_cast<bool>(work_) || running_; }
  // Starts `work` as the job `name`; false, starting nothing, while another
  // job runs. The work starts at the next Advance.
  bool Start(std::string name, Work work, Finish finish);
  // Runs the job until its slice of `sliceMs` is used up at a report, or it
  // waits for a worker thread, or it ends; an ended job's finish runs here.
  // Returns true when a job ended in this call.
  bool Advance(int sliceMs);
  // Asks the job to stop; its copies are dropped when it has wound down.
  void Cancel();
  // Cancels the job and advances it until it has ended (the device goes).
  void Drain();
  // True while the job waits for a worker thread: frames may wait for
  // events (the worker wakes the window) rather than spin.
  bool waitingAside() const { return waitingAside_; }
  // Whether the last job that ended had its result taken in: false after a
  // cancel, or when its work failed (and said why).
  bool lastKept() const { return lastKept_; }
  JobStatus status() const;

 private:
  static void Entry(unsigned int high, unsigned int low);
  void RunFiber();
  void Yield();
  bool Report(std::string_view stage, double fraction);
  void RunStepAside(const std::function<void()>& step);
  void FreeStack();

  std::function<void()> wake_;
  Work work_;
  Finish finish_;
  JobStatus status_;
  int64_t startMs_ = 0;
  int64_t sliceStartMs_ = 0;
  int sliceMs_ = 0;
  bool running_ = false;  // the fiber has started and not yet ended
  bool ended_ = false;
  bool succeeded_ = false;
  bool lastKept_ = false;
  bool cancelRequested_ = false;
  bool waitingAside_ = false;
  core::ProgressHooks hooks_;
  core::ProgressContext* fiberProgress_ = nullptr;
  ucontext_t caller_{};
  ucontext_t fiber_{};
  void* stack_ = nullptr;
  size_t stackBytes_ = 0;
  void* fakeStack_ = nullptr;  // the address sanitizer's record of the caller's stack
};

}  // namespace app
