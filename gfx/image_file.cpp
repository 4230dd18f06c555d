// Image files through stb_image (decoding), stb_image_write (PNG) and
// libtiff (float TIFF). The stb implementations are compiled here, static to
// this file.
#include "gfx/image_file.h"

#include "core/replacement_file.h"
#include "core/memory_budget.h"
#include "gfx/jpeg_dc_scan.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace gfx {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// libtiff reports through a global handler; the last message is kept here
// (one thread uses this layer) instead of being printed.
std::string& TiffMessage() {
  static std::string message;
  return message;
}

void TiffHandler(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  TiffMessage() = (module ? std::string(module) + ": " : std::string()) + text;
}

void InstallTiffHandlers() {
  TIFFSetErrorHandler(TiffHandler);
  TIFFSetWarningHandler(nullptr);
  TiffMessage().clear();
}

// Files larger than this are not read as images (the largest image accepted
// is 2^28 pixels; compressed files are smaller than its raw bytes).
constexpr std::size_t kMaxImageFileBytes = std::size_t{1} << 30;

// HACK: the packaged stb_image builds a JPEG Huffman table without checking
// that its 16 code counts add up to at most 256, and a hostile file makes it
// write past the table's arrays. Every DHT segment is checked here first;
// anything this scan cannot follow is left to the decoder to refuse.
bool JpegHuffmanTablesFit(const std::vector<unsigned char>& b) {
  const std::size_t n = b.size();
  // The decoder takes a start marker after any run of 0xFF fill bytes.
  std::size_t i = 0;
  if (n < 4 || b[0] != 0xFF) return true;  // not a JPEG
  while (i < n && b[i] == 0xFF) ++i;
  if (i >= n || b[i] != 0xD8) return true;
  ++i;
  while (i + 4 <= n) {
    if (b[i] != 0xFF) {
      ++i;  // entropy-coded data between markers
      continue;
    }
    const unsigned char marker = b[i + 1];
    if (marker == 0xFF) {
      ++i;  // fill byte
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;  // stuffed byte, TEM, restart: no length follows
      continue;
    }
    if (marker == 0xD9) break;  // end of image
    const std::size_t length = static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3];
    if (length < 2) return false;  // no JPEG has such a segment
    if (marker == 0xC4) {
      // The decoder reads a table's counts even when the segment claims
      // more bytes than the file has, so the tables present are checked.
      std::size_t p = i + 4;
      const std::size_t end = std::min(i + 2 + length, n);
      while (p < end) {
        if (p + 17 > n) return false;
        std::size_t codes = 0;
        for (std::size_t k = 1; k <= 16; ++k) codes += b[p + k];
        if (codes > 256) return false;
        p += 17 + codes;
      }
    }
    if (i + 2 + length > n) return true;
    i += 2 + length;
  }
  return true;
}

std::uint32_t LittleEndian(const std::vector<unsigned char>& b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int k = bytes - 1; k >= 0; --k) value = value << 8 | b[at + static_cast<std::size_t>(k)];
  return value;
}

// The bytes an uncompressed BMP's header promises, or 0 when the file is no
// such BMP. The decoder reads missing pixel rows as black without a word,
// so a cut-off bitmap would pass for a whole one.
std::int64_t BmpBytesNeeded(const std::vector<unsigned char>& b) {
  if (b.size() < 34 || b[0] != 'B' || b[1] != 'M' || LittleEndian(b, 14, 4) < 40) return 0;
  const std::int64_t width = static_cast<std::int32_t>(LittleEndian(b, 18, 4));
  const std::int64_t height = static_cast<std::int32_t>(LittleEndian(b, 22, 4));
  const std::int64_t bits = LittleEndian(b, 28, 2);
  const std::uint32_t compression = LittleEndian(b, 30, 4);
  if (compression != 0 && compression != 3) return 0;  // run-length coded: the decoder checks its runs
  const std::int64_t rowBytes = (std::min<std::int64_t>(std::abs(width), kMaxImageSide) * bits + 31) / 32 * 4;
  return LittleEndian(b, 10, 4) + rowBytes * std::min<std::int64_t>(std::abs(height), kMaxImageSide);
}

