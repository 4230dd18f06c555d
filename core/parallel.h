// Work split over the machine's cores in contiguous bands: each band is
// computed as it would be alone, so a result that depends only on its own
// band's items does not depend on the number of threads.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace core {

// The threads a split uses when asked for 0: the machine's cores.
inline int HardwareThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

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
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(bands - 1));
  for (int b = 1; b < bands; ++b) workers.emplace_back([&band, &edge, b] { band(edge(b), edge(b + 1)); });
  band(edge(0), edge(1));
  for (std::thread& w : workers) w.join();
  return bands;
}

}  // namespace core
