// Image files on the CPU: BMP, JPEG, PNG (and whatever else stb_image reads)
// into RGBA copies, float RGBA saved as TIFF, 8-bit images saved as PNG.
// Every image here has row 0 at the top and channels R, G, B, A per pixel.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace gfx {

struct ImageRgba8 {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, row 0 at the top
};

struct ImageRgbaF {
  int width = 0;
  int height = 0;
  std::vector<float> pixels;  // width * height * 4, row 0 at the top
};

// Largest image accepted: 16384 pixels a side and 2^28 pixels in all,
// checked from the file's header before anything is decoded.
inline constexpr int kMaxImageSide = 16384;
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 28;

// The image formats the program reads, as its refusals list them.
inline constexpr const char* kReadFormats = "the formats read are JPEG, PNG, BMP, GIF, TGA, PSD, HDR, PIC and PNM";

// Reads an image file as 8-bit RGBA (images without alpha get 255). Errors
// name the file and the reason: "Media/x.bmp: cannot open: No such file or
// directory", "...: not a supported image (...; the formats read are ...)",
// "...: image too large: ...".
core::Result<ImageRgba8> LoadImageRgba8(const std::string& path);
// The same image with every channel as byte / 255 (0 to 1, no gamma change).
core::Result<ImageRgbaF> LoadImageRgbaF(const std::string& path);
// An image read already, the same way; fails past the memory budget, the
// message starting with `name`.
core::Result<ImageRgbaF> ToImageRgbaF(const ImageRgba8& bytes, const std::string& name);

// The image reduced to width x height (each at most the image's own, at
// least 1) by area averaging: every output pixel is the mean of the part of
// the image it covers, fractional pixels weighted by their share.
ImageRgba8 ShrinkImage(const ImageRgba8& image, int width, int height);

// Writes width * height * 4 floats as an uncompressed 32-bit float RGBA
// TIFF. Writes a temporary file beside `path` and renames it over `path`
// only once complete, so a failure leaves an existing file untouched.
core::Status SaveTiffRgbaF(const std::string& path, int width, int height, std::span<const float> pixels);
// Reads a TIFF of 32-bit float RGBA or RGB samples (as SaveTiffRgbaF writes).
core::Result<ImageRgbaF> LoadTiffRgbaF(const std::string& path);

// Writes width * height * channels bytes (channels 3 = RGB or 4 = RGBA) as a
// PNG, through a temporary file renamed over `path`.
core::Status SavePng(const std::string& path, int width, int height, int channels,
                     std::span<const std::uint8_t> pixels);

}  // namespace gfx
