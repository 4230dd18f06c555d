// Writes the three picker bitmaps of the attribute drag into a folder
// (default Media/): ColorPicker3.bmp, the colour field; NoisePicker.bmp, the
// orientation dial; NoisePicker2.bmp, the level scale. All 256 x 256, 24-bit.
//   tessaline_make_pickers [FOLDER]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 256;
constexpr double kPi = 3.14159265358979;

struct Rgb {
  double r, g, b;
};

// Hue (0..1), saturation and value to RGB.
Rgb Hsv(double h, double s, double v) {
  const double c = v * s, x = c * (1 - std::fabs(std::fmod(h * 6, 2) - 1)), m = v - c;
  Rgb out{0, 0, 0};
  switch (static_cast<int>(h * 6) % 6) {
    case 0: out = {c, x, 0}; break;
    case 1: out = {x, c, 0}; break;
    case 2: out = {0, c, x}; break;
    case 3: out = {0, x, c}; break;
    case 4: out = {x, 0, c}; break;
    default: out = {c, 0, x}; break;
  }
  return {out.r + m, out.g + m, out.b + m};
}

// Hue across; white at the top, the full colour in the middle row, black at
// the bottom.
Rgb ColorField(int x, int y) {
  const double h = x / 256.0;
  return y < 128 ? Hsv(h, y / 127.0, 1.0) : Hsv(h, 1.0, 1.0 - (y - 128) / 127.0);
}

// A dial: rays from the centre, so each direction from the centre (up is
// 0, right a quarter turn) shows stripes of that orientation, with a tick
// every 30 degrees at the rim.
Rgb OrientationDial(int x, int y) {
  const double dx = x + 0.5 - 128, dy = y + 0.5 - 128;
  const double r = std::hypot(dx, dy);
  if (r > 124) return {0.15, 0.15, 0.15};
  const double theta = std::atan2(dx, -dy);
  const double wave = 0.5 + 0.35 * std::cos(36 * theta) * std::min(1.0, r / 24.0);
  const bool tick = r > 110 && std::fabs(std::remainder(theta, kPi / 6)) < 0.02;
  const double v = tick ? 1.0 : wave;
  return {v, v, v};
}

// Dark at the bottom, bright at the top, with a tick every tenth.
Rgb LevelScale(int x, int y) {
  const double level = 1.0 - y / 255.0;
  const bool tick = y % 26 == 0 && x < 40;
  const double v = tick ? 1.0 - level : level;
  return {v, v, v};
}

bool WriteBmp(const std::string& path, Rgb (*pixel)(int, int)) {
  const int rowBytes = kSide * 3;  // a multiple of 4 at this width
  const uint32_t dataBytes = static_cast<uint32_t>(rowBytes * kSide);
  std::vector<uint8_t> file(54 + dataBytes, 0);
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, 54 + dataBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, kSide);
  put32(22, kSide);  // positive height: rows stored bottom first
  file[26] = 1;
  file[28] = 24;
  put32(34, dataBytes);
  for (int y = 0; y < kSide; ++y) {
    uint8_t* row = &file[static_cast<size_t>(54 + (kSide - 1 - y) * rowBytes)];
    for (int x = 0; x < kSide; ++x) {
      const Rgb c = pixel(x, y);
      auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
      row[3 * x] = byte(c.b);
      row[3 * x + 1] = byte(c.g);
      row[3 * x + 2] = byte(c.r);
    }
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "Media";
  const struct {
    const char* name;
    Rgb (*pixel)(int, int);
  } pickers[] = {
      {"ColorPicker3.bmp", ColorField}, {"NoisePicker.bmp", OrientationDial}, {"NoisePicker2.bmp", LevelScale}};
  for (const auto& p : pickers) {
    const std::string path = folder + "/" + p.name;
    if (!WriteBmp(path, p.pixel)) {
      std::fprintf(stderr, "make_pickers: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
