#include "app/job_runner.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "core/tick.h"

#if defined(__SANITIZE_ADDRESS__)
#define TESSALINE_FIBER_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSALINE_FIBER_ANNOTATIONS 1
#endif
#endif

#if defined(TESSALINE_FIBER_ANNOTATIONS)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace app {
namespace {

// The job's stack: the commands' deepest calls (the Bezier fitter's
// recursion, the solvers' frames) use a small part of it; pages are only
// committed when touched. One guard page below it turns an overflow into a
// fault instead of a silent overwrite.
constexpr size_t kStackBytes = size_t{16} << 20;

// Where the address sanitizer is told the caller's stack lies, from inside
// the fiber.
#if defined(TESSALINE_FIBER_ANNOTATIONS)
thread_local const void* callerStackBottom = nullptr;
thread_local size_t callerStackSize = 0;
#endif

}  // namespace

JobRunner::JobRunner(std::function<void()> wake) : wake_(std::move(wake)) {
  hooks_.report = [this](std::string_view stage, double fraction) { return Report(stage, fraction); };
  hooks_.runAside = [this](const std::function<void()>& step) { RunStepAside(step); };
}

JobRunner::~JobRunner() {
  Drain();
  FreeStack();
}

bool JobRunner::Start(std::string name, Work work, Finish finish) {
  if (busy() || !work) return false;
  work_ = std::move(work);
  finish_ = std::move(finish);
  status_ = JobStatus{};
  status_.name = std::move(name);
  startMs_ = core::TickMs();
  ended_ = succeeded_ = cancelRequested_ = waitingAside_ = false;
  return true;
}

void JobRunner::Entry(unsigned int high, unsigned int low) {
  const uintptr_t address = (static_cast<uintptr_t>(high) << 32) | static_cast<uintptr_t>(low);
  reinterpret_cast<JobRunner*>(address)->RunFiber();
}

void JobRunner::RunFiber() {
#if defined(TESSALINE_FIBER_ANNOTATIONS)
  __sanitizer_finish_switch_fiber(nullptr, &callerStackBottom, &callerStackSize);
#endif
  {
    core::ProgressScope scope(hooks_);
    succeeded_ = work_();
  }
  ended_ = true;
#if defined(TESSALINE_FIBER_ANNOTATIONS)
  // The fiber ends: the sanitizer may forget its stack.
  __sanitizer_start_switch_fiber(nullptr, callerStackBottom, callerStackSize);
#endif
  swapcontext(&fiber_, &caller_);
  // Never resumed after it ended.
  assert(false);
}

void JobRunner::Yield() {
#if defined(TESSALINE_FIBER_ANNOTATIONS)
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, callerStackBottom, callerStackSize);
#endif
  swapcontext(&fiber_, &caller_);
#if defined(TESSALINE_FIBER_ANNOTATIONS)
  __sanitizer_finish_switch_fiber(fake, &callerStackBottom, &callerStackSize);
#endif
}

bool JobRunner::Advance(int sliceMs) {
  if (!busy()) return false;
  sliceMs_ = sliceMs;
  sliceStartMs_ = core::TickMs();
  if (!running_) {
    if (stack_ == nullptr) {
      const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      void* mapped =
          mmap(nullptr, kStackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (mapped == MAP_FAILED) {
        // No memory for the stack: the job cannot run, nothing changed.
        work_ = {};
        finish_ = {};
        lastKept_ = false;
        return true;
      }
      mprotect(mapped, page, PROT_NONE);
      stack_ = mapped;
      stackBytes_ = kStackBytes + page;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#if defined(TESSALINE_FIBER_ANNOTATIONS)
    // The frames of the last job on this stack never returned: the
    // sanitizer still marks their locals as out of scope.
    __asan_unpoison_memory_region(static_cast<char*>(stack_) + page, stackBytes_ - page);
#endif
    getcontext(&fiber_);
    fiber_.uc_stack.ss_sp = static_cast<char*>(stack_) + page;
    fiber_.uc_stack.ss_size = stackBytes_ - page;
    fiber_.uc_link = nullptr;
    const auto address = reinterpret_cast<uintptr_t>(this);
    makecontext(&fiber_, reinterpret_cast<void (*)()>(&JobRunner::Entry), 2, static_cast<unsigned int>(address >> 32),
                static_cast<unsigned int>(address & 0xffffffffu));
    running_ = true;
  }

  core::ProgressContext* mine = core::SwapProgressContext(fiberProgress_);
#if defined(TESSALINE_FIBER_ANNOTATIONS)
  __sanitizer_start_switch_fiber(&fakeStack_, static_cast<char*>(stack_) + static_cast<size_t>(sysconf(_SC_PAGESIZE)),
                                 stackBytes_ - static_cast<size_t>(sysconf(_SC_PAGESIZE)));
#endif
  swapcontext(&caller_, &fiber_);
#if defined(TESSALINE_FIBER_ANNOTATIONS)
  __sanitizer_finish_switch_fiber(fakeStack_, nullptr, nullptr);
#endif
  fiberProgress_ = core::SwapProgressContext(mine);

  if (!ended_) return false;
  running_ = false;
  ended_ = false;
  fiberProgress_ = nullptr;
  Finish finish = std::move(finish_);
  const bool keep = succeeded_ && !cancelRequested_;
  lastKept_ = keep;
  work_ = {};
  finish_ = {};
  if (keep && finish) finish();
  return true;
}

void JobRunner::Cancel() {
  if (busy()) cancelRequested_ = true;
}

void JobRunner::Drain() {
  Cancel();
  while (busy()) {
    if (waitingAside_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Advance(1000);
  }
}

JobStatus JobRunner::status() const {
  JobStatus s = status_;
  s.elapsedMs = core::TickMs() - startMs_;
  s.cancelling = cancelRequested_;
  return s;
}

bool JobRunner::Report(std::string_view stage, double fraction) {
  status_.stage = std::string(stage);
  status_.fraction = fraction;
  // Even a cancelled job gives the thread back at its reports while it
  // winds down.
  if (core::TickMs() - sliceStartMs_ >= sliceMs_) Yield();
  return !cancelRequested_;
}

void JobRunner::RunStepAside(const std::function<void()>& step) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    step();
    done = true;
    if (wake_) wake_();
  });
  while (!done) {
    waitingAside_ = true;
    Yield();
  }
  waitingAside_ = false;
  worker.join();
}

void JobRunner::FreeStack() {
  if (stack_ == nullptr || running_) return;
  munmap(stack_, stackBytes_);
  stack_ = nullptr;
  stackBytes_ = 0;
}

}  // namespace app
