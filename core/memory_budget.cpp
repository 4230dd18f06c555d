/*
 * Weighs a planned allocation against a limit before it is made: the bytes asked for plus the
 * resident set must stay within the budget, which is the stored value or else a share of physical
 * memory. CheckMemory compares and words the refusal; RequireMemory throws that wording, and
 * OutOfMemoryMessage recovers it from the exception. A check reserves nothing, so memory counts
 * only once it is resident.
 */
#include "core/memory_budget.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace core {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Allocations below this are not worth a look at /proc: the budget is about
// the big ones, and small ones are many.
constexpr std::uint64_t kCheckedFrom = 16 * kMiB;

// Zero means no budget is set, so storing 0 brings the default back.
std::atomic<std::uint64_t>& BudgetSlot() {
  static std::atomic<std::uint64_t> budget{0};
  return budget;
}

}  // namespace

std::uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 on failure, which the casts below would turn into a huge size.
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  // Both fields count pages; the first is read only to reach the second.
  if (!(statm >> size >> resident)) return 0;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pageSize > 0 ? resident * static_cast<std::uint64_t>(pageSize) : 0;
}

std::uint64_t DefaultMemoryBudget() {
  const std::uint64_t physical = PhysicalMemoryBytes();
  return physical > 0 ? physical / 4 * 3 : 8 * kGiB;
}

std::uint64_t MemoryBudget() {
  const std::uint64_t set = BudgetSlot().load();
  return set > 0 ? set : DefaultMemoryBudget();
}

void SetMemoryBudget(std::uint64_t bytes) { BudgetSlot().store(bytes); }

std::string FormatBytes(std::uint64_t bytes) {
  char text[48];
  if (bytes >= kGiB) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  } else if (bytes >= kMiB) {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

std::optional<std::uint64_t> ParseByteSize(std::string_view text) {
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  // Written as a negation so that NaN is refused too.
  if (end == copy.c_str() || !(number >= 0) || !std::isfinite(number)) return std::nullopt;
  // Everything after the number counts, blanks included: "4G" is read, "4 G" is not.
  std::string unit(end);
  for (char& ch : unit) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  double bytes = 0;
  if (unit == "%") {
    if (number > 100) return std::nullopt;
    // Unknown physical memory gives 0 here, which the lower bound below refuses.
    bytes = static_cast<double>(PhysicalMemoryBytes()) * number / 100.0;
  } else {
    double scale = 0;
    for (const auto& [names, factor] :
         {std::pair{"|B", 1.0}, std::pair{"K|KB|KIB", 1024.0}, std::pair{"M|MB|MIB", 1048576.0},
          std::pair{"G|GB|GIB", 1073741824.0}, std::pair{"T|TB|TIB", 1099511627776.0}}) {
      const std::string_view list(names);
      // Compares whole names between bars. The list "|B" starts with an empty name, so a bare
      // number gets factor 1.
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t bar = std::min(list.find('|', at), list.size());
        if (list.substr(at, bar - at) == unit) scale = factor;
        at = bar + 1;
      }
    }
    if (scale == 0) return std::nullopt;
    bytes = number * scale;
  }
  // Up to 1 EiB, which no machine has, so the conversion cannot overflow.
  if (bytes < static_cast<double>(kMiB) || bytes > 1.15e18) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

Status CheckMemory(std::string_view what, std::uint64_t bytes) {
  if (bytes < kCheckedFrom) return Done{};
  const std::uint64_t budget = MemoryBudget();
  const std::uint64_t inUse = ResidentBytes();
  // The first test keeps the subtraction from wrapping. With a budget of 8 GiB and 6 GiB resident,
  // 2 GiB still passes; an unknown resident set counts as 0.
  if (inUse < budget && bytes <= budget - inUse) return Done{};
  std::string message =
      std::string(what) + " needs " + FormatBytes(bytes) + ", past the memory budget of " + FormatBytes(budget) + " (";
  if (inUse > 0) message += FormatBytes(inUse) + " in use; ";
  return Error{message + "--max-memory sets it)"};
}

void RequireMemory(std::string_view what, std::uint64_t bytes) {
  Status checked = CheckMemory(what, bytes);
  if (!checked) throw MemoryBudgetExceeded(checked.error());
}

std::string OutOfMemoryMessage(std::string_view where, const std::bad_alloc* failure) {
  // A null `failure` casts to null and gets the general message.
  if (const auto* over = dynamic_cast<const MemoryBudgetExceeded*>(failure)) return over->what();
  return "out of memory while " + std::string(where) + " (memory budget " + FormatBytes(MemoryBudget()) +
         "; --max-memory sets it)";
}

}  // namespace core