// The size a PNG's header gives, big-endian in its first chunk; nothing for
// another file. The decoder refuses sizes past its own limit with a reason
// that the other formats' tries overwrite, so this one is read here.
std::optional<std::pair<std::int64_t, std::int64_t>> PngHeaderSize(const std::vector<unsigned char>& b) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() < 24 || !std::equal(kSignature, kSignature + 8, b.begin()) || b[12] != 'I' || b[13] != 'H') {
    return std::nullopt;
  }
  auto big = [&b](std::size_t at) {
    return (std::int64_t{b[at]} << 24) | (std::int64_t{b[at + 1]} << 16) | (std::int64_t{b[at + 2]} << 8) | b[at + 3];
  };
  return std::pair{big(16), big(20)};
}

// HACK: the packaged stb_image copies a PNG's first IDAT chunk into a buffer
// it has not made yet when that chunk is empty (a memcpy from a null
// pointer, undefined even for no bytes). Such a file is refused before the
// decoder sees it; an empty first IDAT carries no picture anyway.
bool PngFirstDataChunkIsEmpty(const std::vector<unsigned char>& b) {
  if (!PngHeaderSize(b)) return false;
  std::size_t at = 8;
  while (at + 8 <= b.size()) {
    const std::uint32_t length =
        (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
    if (b[at + 4] == 'I' && b[at + 5] == 'D' && b[at + 6] == 'A' && b[at + 7] == 'T') return length == 0;
    if (length > b.size()) return false;  // the decoder refuses the file itself
    at += 12 + std::size_t{length};
  }
  return false;
}

}  // namespace

core::Result<ImageRgba8> LoadImageRgba8(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return core::Error{path + ": cannot open: " + std::strerror(errno)};
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
    if (bytes.size() + got > kMaxImageFileBytes) return core::Error{path + ": file too large for an image"};
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  if (std::ferror(file.get())) return core::Error{path + ": cannot read: " + std::strerror(errno)};
  if (!JpegHuffmanTablesFit(bytes)) {
    return core::Error{path + ": not a supported image (a JPEG Huffman table holds more than 256 codes)"};
  }
  if (PngFirstDataChunkIsEmpty(bytes)) {
    return core::Error{path + ": not a supported image (its first IDAT chunk is empty)"};
  }
  if (const std::int64_t needed = BmpBytesNeeded(bytes); needed > static_cast<std::int64_t>(bytes.size())) {
    return core::Error{path + ": truncated: the bitmap needs " + std::to_string(needed) + " bytes, the file has " +
                       std::to_string(bytes.size())};
  }
  const int size = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels)) {
    const auto png = PngHeaderSize(bytes);
    if (png && (png->first > kMaxImageSide || png->second > kMaxImageSide)) {
      return core::Error{path + ": image too large: its header asks for " + std::to_string(png->first) + " x " +
                         std::to_string(png->second) + " (at most " + std::to_string(kMaxImageSide) + " a side)"};
    }
    return core::Error{path + ": not a supported image (" + stbi_failure_reason() + "; " + kReadFormats + ")"};
  }
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
      static_cast<std::int64_t>(width) * height > kMaxImagePixels) {
    return core::Error{path + ": image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                       " (at most " + std::to_string(kMaxImageSide) + " a side and 2^28 pixels)"};
  }
  // The decoder's buffer and this image's copy of it.
  if (const core::Status fits =
          core::CheckMemory("decoding a " + std::to_string(width) + " x " + std::to_string(height) + " image",
                            std::uint64_t{8} * static_cast<std::uint64_t>(width) * height);
      !fits) {
    return core::Error{path + ": " + fits.error()};
  }
  if (const std::optional<std::string> problem = JpegDcProblem(bytes)) {
    return core::Error{path + ": not a supported image (" + *problem + ")"};
  }
  stbi_uc* data = stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, 4);
  if (!data) return core::Error{path + ": cannot decode: " + stbi_failure_reason()};
  ImageRgba8 image;
  image.width = width;
  image.height = height;
  image.pixels.assign(data, data + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(data);
  return image;
}

