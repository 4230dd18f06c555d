// The millisecond tick counter used for timing lines.
#pragma once

#include <cstdint>

namespace core {

// Milliseconds of a steady clock since an arbitrary fixed origin; only
// differences between two readings mean anything.
int64_t TickMs();

}  // namespace core
