// Progress and cancellation of long operations. An operation reports how
// far it is at its natural steps (a rendered pass, a solved system, a round
// of added curves) with ReportProgress, and hands the steps that only
// compute on data of their own to RunAside. Whoever runs the operation (the
// window's job runner; nobody for the command-line tool) installs the hooks
// that receive the reports on the thread that runs it and answers each with
// whether to go on. Without hooks a report costs nothing and says go on,
// and RunAside runs its step at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct ProgressHooks {
  // The operation is in `stage` with `fraction` (0 to 1) of all of it
  // done; false asks it to stop as soon as it can. May be empty.
  std::function<bool(std::string_view stage, double fraction)> report;
  // Runs `step` and returns once it is done, possibly on another thread
  // while this one does other work. Empty: the step runs in place.
  std::function<void(const std::function<void()>& step)> runAside;
};

// The reports of one thread (or of one job's fiber): the hooks, the stages
// open now and whether a report was answered with stop.
struct ProgressContext {
  const ProgressHooks* hooks = nullptr;
  struct Stage {
    std::string name;
    double begin = 0.0, end = 1.0;  // of the whole operation
  };
  std::vector<Stage> stages;
  std::string lastStage;      // as last reported
  double lastFraction = 0.0;  // of the whole, as last reported
  bool stopped = false;
};

// Makes `context` this thread's (nullptr: none) and returns the one before;
// a job runner swaps its job's in and out around each slice.
ProgressContext* SwapProgressContext(ProgressContext* context);

// Installs `hooks` for this thread while alive, in a context of its own;
// the one before is back afterwards. `hooks` must outlive the scope.
class ProgressScope {
 public:
  explicit ProgressScope(const ProgressHooks& hooks);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  ProgressContext context_;
  ProgressContext* previous_;
};

// A named part of the operation covering [begin, end) of the innermost
// stage open (of the whole when none is): reports made inside it are
// fractions of it, mapped into that range, and carry its name (an empty
// name: the enclosing stage's). Closes with a report of its end.
class ProgressStage {
 public:
  ProgressStage(std::string_view name, double begin, double end);
  ~ProgressStage();
  ProgressStage(const ProgressStage&) = delete;
  ProgressStage& operator=(const ProgressStage&) = delete;

 private:
  bool open_ = false;
};

// Reports `fraction` (0 to 1) of the innermost stage done; false when the
// operation is to stop (then and at every later report).
bool ReportProgress(double fraction);
// The last report again (its stage and fraction): a point where an
// operation without a measure of its own (a long series of GPU allocations)
// may give its thread back. False when the operation is to stop.
bool ReportStillWorking();
// True once a report was answered with stop; for loops between reports.
bool ProgressStopped();
// Runs `step` through the hooks' runAside, or in place.
void RunAside(const std::function<void()>& step);

}  // namespace core
