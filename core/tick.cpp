/*
 * Reads a steady clock, which never runs backwards, in whole milliseconds.
 */
#include "core/tick.h"

#include <chrono>

namespace core {

int64_t TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace core
