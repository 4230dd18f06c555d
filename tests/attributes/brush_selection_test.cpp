/*
 * Checks how identifier images and the colour picker are read, using small hand-filled arrays
 * instead of a GPU. Each pixel holds four entries, where the whole part of an entry is a colour
 * point ID and the fraction is its weight. CollectPicks turns the pixels under the brush into one
 * pick per ID, and NearestPickerCell looks up the column and row of a colour.
 */
#include <gtest/gtest.h>

#include <vector>

#include "attributes/brush_selection.h"

namespace {

// A width x height identifier image with every channel empty (-1).
std::vector<float> Empty(int width, int height) {
  return std::vector<float>(static_cast<size_t>(width * height * 4), -1.0f);
}

void SetPixel(std::vector<float>& image, int width, int x, int y, std::array<float, 4> entries) {
  for (size_t k = 0; k < 4; ++k) image[(static_cast<size_t>(y * width + x)) * 4 + k] = entries[k];
}

TEST(BrushSelection, DefaultBrushReadsOnlyTheCentrePixel) {
  std::vector<float> image = Empty(8, 8);
  SetPixel(image, 8, 4, 4, {3.5f, -1, -1, -1});
  SetPixel(image, 8, 5, 4, {7.25f, -1, -1, -1});
  const std::vector<attributes::PickEntry> picks = attributes::CollectPicks(image, 8, 8, 4, 4, 1.0f);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].colorID, 3);
  EXPECT_FLOAT_EQ(picks[0].weight, 0.5f);
  EXPECT_FLOAT_EQ(picks[0].normalisedWeight, 2.0f) << "0.5 / 0.25";
}

TEST(BrushSelection, EntriesNeighboursAndTheStrongestPixel) {
  std::vector<float> image = Empty(16, 16);
  // Integer values have weight 0 and name nothing.
  SetPixel(image, 16, 6, 6, {2.0f, 5.75f, -1, -1});
  // Point 5 is weaker here than at (7, 6), where 9 is its neighbour.
  SetPixel(image, 16, 7, 6, {5.5f, 9.5f, -1, -1});
  // Normalising divides a weight by the sum of the squared weights of its pixel: at (7, 6) both
  // entries give 0.5 / (0.25 + 0.25) = 1.
  const std::vector<attributes::PickEntry> picks = attributes::CollectPicks(image, 16, 16, 7, 7, 5.0f);
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks[0].colorID, 5);
  EXPECT_FLOAT_EQ(picks[0].weight, 0.75f) << "alone at (6, 6): normalised 1 / 0.75 beats 1";
  EXPECT_EQ(picks[0].neighbourIDs, (std::array<int32_t, 4>{-1, -1, -1, -1}));
  EXPECT_EQ(picks[1].colorID, 9);
  EXPECT_EQ(picks[1].neighbourIDs[0], 5);
}

TEST(BrushSelection, NearestPickerCellTakesTheLastOfEquals) {
  // Cells not written below stay zero, so a query for zero ties among them and ends at (255, 255).
  std::vector<float> picker(256 * 256 * 4, 0.0f);
  auto cell = [&](int column, int row) { return &picker[static_cast<size_t>((row * 256 + column) * 4)]; };
  cell(10, 20)[0] = 0.5f;
  EXPECT_EQ(attributes::NearestPickerCell(picker, 0.5f, 0, 0), (std::array<int, 2>{10, 20}));
  cell(30, 40)[0] = 0.5f;
  EXPECT_EQ(attributes::NearestPickerCell(picker, 0.5f, 0, 0), (std::array<int, 2>{30, 40}));
  // Far from every cell: the last cell in scan order.
  EXPECT_EQ(attributes::NearestPickerCell(picker, 0.0f, 0.0f, 0.0f), (std::array<int, 2>{255, 255}));
}

}  // namespace
