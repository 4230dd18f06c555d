#include "core/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace core {
namespace {

// One RunBands call: its bands still to finish and the first failure.
struct Split {
  const std::function<void(int)>* run = nullptr;
  int remaining = 0;  // guarded by the pool's mutex
  std::exception_ptr failure;
};

struct Task {
  Split* split;
  int band;
};

// Threads that live as long as the process and take the bands of every
// split from one queue: a split costs a wake-up, not a thread start.
class Pool {
 public:
  static Pool& Instance() {
    static Pool pool;
    return pool;
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ~Pool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void Submit(Split& split, int firstBand, int endBand) {
    {
      const std::lock_guard lock(mutex_);
      if (workers_.empty()) {
        const int count = std::max(1, HardwareThreads() - 1);
        for (int i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
      }
      for (int b = firstBand; b < endBand; ++b) queue_.push_back({&split, b});
    }
    work_.notify_all();
  }

  // Runs the split's own queued bands until every one of them is done.
  // Only its own: a band of another split may take long (a job's beside a
  // window's quick split) and its caller waits for it alone. Each band
  // waits only for the bands of splits it made, which run or are run by
  // it, so no wait closes a circle.
  void HelpUntilDone(Split& split) {
    std::unique_lock lock(mutex_);
    while (split.remaining > 0) {
      const auto own = std::find_if(queue_.begin(), queue_.end(), [&](const Task& t) { return t.split == &split; });
      if (own == queue_.end()) {
        done_.wait(lock);
        continue;
      }
      const Task task = *own;
      queue_.erase(own);
      lock.unlock();
      Execute(task);
      lock.lock();
    }
  }

 private:
  Pool() = default;

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const Task task = queue_.front();
      queue_.pop_front();
      lock.unlock();
      Execute(task);
      lock.lock();
    }
  }

  void Execute(const Task& task) {
    std::exception_ptr failure;
    try {
      (*task.split->run)(task.band);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      // Counted down under the lock, so that a waiter cannot miss it.
      const std::lock_guard lock(mutex_);
      if (failure && !task.split->failure) task.split->failure = failure;
      --task.split->remaining;
    }
    done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a band was queued, or the pool stops
  std::condition_variable done_;  // a band finished
  std::deque<Task> queue_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace

void RunBands(int bands, const std::function<void(int band)>& run) {
  if (bands <= 0) return;
  Split split;
  split.run = &run;
  split.remaining = bands - 1;
  Pool& pool = Pool::Instance();
  if (bands > 1) pool.Submit(split, 1, bands);
  std::exception_ptr own;
  try {
    run(0);
  } catch (...) {
    own = std::current_exception();
  }
  pool.HelpUntilDone(split);
  if (own) std::rethrow_exception(own);
  if (split.failure) std::rethrow_exception(split.failure);
}

}  // namespace core