core::Result<ImageRgbaF> LoadImageRgbaF(const std::string& path) {
  core::Result<ImageRgba8> bytes = LoadImageRgba8(path);
  if (!bytes) return core::Error{bytes.error()};
  return ToImageRgbaF(bytes.value(), path);
}

core::Result<ImageRgbaF> ToImageRgbaF(const ImageRgba8& bytes, const std::string& name) {
  if (const core::Status fits = core::CheckMemory(
          "a float copy of a " + std::to_string(bytes.width) + " x " + std::to_string(bytes.height) + " image",
          bytes.pixels.size() * sizeof(float));
      !fits) {
    return core::Error{name + ": " + fits.error()};
  }
  ImageRgbaF image;
  image.width = bytes.width;
  image.height = bytes.height;
  image.pixels.resize(bytes.pixels.size());
  for (std::size_t i = 0; i < bytes.pixels.size(); ++i) image.pixels[i] = bytes.pixels[i] / 255.0f;
  return image;
}

namespace {

// Weights of the source columns (or rows) each of `out` cells covers when
// `in` cells are squeezed into them: for cell i, entries (first source, weights).
struct Coverage {
  std::vector<int> first;
  std::vector<std::vector<float>> weights;
};

Coverage CoverageOf(int in, int out) {
  Coverage c;
  const double step = static_cast<double>(in) / out;
  for (int i = 0; i < out; ++i) {
    const double from = i * step;
    const double to = std::min<double>(in, (i + 1) * step);
    const int first = static_cast<int>(std::floor(from));
    std::vector<float> w;
    for (int s = first; s < to; ++s) {
      const double covered = std::min<double>(s + 1, to) - std::max<double>(s, from);
      w.push_back(static_cast<float>(covered / step));
    }
    c.first.push_back(first);
    c.weights.push_back(std::move(w));
  }
  return c;
}

}  // namespace

ImageRgba8 ShrinkImage(const ImageRgba8& image, int width, int height) {
  width = std::clamp(width, 1, image.width);
  height = std::clamp(height, 1, image.height);
  const Coverage columns = CoverageOf(image.width, width);
  const Coverage rows = CoverageOf(image.height, height);
  // Rows first, into floats, then the columns of each output row.
  std::vector<float> band(static_cast<std::size_t>(image.width) * 4);
  ImageRgba8 out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    std::fill(band.begin(), band.end(), 0.0f);
    const std::vector<float>& wy = rows.weights[static_cast<std::size_t>(y)];
    for (std::size_t k = 0; k < wy.size(); ++k) {
      const std::uint8_t* src =
          &image.pixels[static_cast<std::size_t>(rows.first[static_cast<std::size_t>(y)] + static_cast<int>(k)) *
                        static_cast<std::size_t>(image.width) * 4];
      for (std::size_t i = 0; i < band.size(); ++i) band[i] += wy[k] * src[i];
    }
    for (int x = 0; x < width; ++x) {
      const std::vector<float>& wx = columns.weights[static_cast<std::size_t>(x)];
      float sum[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < wx.size(); ++k) {
        const float* src =
            &band[static_cast<std::size_t>(columns.first[static_cast<std::size_t>(x)] + static_cast<int>(k)) * 4];
        for (int ch = 0; ch < 4; ++ch) sum[ch] += wx[k] * src[ch];
      }
      std::uint8_t* dst = &out.pixels[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
      for (int ch = 0; ch < 4; ++ch) dst[ch] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[ch]), 0L, 255L));
    }
  }
  return out;
}

