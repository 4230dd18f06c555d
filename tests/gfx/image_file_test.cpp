/*
 * Runs the image loaders, savers and ShrinkImage against small inputs with known answers. Some
 * inputs are bytes assembled here by the helpers, others are stored pictures, including ones that
 * must be refused. Round trips compare sizes and pixels, while refusals compare the start of the
 * error text, which begins with the path. The write tests also look at the folder afterwards,
 * because a failed save has to leave the old file as it was and no temporary beside it. The
 * full-disk test runs its saves in forked children, so the limit it sets never reaches the other
 * tests.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/image_file.h"
#include "gfx/media_search.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;

// Appends the low `bytes` bytes of value, least significant first, so PutLe(f, 54, 4) adds 36 00
// 00 00 in hex. `bytes` must not exceed 4, since shifting a 32-bit value by 32 or more is
// undefined.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A 24-bit BMP written by hand. BMP stores rows bottom first, so a file
// whose top row is red checks the loader's row order independently.
std::string Bmp2x2RedTopBlueBottom() {
  const int rowBytes = 8;  // 2 pixels * 3 bytes, padded to 4
  std::string f = "BM";
  // The file size: 54 header bytes plus two rows of 8 make 70, the number the "bitmap cut short"
  // case expects in its message.
  PutLe(f, 54 + 2 * rowBytes, 4);
  PutLe(f, 0, 4);
  // The offset of the pixels, which follow a 14-byte file header and the 40-byte header that
  // starts with the next field.
  PutLe(f, 54, 4);
  PutLe(f, 40, 4);
  PutLe(f, 2, 4);  // width
  PutLe(f, 2, 4);  // height > 0: bottom-up
  PutLe(f, 1, 2);
  PutLe(f, 24, 2);
  PutLe(f, 0, 4);
  PutLe(f, 2 * rowBytes, 4);
  PutLe(f, 2835, 4);
  PutLe(f, 2835, 4);
  PutLe(f, 0, 4);
  PutLe(f, 0, 4);
  // The length 8 is needed because the literals hold zero bytes. Without it the string would end
  // at the first zero, leaving one byte of the blue row and none of the red. The last two bytes
  // are the row's padding.
  const std::string blueRow = std::string("\xff\x00\x00\xff\x00\x00\x00\x00", 8);  // B, G, R
  const std::string redRow = std::string("\x00\x00\xff\x00\x00\xff\x00\x00", 8);
  return f + blueRow + redRow;  // bottom row first
}

// A PNG signature and header chunk claiming the given size; stb_image reads
// the size from it without decoding anything.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  // PNG stores its integers most significant byte first, the reverse of PutLe, so the shift runs
  // from 24 down to 0.
  auto be = [](std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::string f("\x89PNG\r\n\x1a\n", 8);
  // The chunk length counts only the data: 4 bytes of width, 4 of height and the 5 that follow,
  // without the chunk name or the CRC.
  be(f, 13);
  f += "IHDR";
  be(f, width);
  be(f, height);
  f += std::string("\x08\x06\x00\x00\x00", 5);
  be(f, 0);  // CRC, not checked
  return f;
}

// Saves a 3 x 2 image with three channels, then with four, and reads both back as RGBA. The alpha
// that an RGB file lacks must come back as 255.
TEST(ImageFile, PngRoundTripsRgbAndRgba) {
  struct Case {
    const char* name;
    int channels;
  };
  const Case cases[] = {{"RGB", 3}, {"RGBA", 4}};
  TempDir dir;
  for (const Case& c : cases) {
    const int w = 3;
    const int h = 2;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * c.channels);
    // The byte values all differ within an image, so a swapped channel or pixel shows up. With
    // four channels the last one is 23 * 11 + 3 = 256, which wraps to 0.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 11 + 3);
    const std::string path = dir.File(std::string(c.name) + ".png");
    const core::Status saved = gfx::SavePng(path, w, h, c.channels, pixels);
    ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error();
    auto loaded = gfx::LoadImageRgba8(path);
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
    ASSERT_EQ(loaded->width, w);
    ASSERT_EQ(loaded->height, h);
    for (int p = 0; p < w * h; ++p) {
      for (int ch = 0; ch < 4; ++ch) {
        // For RGB, pixel 1 channel 2 is compared with pixels[5], which is 58, and channel 3 with
        // the filled-in 255.
        const int expected = ch < c.channels ? pixels[p * c.channels + ch] : 255;
        ASSERT_EQ(loaded->pixels[p * 4 + ch], expected) << c.name << " pixel " << p << " channel " << ch;
      }
    }
    auto asFloat = gfx::LoadImageRgbaF(path);
    ASSERT_TRUE(asFloat.ok());
    // Index 4 is the red of the second pixel. The float loader must give the byte divided by 255
    // with no gamma curve applied: 36 / 255 for the RGB file and 47 / 255 for the RGBA one.
    EXPECT_FLOAT_EQ(asFloat->pixels[4], loaded->pixels[4] / 255.0f) << c.name;
    // Both cases save into the same folder, so one entry is expected after the first and two after
    // the second. The pointer difference gives the case's index only because c is a reference into
    // the array.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), static_cast<long>(&c - cases + 1))
        << "a temporary file was left behind";
  }
}

TEST(ImageFile, BmpLoadsTopRowFirst) {
  TempDir dir;
  const std::string path = dir.File("two.bmp");
  testing_support::WriteFile(path, Bmp2x2RedTopBlueBottom());
  auto image = gfx::LoadImageRgbaF(path);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->width, 2);
  ASSERT_EQ(image->height, 2);
  // The red row is expected first although the file stores it last. Exact comparison works because
  // the bytes 0 and 255 become exactly 0 and 1, and the alpha of 1 is supplied by the loader.
  const std::vector<float> expected = {1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1};
  EXPECT_EQ(image->pixels, expected);
}

// Checks only what holds for any opaque picture larger than 16 pixels a side, so the bundled image
// can be exchanged without new expected values.
TEST(ImageFile, LoadsTheBundledJpeg) {
  auto path = gfx::FindMediaFile("Media/myImage.jpg");
  ASSERT_TRUE(path.ok()) << path.error();
  auto image = gfx::LoadImageRgba8(path.value());
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_GT(image->width, 16);
  EXPECT_GT(image->height, 16);
  EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height * 4);
  EXPECT_EQ(image->pixels[3], 255);
}

// The guard before the JPEG decoder follows its DC predictions without
// refusing what it decodes: progressive scans, and restarts that start the
// prediction again (four blocks of +20000 stay far from the bound).
TEST(ImageFile, LoadsJpegEncodingsTheDcGuardFollows) {
  struct Case {
    const char* name;
    std::string file;
    int width, height;
  };
  // The 32 x 8 image is one row of four 8 x 8 blocks. If a restart did not reset the prediction,
  // four steps of +20000 would add up to 80000, past the 32767 named in the error for
  // jpeg_dc_overflow.jpg.
  const Case cases[] = {
      {"progressive", "jpeg_progressive.jpg", 48, 32},
      {"a restart after every block", "jpeg_dc_restarts.jpg", 32, 8},
  };
  for (const Case& c : cases) {
    auto image = gfx::LoadImageRgba8(testing_support::TestData(c.file));
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, c.height) << c.name;
  }
}

// Area averaging: every output pixel the mean of what it covers, a source
// pixel split between two outputs by its share.
TEST(ImageFile, ShrinkAveragesTheAreaEachPixelCovers) {
  // One row of red values 0, 30, 60, 90, 120, 150 (green 255, blue and alpha constant).
  gfx::ImageRgba8 row{6, 1, {}};
  for (int x = 0; x < 6; ++x) row.pixels.insert(row.pixels.end(), {static_cast<uint8_t>(30 * x), 255, 7, 255});
  struct Case {
    const char* name;
    int width;
    std::vector<int> reds;
  };
  // At four outputs each one covers 1.5 source pixels: the first is (0 + 30 / 2) / 1.5 = 10 and
  // the second (30 / 2 + 60) / 1.5 = 50. At one output the whole row averages to 450 / 6 = 75.
  const Case cases[] = {
      {"same size", 6, {0, 30, 60, 90, 120, 150}},
      {"halved", 3, {15, 75, 135}},
      {"to four: a pixel and a half each", 4, {10, 50, 100, 140}},
      {"to one", 1, {75}},
  };
  for (const Case& c : cases) {
    const gfx::ImageRgba8 out = gfx::ShrinkImage(row, c.width, 1);
    ASSERT_EQ(out.width, c.width) << c.name;
    ASSERT_EQ(out.height, 1) << c.name;
    for (int x = 0; x < c.width; ++x) {
      EXPECT_EQ(out.pixels[static_cast<size_t>(4 * x)], c.reds[static_cast<size_t>(x)]) << c.name << " x " << x;
      // Green and blue are constant along the row, so they come through unchanged only if the
      // weights of each output pixel add up to one.
      EXPECT_EQ(out.pixels[static_cast<size_t>(4 * x + 1)], 255) << c.name;
      EXPECT_EQ(out.pixels[static_cast<size_t>(4 * x + 2)], 7) << c.name;
    }
  }
  // Rows average as columns do.
  const gfx::ImageRgba8 column{1, 2, {0, 0, 0, 255, 200, 100, 50, 255}};
  // The two pixels count equally, so red is (0 + 200) / 2 = 100 and alpha stays at 255.
  EXPECT_EQ(gfx::ShrinkImage(column, 1, 1).pixels, (std::vector<uint8_t>{100, 50, 25, 255}));
}

TEST(ImageFile, ReportsUnreadableFilesByNameAndReason) {
  TempDir dir;
  testing_support::WriteFile(dir.File("garbage.png"), "this is not an image at all");
  // The sizes sit on different sides of two limits. 20000 and 16385 exceed the 16384 allowed a
  // side, the second by just one, and are reported as plain sizes. 1 << 25 is 33554432, beyond
  // what the decoder accepts, and is reported as what the header asks for.
  testing_support::WriteFile(dir.File("wide.png"), PngHeaderOnly(20000, 1));
  testing_support::WriteFile(dir.File("tall.png"), PngHeaderOnly(1, 16385));
  testing_support::WriteFile(dir.File("huge.png"), PngHeaderOnly(1 << 25, 1));
  const std::string bmp = Bmp2x2RedTopBlueBottom();
  // Dropping 4 bytes leaves 66 and cuts into the last stored row. The headers stay whole and still
  // announce 70, so the loader has to compare them with the real length.
  testing_support::WriteFile(dir.File("cut.bmp"), bmp.substr(0, bmp.size() - 4));
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"missing", dir.File("x.bmp"), dir.File("x.bmp") + ": cannot open: No such file or directory"},
      {"garbage", dir.File("garbage.png"),
       dir.File("garbage.png") + ": not a supported image (unknown image type; the formats read are JPEG, PNG, BMP"},
      {"past the decoder's own limit", dir.File("huge.png"),
       dir.File("huge.png") + ": image too large: its header asks for 33554432 x 1 (at most 16384 a side)"},
      {"too wide", dir.File("wide.png"), dir.File("wide.png") + ": image too large: 20000 x 1"},
      {"too tall", dir.File("tall.png"), dir.File("tall.png") + ": image too large: 1 x 16385"},
      {"bitmap cut short", dir.File("cut.bmp"), dir.File("cut.bmp") + ": truncated: the bitmap needs 70 bytes"},
      // Found by fuzzing: a Huffman table with more than 256 codes, which the
      // decoder would write past its table for.
      {"hostile JPEG", testing_support::TestData("jpeg_huffman_overflow.jpg"),
       testing_support::TestData("jpeg_huffman_overflow.jpg") + ": not a supported image"},
      {"hostile JPEG, table beyond the file's end", testing_support::TestData("jpeg_huffman_truncated.jpg"),
       testing_support::TestData("jpeg_huffman_truncated.jpg") + ": not a supported image"},
      {"PNG whose first IDAT is empty (found by fuzzing)", testing_support::TestData("png_first_idat_empty.png"),
       testing_support::TestData("png_first_idat_empty.png") +
           ": not a supported image (its first IDAT chunk is empty)"},
      {"hostile JPEG behind fill bytes", testing_support::TestData("jpeg_huffman_fill_start.jpg"),
       testing_support::TestData("jpeg_huffman_fill_start.jpg") + ": not a supported image"},
      // Found by fuzzing: DC predictions that overflow the decoder's int.
      {"JPEG whose DC prediction runs out of range", testing_support::TestData("jpeg_dc_overflow.jpg"),
       testing_support::TestData("jpeg_dc_overflow.jpg") +
           ": not a supported image (a DC coefficient of 65534, past +-32767)"},
      {"progressive JPEG scan with a table never defined (found by fuzzing)",
       testing_support::TestData("jpeg_undefined_table.jpg"),
       testing_support::TestData("jpeg_undefined_table.jpg") +
           ": not a supported image (a scan uses a Huffman table the file does not define)"},
  };
  for (const Case& c : cases) {
    auto image = gfx::LoadImageRgba8(c.path);
    ASSERT_FALSE(image.ok()) << c.name;
    // Only the beginning has to match. An expected text may therefore stop midway, as the garbage
    // case does inside the list of formats, and the rest of the message can change freely.
    EXPECT_TRUE(image.error().starts_with(c.expected)) << c.name << ": " << image.error();
  }
}

TEST(ImageFile, FloatTiffRoundTripsUnclampedValues) {
  TempDir dir;
  const std::string path = dir.File("response.tiff");
  // -1, 1e6 and 1e-7 would not survive clamping to 0..1 or storage as 8-bit or 16-bit integers,
  // and the exact comparison below allows no rounding either.
  const std::vector<float> pixels = {-1,    0.5f,  1e6f, 0.25f, 1, 2, 3, 4, 5, 6, 7, 8,
                                     -0.0f, 1e-7f, 9,    10,    0, 0, 0, 0, 1, 1, 1, 1};  // 3 x 2
  const core::Status saved = gfx::SaveTiffRgbaF(path, 3, 2, pixels);
  ASSERT_TRUE(saved.ok()) << saved.error();
  auto loaded = gfx::LoadTiffRgbaF(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->width, 3);
  EXPECT_EQ(loaded->height, 2);
  EXPECT_EQ(loaded->pixels, pixels);
}

TEST(ImageFile, FailedWritesReportAndKeepTheOldFile) {
  TempDir dir;
  const std::string existing = dir.File("keep.png");
  testing_support::WriteFile(existing, "old contents");
  const std::vector<float> fourFloats(4, 0.5f);
  const std::vector<std::uint8_t> rgb(3, 7);
  struct Case {
    const char* name;
    core::Status status;
    std::string expected;
  };
  // The saves run here, while the array is being filled, and the loop only examines their results.
  // The last one names a 2 x 1 RGB image, which needs 6 bytes, but passes 3. It is the only one
  // aimed at keep.png, whose contents are checked at the end.
  const Case cases[] = {
      {"tiff into a missing folder", gfx::SaveTiffRgbaF(dir.File("no/such/out.tiff"), 1, 1, fourFloats),
       dir.File("no/such/out.tiff") + ": cannot create a temporary file beside it"},
      {"png into a missing folder", gfx::SavePng(dir.File("no/such/out.png"), 1, 1, 3, rgb),
       dir.File("no/such/out.png") + ": cannot create a temporary file beside it"},
      {"png with wrong pixel count", gfx::SavePng(existing, 2, 1, 3, rgb), existing + ": cannot write PNG"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.name;
    EXPECT_TRUE(c.status.error().starts_with(c.expected)) << c.name << ": " << c.status.error();
  }
  EXPECT_EQ(testing_support::ReadFile(existing), "old contents");
}

// A disk that fills up in the middle of the image: the writer must report
// it (stb's file writer and a bare TIFF close would not) and leave the old
// file as it was, with no temporary beside it. The file-size limit stands
// in for the full disk, in a child process so the limit stays there.
TEST(ImageFile, FullDiskFailsTheWriteAndKeepsTheOldFile) {
  // constexpr lets the lambdas below use the value without capturing it. A lambda with a capture
  // would not convert to the plain function pointer in Case.
  constexpr int kSide = 64;
  std::vector<std::uint8_t> bytes(kSide * kSide * 3);
  std::vector<float> floats(kSide * kSide * 4);
  std::uint32_t seed = 12345;
  // Noise keeps the PNG from compressing below the 4096-byte limit: the raw pixels take 64 * 64 *
  // 3 = 12288 bytes. The fixed seed repeats the same bytes on every run, and the top byte is used
  // because the low bits of such a generator repeat after short cycles.
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  // There are 16384 floats but only 12288 bytes, so the index wraps round.
  for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = bytes[i % bytes.size()] / 255.0f;
  struct Case {
    const char* name;
    const char* file;
    bool (*save)(const std::string&, const std::vector<std::uint8_t>&, const std::vector<float>&);
  };
  const Case cases[] = {
      {"png", "keep.png",
       [](const std::string& path, const std::vector<std::uint8_t>& b, const std::vector<float>&) {
         return gfx::SavePng(path, kSide, kSide, 3, b).ok();
       }},
      {"tiff", "keep.tiff",
       [](const std::string& path, const std::vector<std::uint8_t>&, const std::vector<float>& f) {
         return gfx::SaveTiffRgbaF(path, kSide, kSide, f).ok();
       }},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the expected count of one entry true for both.
    TempDir dir;
    const std::string path = dir.File(c.file);
    testing_support::WriteFile(path, "old contents");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // By default SIGXFSZ kills a process that writes past its file-size limit. When it is
      // ignored the write returns an error instead, which is what the saver has to notice. The
      // child leaves through _exit, so it neither runs the parent's exit handlers nor flushes
      // copied output buffers, and it never goes on into the rest of the test.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::_exit(c.save(path, bytes, floats) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit, so a child killed by a signal stops
    // the test here. Code 3 means the save reported failure, and 0 that it claimed success.
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 3) << c.name << ": the write was reported as done";
    EXPECT_TRUE(testing_support::ReadFile(path) == "old contents") << c.name << ": the old file was changed";
    // The one entry allowed is the old file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.name << ": temporary left";
  }
}

}  // namespace
