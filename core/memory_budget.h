// The memory budget of the process: how many bytes its big allocations
// (render targets, curve meshes, fit systems, the scale stack, decoded
// images, read-backs) may bring it to. Each is checked against the budget
// before it is made, so a job too big for the machine ends with a message
// naming the size and the limit instead of an abort or the kernel's
// out-of-memory killer.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace core {

// Physical memory of the machine in bytes (0 when it cannot be read).
std::uint64_t PhysicalMemoryBytes();
// Bytes the process holds in memory now (its resident set; 0 when unknown).
std::uint64_t ResidentBytes();

// The default budget: three quarters of physical memory (8 GiB when that
// cannot be read).
std::uint64_t DefaultMemoryBudget();
// The budget in force; DefaultMemoryBudget() until set.
std::uint64_t MemoryBudget();
void SetMemoryBudget(std::uint64_t bytes);

// "1.5 GB", "300 MB", "12 KB", "800 bytes" (powers of 1024).
std::string FormatBytes(std::uint64_t bytes);

// Reads a size as --max-memory takes it: a number of bytes with an optional
// unit K, M, G or T (also KB, MiB, ...; powers of 1024), or a percentage of
// physical memory ("50%"). Nothing for anything else or below 1 MiB.
std::optional<std::uint64_t> ParseByteSize(std::string_view text);

// Checks that `bytes` more for `what` ("the render targets of 20000 x
// 20000") stay within the budget beside what the process holds now. Fails
// with "WHAT needs 12.4 GB, past the memory budget of 8.0 GB (1.2 GB in
// use; --max-memory sets it)".
Status CheckMemory(std::string_view what, std::uint64_t bytes);

// What RequireMemory throws: an allocation failure (so the same last line
// catches both) that carries CheckMemory's message.
class MemoryBudgetExceeded : public std::bad_alloc {
 public:
  explicit MemoryBudgetExceeded(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// CheckMemory for the few places that cannot return an error (a read-back,
// the curve vertices): throws MemoryBudgetExceeded, as if the allocation
// itself had failed, for the command or the window frame to report.
void RequireMemory(std::string_view what, std::uint64_t bytes);

// The message for an allocation that failed all the same (std::bad_alloc),
// in the same form: "out of memory while WHERE (memory budget 8.0 GB;
// --max-memory sets it)"; for a MemoryBudgetExceeded its own message.
std::string OutOfMemoryMessage(std::string_view where, const std::bad_alloc* failure = nullptr);

}  // namespace core
