// Work split over the machine's cores in contiguous bands: each band is
// computed as it would be alone, so a result that depends only on its own
// band's items does not depend on the number of threads.
#pragma once

#include <algorithm>
#include <functional>
#include <thread>

namespace core {

// The threads a split uses when asked for 0: the machine's cores.
inline int HardwareThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// Runs run(b) for every b in [0, bands): b = 0 on the calling thread, the
// others on the process's shared worker threads (started at the first
// split, one fewer than the machine's cores), and returns once all are
// done. While it waits the calling thread runs those of its bands that no
// worker has taken yet, so that a band may split its work in turn and a
// split goes on when every worker is busy. The first exception a band
// throws is thrown again once all are done.
void RunBands(int bands, const std::function<void(int band)>& run);

// Runs band(first, end) over bands of [0, count) on up to `threads` threads
// (0: the machine's cores), each band at least minPerBand items long; the
// calling thread takes the first band and returns once all are done.
// Returns the number of bands.
template <typename Band>
int ForBands(int count, int minPerBand, Band&& band, int threads = 0) {
  if (count <= 0) return 0;
  if (threads <= 0) threads = HardwareThreads();
  const int bands = std::clamp(std::min(threads, count / std::max(minPerBand, 1)), 1, count);
  if (bands == 1) {
    band(0, count);
    return 1;
  }
  const auto edge = [&](int b) { return static_cast<int>(static_cast<long long>(count) * b / bands); };
  RunBands(bands, [&](int b) { band(edge(b), edge(b + 1)); });
  return bands;
}

}  // namespace core
