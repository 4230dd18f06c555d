// The scale stack: the source image converted to floats, and the edge data
// of every level (direction codes, magnitudes, responses) computed from it
// on the CPU, over plain row-major buffers with row 0 at the top.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace extraction {

// The stack never has more levels than this.
inline constexpr int kMaxStackLevels = 30;

// The number of levels for an image whose larger side is m pixels:
// trunc(trunc(ln m) / ln 2), with ln m rounded to float32 before it is
// truncated, ln 2 rounded to float32 and the float32 quotient truncated. So
// it is not floor(log2 m): 1097 gives 10. m <= 2 gives 0; at most
// kMaxStackLevels.
int StackLevelCount(int largerSide);

// The largest stack index a slider value may select on an image whose larger
// side is m: the value itself while it is below trunc(ln m) / ln 2 - 1 (in
// float32), otherwise the truncation of that bound. Never below 0, so images
// without levels keep index 0.
int ClampStackImage(int value, int largerSide);

// Four floats a pixel from 8-bit RGBA (alpha ignored): red / 255, green / 255,
// blue / 255 and the luminance 0.2989 r + 0.587 g + 0.114 b (single-precision
// weights applied in double precision, clamped to [0, 1]).
std::vector<float> ConvertImage(std::span<const std::uint8_t> rgba8, int width, int height);

// The four buffers of one level, each width * height pixels.
struct StackLevel {
  std::vector<float> derivativeLevel;  // 4 a pixel: direction code x, y; z = 0; w = 1 on candidates
  std::vector<float> magnitudeLevel;   // 1 a pixel: magnitude in [0, 1]
  std::vector<float> responseLevel;    // 1 a pixel: response, > 0 on candidates
  std::vector<float> edgeLevel;        // 4 a pixel: the Canny result
};

// The Gaussian scale of level l of both stacks, in pixels.
double StackLevelSigma(int level);

// Builds the levels of either stack one call at a time, keeping its
// working planes (a few floats a pixel) from one level to the next, so that
// a level costs no allocation but that of its own buffers. Levels of the
// derivative stack are luminance edges at each level's scale; levels of the
// texture stack are boundaries between regions of different local mean and
// local contrast. The image must outlive the builder: converted
// (ConvertImage), or 8-bit RGBA that the builder converts as it reads it,
// with the same levels and without a converted copy.
class StackBuilder {
 public:
  StackBuilder(std::span<const float> image, int width, int height, bool texture);
  StackBuilder(std::span<const std::uint8_t> rgba8, int width, int height, bool texture);
  ~StackBuilder();
  StackBuilder(const StackBuilder&) = delete;
  StackBuilder& operator=(const StackBuilder&) = delete;

  // Fills level `index` into `level`, sizing every buffer to the image;
  // buffers already of that size are reused and every value of
  // derivativeLevel, magnitudeLevel and responseLevel is written, while
  // `edgeLevel` is only sized. The level depends on the image alone.
  void BuildLevel(int index, StackLevel& level);

 private:
  std::span<const float> image_;
  std::span<const std::uint8_t> bytes_;
  int width_ = 0;
  int height_ = 0;
  bool texture_ = false;
  std::vector<std::vector<float>> planes_;
};

// Fills levels firstLevel .. firstLevel + levels.size() - 1 (levels[0] is
// level firstLevel) from a converted image (ConvertImage), resizing every
// buffer to the image. `edgeLevel` is only sized. Each level depends on the
// image alone, so a caller may build them one call at a time (StackBuilder
// keeps the working planes between such calls).
//   BuildDerivativeStack:        luminance edges at each level's scale.
//   BuildTextureDerivativeStack: boundaries between regions of different
//                                local mean and local contrast.
void BuildDerivativeStack(std::span<const float> image, int width, int height, std::span<StackLevel> levels,
                          int firstLevel = 0);
void BuildTextureDerivativeStack(std::span<const float> image, int width, int height, std::span<StackLevel> levels,
                                 int firstLevel = 0);

// How far, in pixels, a level's response peaks before a step edge along
// each axis (to the left of a vertical edge, above a horizontal one): the
// forward part of the differences lies half a pixel further on. Along an
// edge normal n the peak comes lean * (nx^3 + ny^3) before the edge.
double StackResponseLean();

// The direction code (tx + 1, ty + 1) of an edge whose gradient is (gx, gy),
// rows growing downwards: the edge runs perpendicular to the gradient,
// quantised to the nearest of the eight neighbour directions. A zero
// gradient gives (1, 1), "no direction".
void EdgeDirectionCode(double gx, double gy, float& codeX, float& codeY);

}  // namespace extraction