core::Status SaveTiffRgbaF(const std::string& path, int width, int height, std::span<const float> pixels) {
  if (width < 1 || height < 1 || pixels.size() != static_cast<std::size_t>(width) * height * 4) {
    return core::Error{path + ": cannot write TIFF: " + std::to_string(pixels.size()) + " floats for a " +
                       std::to_string(width) + " x " + std::to_string(height) + " RGBA image"};
  }
  InstallTiffHandlers();
  core::Result<core::ReplacementFile> file = core::ReplacementFile::Create(path);
  if (!file) return core::Error{path + ": " + file.error()};
  // libtiff writes through a descriptor of its own, which its close closes;
  // the replacement keeps the original to sync and rename.
  const int fd = ::dup(file->descriptor());
  TIFF* tiff = fd < 0 ? nullptr : TIFFFdOpen(fd, path.c_str(), "w");
  if (!tiff) {
    if (fd >= 0) ::close(fd);
    return core::Error{path + ": cannot create: " + (TiffMessage().empty() ? std::strerror(errno) : TiffMessage())};
  }
  const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  bool ok = true;
  std::vector<float> row(static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < height && ok; ++y) {
    std::copy_n(pixels.data() + static_cast<std::size_t>(y) * row.size(), row.size(), row.begin());
    ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
  }
  // The last strip and the directory are written by the flush; a close
  // alone would hide their failure.
  ok = ok && TIFFFlush(tiff) == 1;
  TIFFClose(tiff);
  if (!ok) {
    return core::Error{path + ": cannot write: " + (TiffMessage().empty() ? "write failed" : TiffMessage())};
  }
  const core::Status committed = file->Commit();
  if (!committed) return core::Error{path + ": " + committed.error()};
  return core::Done{};
}

core::Result<ImageRgbaF> LoadTiffRgbaF(const std::string& path) {
  InstallTiffHandlers();
  if (std::unique_ptr<std::FILE, FileCloser> probe(std::fopen(path.c_str(), "rb")); !probe) {
    return core::Error{path + ": cannot open: " + std::strerror(errno)};
  }
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return core::Error{path + ": not a TIFF file (" + TiffMessage() + ")"};
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 0;
  uint16_t bits = 0;
  uint16_t format = SAMPLEFORMAT_UINT;
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  auto fail = [&](const std::string& why) {
    TIFFClose(tiff);
    return core::Error{path + ": " + why};
  };
  if (bits != 32 || format != SAMPLEFORMAT_IEEEFP || planar != PLANARCONFIG_CONTIG || (samples != 3 && samples != 4)) {
    return fail("expected 32-bit float RGB or RGBA samples");
  }
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
      static_cast<std::int64_t>(width) * height > kMaxImagePixels) {
    return fail("image too large or empty: " + std::to_string(width) + " x " + std::to_string(height));
  }
  if (TIFFScanlineSize(tiff) != static_cast<tmsize_t>(width) * samples * 4) return fail("unexpected scanline size");
  ImageRgbaF image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::vector<float> row(static_cast<std::size_t>(width) * samples);
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) return fail("cannot read row " + std::to_string(y));
    for (uint32_t x = 0; x < width; ++x) {
      float* out = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      for (uint16_t c = 0; c < 4; ++c) out[c] = c < samples ? row[x * samples + c] : 1.0f;
    }
  }
  TIFFClose(tiff);
  return image;
}

core::Status SavePng(const std::string& path, int width, int height, int channels,
                     std::span<const std::uint8_t> pixels) {
  if (width < 1 || height < 1 || (channels != 3 && channels != 4) ||
      pixels.size() != static_cast<std::size_t>(width) * height * channels) {
    return core::Error{path + ": cannot write PNG: " + std::to_string(pixels.size()) + " bytes for a " +
                       std::to_string(width) + " x " + std::to_string(height) + " image of " +
                       std::to_string(channels) + " channels"};
  }
  // Encoded in memory: stb's own file writer does not check its writes, so
  // a full disk would pass for success.
  std::string bytes;
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (!stbi_write_png_to_func(append, &bytes, width, height, channels, pixels.data(), width * channels)) {
    return core::Error{path + ": cannot write: PNG encoding failed"};
  }
  const core::Status written = core::ReplaceFileContents(path, bytes);
  if (!written) return core::Error{path + ": " + written.error()};
  return core::Done{};
}

}  // namespace gfx
