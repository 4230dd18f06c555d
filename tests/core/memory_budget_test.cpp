/*
 * Checks how memory sizes are parsed and printed, and how a request is held against the budget.
 * The budget is shared by the whole process, so the test that changes it saves the old value first
 * and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/memory_budget.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(MemoryBudget, ReadsSizesWithUnits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  // Units ignore case and count in powers of 1024, and a bare number means bytes. 100K is 102400
  // bytes, under the 1 MiB minimum, and 1e30 does not fit 64 bits.
  const Case cases[] = {
      {"8G", 8 * kGiB},      {"8gb", 8 * kGiB},      {"1.5GiB", 3 * kGiB / 2}, {"512M", 512 * kMiB},
      {"2097152", 2 * kMiB}, {"4096K", 4 * kMiB},    {"1T", 1024 * kGiB},      {"", std::nullopt},
      {"G", std::nullopt},   {"-1G", std::nullopt},  {"12X", std::nullopt},    {"100K", std::nullopt},  // below 1 MiB
      {"nan", std::nullopt}, {"101%", std::nullopt}, {"1e30", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(core::ParseByteSize(c.text), c.expected) << c.text;
  const std::optional<std::uint64_t> half = core::ParseByteSize("50%");
  ASSERT_TRUE(half.has_value());
  // The tolerance of one byte covers rounding when halving.
  EXPECT_NEAR(static_cast<double>(*half), static_cast<double>(core::PhysicalMemoryBytes()) / 2, 1.0);
}

TEST(MemoryBudget, RefusesWhatPassesTheBudgetNamingSizeAndLimit) {
  const std::uint64_t before = core::MemoryBudget();
  EXPECT_GT(core::ResidentBytes(), 0u);
  // Dividing first matters for the exact match: 7 / 4 * 3 is 3, but 7 * 3 / 4 is 5.
  EXPECT_EQ(core::DefaultMemoryBudget(), core::PhysicalMemoryBytes() / 4 * 3);
  // Set relative to current use, so 64 MiB fits and 14 GiB does not, however much the process
  // already holds.
  core::SetMemoryBudget(core::ResidentBytes() + 256 * kMiB);
  EXPECT_TRUE(core::CheckMemory("a small target", 64 * kMiB).ok());
  const core::Status refused = core::CheckMemory("the render targets of 20000 x 20000", 14 * kGiB);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(
      refused.error().starts_with("the render targets of 20000 x 20000 needs 14.0 GB, past the memory budget of "))
      << refused.error();
  EXPECT_NE(refused.error().find("--max-memory"), std::string::npos) << refused.error();
  core::SetMemoryBudget(before);
}

TEST(MemoryBudget, FormatsSizesForMessages) {
  EXPECT_EQ(core::FormatBytes(800), "800 bytes");
  EXPECT_EQ(core::FormatBytes(300 * kMiB), "300 MB");
  EXPECT_EQ(core::FormatBytes(3 * kGiB / 2), "1.5 GB");
}

}  // namespace
