#include "core/progress.h"

#include <algorithm>
#include <utility>

namespace core {
namespace {

thread_local ProgressContext* current = nullptr;

}  // namespace

ProgressContext* SwapProgressContext(ProgressContext* context) { return std::exchange(current, context); }

ProgressScope::ProgressScope(const ProgressHooks& hooks) : previous_(current) {
  context_.hooks = &hooks;
  current = &context_;
}

ProgressScope::~ProgressScope() { current = previous_; }

ProgressStage::ProgressStage(std::string_view name, double begin, double end) {
  if (current == nullptr) return;
  double outerBegin = 0.0, outerEnd = 1.0;
  if (!current->stages.empty()) {
    outerBegin = current->stages.back().begin;
    outerEnd = current->stages.back().end;
  }
  const double span = outerEnd - outerBegin;
  // An unnamed part carries the name of the stage around it.
  if (name.empty() && !current->stages.empty()) name = current->stages.back().name;
  current->stages.push_back({std::string(name), outerBegin + span * std::clamp(begin, 0.0, 1.0),
                             outerBegin + span * std::clamp(end, 0.0, 1.0)});
  open_ = true;
  ReportProgress(0.0);
}

ProgressStage::~ProgressStage() {
  if (!open_ || current == nullptr || current->stages.empty()) return;
  ReportProgress(1.0);
  current->stages.pop_back();
}

bool ReportProgress(double fraction) {
  if (current == nullptr) return true;
  if (current->hooks == nullptr || !current->hooks->report) return !current->stopped;
  std::string_view stage;
  double begin = 0.0, end = 1.0;
  if (!current->stages.empty()) {
    stage = current->stages.back().name;
    begin = current->stages.back().begin;
    end = current->stages.back().end;
  }
  const double whole = begin + (end - begin) * std::clamp(fraction, 0.0, 1.0);
  // The context may change while the report runs (a job runner swaps its
  // job out inside it), so the answer is kept in the one that asked. A
  // stopped operation still reports: its runner may want the thread back
  // while it winds down.
  ProgressContext* asked = current;
  asked->lastStage = stage;
  asked->lastFraction = whole;
  if (!asked->hooks->report(stage, whole)) asked->stopped = true;
  return !asked->stopped;
}

bool ReportStillWorking() {
  if (current == nullptr) return true;
  if (current->hooks == nullptr || !current->hooks->report) return !current->stopped;
  ProgressContext* asked = current;
  if (!asked->hooks->report(asked->lastStage, asked->lastFraction)) asked->stopped = true;
  return !asked->stopped;
}

bool ProgressStopped() { return current != nullptr && current->stopped; }

void RunAside(const std::function<void()>& step) {
  if (current != nullptr && current->hooks != nullptr && current->hooks->runAside) {
    current->hooks->runAside(step);
  } else {
    step();
  }
}

}  // namespace core
