#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every item of [0, count) falls in exactly one band, whatever the split,
// and bands are at least minPerBand long unless there is only one.
TEST(ForBands, CoverEveryItemOnce) {
  struct Case {
    const char* name;
    int count, minPerBand, threads;
  } cases[] = {{"one item", 1, 1, 0},  {"fewer than a band", 5, 8, 4}, {"many threads", 1000, 1, 64},
               {"uneven", 997, 16, 7}, {"one thread", 50, 1, 1},       {"nothing", 0, 1, 4}};
  for (const Case& k : cases) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(k.count));
    std::atomic<int> shortBands = 0;
    const int bands = core::ForBands(
        k.count, k.minPerBand,
        [&](int first, int end) {
          if (end - first < k.minPerBand) ++shortBands;
          for (int i = first; i < end; ++i) ++seen[static_cast<size_t>(i)];
        },
        k.threads);
    for (int i = 0; i < k.count; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)].load(), 1) << k.name << " item " << i;
    if (bands > 1) {
      EXPECT_EQ(shortBands.load(), 0) << k.name;
    }
    EXPECT_LE(bands, k.threads > 0 ? k.threads : core::HardwareThreads()) << k.name;
  }
}

// Bands that split their own work, more of them than there are cores, and
// from several threads at once, all finish.
TEST(ForBands, NestedSplitsFinish) {
  constexpr int kOuter = 3 * 16, kInner = 200;
  std::atomic<long> sum = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      core::ForBands(
          kOuter / 3, 1,
          [&](int first, int end) {
            for (int o = first; o < end; ++o) {
              core::ForBands(
                  kInner, 1, [&](int a, int b) { sum += b - a; }, 8);
            }
          },
          kOuter / 3);
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(sum.load(), static_cast<long>(kOuter) * kInner);
}

// A band that throws: the split still waits for the others, then throws.
TEST(ForBands, ABandsExceptionComesBackAfterTheOthers) {
  for (const int failing : {0, 3}) {
    std::atomic<int> finished = 0;
    std::string message;
    try {
      core::ForBands(
          8, 1,
          [&](int first, int) {
            if (first == failing) throw std::runtime_error("band " + std::to_string(first));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++finished;
          },
          8);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "band " + std::to_string(failing));
    EXPECT_EQ(finished.load(), 7) << "failing band " << failing;
  }
}

}  // namespace
