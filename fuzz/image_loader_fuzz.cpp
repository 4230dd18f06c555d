// Fuzz target: the image loader (stb through the device layer) on arbitrary
// file contents. Every input either loads to an image within the size limits
// whose pixel count matches its size, or is refused with a message naming
// the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "gfx/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The loader reads files; a file of this process in memory-backed /dev/shm
  // keeps the round trip cheap.
  static const std::string path = "/dev/shm/tessaline-fuzz-image-" + std::to_string(::getpid());
  FILE* file = std::fopen(path.c_str(), "wb");
  fuzz_support::Require(file != nullptr, "cannot write " + path);
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  const core::Result<gfx::ImageRgba8> image = gfx::LoadImageRgba8(path);
  if (image.ok()) {
    fuzz_support::Require(image->width >= 1 && image->height >= 1 && image->width <= gfx::kMaxImageSide &&
                              image->height <= gfx::kMaxImageSide,
                          "image size outside the limits");
    fuzz_support::Require(image->pixels.size() == static_cast<size_t>(image->width) * image->height * 4,
                          "pixel count does not match the size");
  } else {
    fuzz_support::Require(image.error().starts_with(path), "refusal without the file's name: " + image.error());
  }
  return 0;
}
