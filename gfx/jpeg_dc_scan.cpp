// HACK: the packaged stb_image adds each block's DC difference to a running
// int prediction and multiplies it by the quantizer without a range check, a
// signed overflow on hostile data. This walk reads the markers, tables and
// scans as that decoder does: scans carrying DC coefficients are decoded bit
// for bit as it would (including how it reads past markers and restarts),
// so the prediction it would reach is known. Progressive AC scans are not
// decoded; the walk goes on at the first marker after them, which is where
// the decoder goes on too unless it has stopped on an error.
#include "gfx/jpeg_dc_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace gfx {
namespace {

// Decode looks up codes of up to 9 bits in one step, from the top 9 bits of the bit buffer. Longer
// codes take the slower search through maxcode.
constexpr int kFastBits = 9;
constexpr const char* kUndefinedTable = "a scan uses a Huffman table the file does not define";
constexpr int kNoMarker = 0xFF;

constexpr std::uint32_t kMask[17] = {0,   1,    3,    7,    15,   31,    63,    127,  255,
                                     511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
// kBias[n] is 1 - 2^n, added to an n-bit magnitude whose leading bit is 0 to make it negative: the
// bits 010 are 2, and 2 - 7 gives -5.
constexpr int kBias[16] = {0, -1, -3, -7, -15, -31, -63, -127, -255, -511, -1023, -2047, -4095, -8191, -16383, -32767};

// One Huffman table in the decoder's own lookup form.
struct Huffman {
  bool defined = false;
  // Indexed by the next 9 bits; holds the position of the code in values and size, or 255 when
  // Decode has to search by length.
  std::array<std::uint8_t, 1 << kFastBits> fast{};
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> values{};
  // One entry more than the 256 possible codes, for the zero that ends the list.
  std::array<std::uint8_t, 257> size{};
  // For each length, the first code past those of that length, shifted up to 16 bits so that one
  // 16-bit window compares against every length.
  std::array<std::uint32_t, 18> maxcode{};
  std::array<int, 17> delta{};
  // Magnitude * 256 + zero run * 16 + bits used by code and magnitude together; 0 means there is
  // no combined entry.
  std::array<std::int16_t, 1 << kFastBits> fastAc{};
};

// The decoder's table construction; false where it refuses the table.
bool BuildHuffman(Huffman& h, const int* count) {
  // Expands the 16 counts into one length per code. The counts must add up to at most 256, which
  // the caller checks, or this would write past size.
  int k = 0;
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < count[i]; ++j) h.size[static_cast<std::size_t>(k++)] = static_cast<std::uint8_t>(i + 1);
  }
  h.size[static_cast<std::size_t>(k)] = 0;
  std::uint32_t code = 0;
  k = 0;
  int j = 1;
  for (; j <= 16; ++j) {
    // Added to a code of length j, delta gives its position in values. With two codes of length 2
    // (00, 01) the next length starts at code 4 and position 2, so delta[3] is -2 and code 100
    // maps to 2.
    h.delta[static_cast<std::size_t>(j)] = k - static_cast<int>(code);
    if (h.size[static_cast<std::size_t>(k)] == j) {
      while (h.size[static_cast<std::size_t>(k)] == j)
        h.code[static_cast<std::size_t>(k++)] = static_cast<std::uint16_t>(code++);
      // More codes than j bits can express: three codes of length 1 would be 0, 1 and 2, and 2
      // does not fit in one bit.
      if (code - 1 >= (1u << j)) return false;
    }
    h.maxcode[static_cast<std::size_t>(j)] = code << (16 - j);
    code <<= 1;
  }
  // j is 17 here. No 16-bit window reaches this value, so the search in Decode ends at 17 at the
  // latest.
  h.maxcode[static_cast<std::size_t>(j)] = 0xffffffffu;
  h.fast.fill(255);
  for (int i = 0; i < k; ++i) {
    const int s = h.size[static_cast<std::size_t>(i)];
    if (s <= kFastBits) {
      // A short code owns every 9-bit index that begins with it: 01 fills entries 128 to 255.
      const int c = h.code[static_cast<std::size_t>(i)] << (kFastBits - s);
      for (int m = 0; m < 1 << (kFastBits - s); ++m)
        h.fast[static_cast<std::size_t>(c + m)] = static_cast<std::uint8_t>(i);
    }
  }
  h.defined = true;
  return true;
}

// The decoder's combined table for short AC codes with their magnitude bits.
void BuildFastAc(Huffman& h) {
  // Needs fast, size and values filled in already, so it runs after the table's symbols have been
  // read.
  for (int i = 0; i < 1 << kFastBits; ++i) {
    const std::uint8_t fast = h.fast[static_cast<std::size_t>(i)];
    h.fastAc[static_cast<std::size_t>(i)] = 0;
    if (fast == 255) continue;
    const int rs = h.values[fast];
    const int run = (rs >> 4) & 15;
    const int magbits = rs & 15;
    const int len = h.size[fast];
    if (magbits && len + magbits <= kFastBits) {
      // Drops the code's bits and keeps the magnitude bits after it. For index 010100000 with a
      // 2-bit code and 3 magnitude bits, k is 2, which the next step turns into -5.
      int k = ((i << len) & ((1 << kFastBits) - 1)) >> (kFastBits - magbits);
      const int m = 1 << (magbits - 1);
      if (k < m) k += static_cast<int>((~0u << magbits) + 1);
      // k * 256 has to fit 16 bits. Other values get no entry and go through Decode and
      // ExtendReceive.
      if (k >= -128 && k <= 127)
        h.fastAc[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(k * 256 + run * 16 + len + magbits);
    }
  }
}

// Masking both shift counts keeps them below 32, also for n = 0, where a shift by 32 would be
// undefined.
std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << (n & 31)) | (x >> (-n & 31)); }

bool IsRestart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

struct Component {
  int id = 0, h = 1, v = 1, tq = 0, x = 0, y = 0, hd = 0, ha = 0;
  // 64 bits wide, so the sum itself cannot overflow before AddDc compares it with the limit.
  std::int64_t dcPrediction = 0;
};

// What a step of the walk found.
enum class Step {
  kGoOn,     // as the decoder goes on
  kStopped,  // the decoder stops here (an error of its own, or the end)
  kRefused,  // a coefficient or table the decoder must not see
};

// Run reads segments up to the frame header, then alternates between scan headers, scans and
// further segments. The byte position and the pending marker are shared by the segment readers and
// the bit reader: Grow may run into a marker while filling the bit buffer and leaves it in marker_
// for CountDown or GetMarker.
class Walk {
 public:
  explicit Walk(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  // Returns a reason only for kRefused. Where the decoder would stop by itself the result is
  // empty, and reporting the error is left to the decoder.
  std::optional<std::string> Run() {
    if (GetMarker() != 0xD8) return std::nullopt;
    int m = GetMarker();
    while (m != 0xC0 && m != 0xC1 && m != 0xC2) {
      if (!ProcessMarker(m)) return std::nullopt;
      m = GetMarker();
      // Stray bytes between segments are skipped one at a time. Get8 yields zeros at the end of
      // the data, so without the AtEnd test this loop would never finish.
      while (m == kNoMarker) {
        if (AtEnd()) return std::nullopt;
        m = GetMarker();
      }
    }
    progressive_ = m == 0xC2;
    if (!FrameHeader()) return std::nullopt;
    m = GetMarker();
    while (m != 0xD9) {
      if (m == 0xDA) {
        if (!ScanHeader()) return std::nullopt;
        // Scan buffers bytes ahead and may leave the scan early, so the position after it does not
        // say where the next marker is. The search starts again from here.
        const std::size_t start = position_;
        const Step step = Scan();
        if (step == Step::kRefused) return problem_;
        if (step == Step::kStopped) return std::nullopt;
        if (!NextMarkerAfter(start)) return std::nullopt;
      } else if (m == 0xDC) {
        // The line count is read and dropped; the height from the frame header stays in force.
        if (Get16() != 4) return std::nullopt;
        Get16();
      } else if (!ProcessMarker(m)) {
        return std::nullopt;
      }
      m = GetMarker();
    }
    return std::nullopt;
  }

 private:
  // Past the end this gives zeros without advancing, so a truncated scan is walked on with zero
  // bits.
  int Get8() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }
  int Get16() {
    // Read in a statement of its own because the operands of + have no fixed evaluation order.
    const int high = Get8();
    return (high << 8) + Get8();
  }
  bool AtEnd() const { return position_ >= bytes_.size(); }

  // A marker met by Grow has already been taken from the bytes, so it is handed out first.
  // Otherwise a byte other than 0xFF is consumed and reported as kNoMarker.
  int GetMarker() {
    if (marker_ != kNoMarker) {
      const int x = marker_;
      marker_ = kNoMarker;
      return x;
    }
    int x = Get8();
    if (x != 0xFF) return kNoMarker;
    while (x == 0xFF) x = Get8();
    return x;
  }

  // The first marker from `start` on that ends entropy-coded data (no
  // stuffed byte, no restart), read as the decoder's next marker.
  bool NextMarkerAfter(std::size_t start) {
    for (std::size_t i = start; i < bytes_.size(); ++i) {
      if (bytes_[i] != 0xFF) continue;
      std::size_t j = i + 1;
      while (j < bytes_.size() && bytes_[j] == 0xFF) ++j;
      if (j >= bytes_.size()) return false;
      if (bytes_[j] == 0 || IsRestart(bytes_[j])) {
        i = j;
        continue;
      }
      // Left pending, so Run's next GetMarker returns it. The position has to move along with it,
      // to the marker's segment.
      marker_ = bytes_[j];
      position_ = j + 1;
      return true;
    }
    return false;
  }

  bool ProcessMarker(int m) {
    if (m == kNoMarker) return false;
    if (m == 0xDD) {
      if (Get16() != 4) return false;
      // Takes effect at the next Reset, which is at the start of a scan or at a restart; 0 means
      // no restarts.
      restartInterval_ = Get16();
      return true;
    }
    if (m == 0xDB) {
      // The length counts its own two bytes. Quantizer values are read only to keep the position
      // right.
      int length = Get16() - 2;
      while (length > 0) {
        const int q = Get8();
        const int precision = q >> 4;
        if ((precision != 0 && precision != 1) || (q & 15) > 3) return false;
        for (int i = 0; i < 64; ++i) {
          if (precision) {
            Get16();
          } else {
            Get8();
          }
        }
        // One byte of precision and index plus 64 entries of one or two bytes. A segment that ends
        // inside a table makes length negative and fails the test for 0 below.
        length -= precision ? 129 : 65;
      }
      return length == 0;
    }
    if (m == 0xC4) {
      int length = Get16() - 2;
      while (length > 0) {
        const int q = Get8();
        const int tc = q >> 4;
        const int th = q & 15;
        if (tc > 1 || th > 3) return false;
        int sizes[16];
        int n = 0;
        for (int& s : sizes) n += (s = Get8());
        length -= 17;
        // More than 256 codes is refused before this walk.
        if (n > 256) return false;
        Huffman& h = tc == 0 ? dc_[static_cast<std::size_t>(th)] : ac_[static_cast<std::size_t>(th)];
        if (!BuildHuffman(h, sizes)) return false;
        // The symbols follow the counts in the file and have to be in place before BuildFastAc
        // uses them.
        for (int i = 0; i < n; ++i) h.values[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Get8());
        if (tc != 0) BuildFastAc(h);
        length -= n;
      }
      return length == 0;
    }
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      const int length = Get16();
      if (length < 2) return false;
      // May move past the end of the data; Get8 and AtEnd both allow for that.
      position_ += static_cast<std::size_t>(length - 2);
      return true;
    }
    return false;
  }

  bool FrameHeader() {
    const int lf = Get16();
    if (lf < 11 || Get8() != 8) return false;
    const int height = Get16();
    const int width = Get16();
    if (height == 0 || width == 0) return false;
    componentCount_ = Get8();
    if (componentCount_ != 1 && componentCount_ != 3 && componentCount_ != 4) return false;
    if (lf != 8 + 3 * componentCount_) return false;
    int hMax = 1;
    int vMax = 1;
    for (int i = 0; i < componentCount_; ++i) {
      Component& c = components_[static_cast<std::size_t>(i)];
      c.id = Get8();
      const int q = Get8();
      c.h = q >> 4;
      c.v = q & 15;
      c.tq = Get8();
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return false;
      hMax = std::max(hMax, c.h);
      vMax = std::max(vMax, c.v);
    }
    for (int i = 0; i < componentCount_; ++i) {
      Component& c = components_[static_cast<std::size_t>(i)];
      if (hMax % c.h != 0 || vMax % c.v != 0) return false;
      // Size in samples, rounded up: a width of 17 at half the largest horizontal sampling gives
      // 9.
      c.x = (width * c.h + hMax - 1) / hMax;
      c.y = (height * c.v + vMax - 1) / vMax;
    }
    // MCUs rounded up to cover the edges: a width of 17 with hMax 2 needs (17 + 15) / 16 = 2.
    mcuX_ = (width + hMax * 8 - 1) / (hMax * 8);
    mcuY_ = (height + vMax * 8 - 1) / (vMax * 8);
    return true;
  }

  bool ScanHeader() {
    const int ls = Get16();
    scanCount_ = Get8();
    if (scanCount_ < 1 || scanCount_ > 4 || scanCount_ > componentCount_ || ls != 6 + 2 * scanCount_) return false;
    for (int i = 0; i < scanCount_; ++i) {
      const int id = Get8();
      const int q = Get8();
      int which = 0;
      while (which < componentCount_ && components_[static_cast<std::size_t>(which)].id != id) ++which;
      if (which == componentCount_) return false;
      Component& c = components_[static_cast<std::size_t>(which)];
      c.hd = q >> 4;
      c.ha = q & 15;
      if (c.hd > 3 || c.ha > 3) return false;
      // Scan components are matched by id and may come in another order than in the frame, so
      // their frame indices are kept.
      order_[static_cast<std::size_t>(i)] = which;
    }
    specStart_ = Get8();
    specEnd_ = Get8();
    const int aa = Get8();
    succHigh_ = aa >> 4;
    const int succLow = aa & 15;
    if (progressive_) {
      return specStart_ <= 63 && specEnd_ <= 63 && specStart_ <= specEnd_ && succHigh_ <= 13 && succLow <= 13;
    }
    if (specStart_ != 0 || succHigh_ != 0 || succLow != 0) return false;
    specEnd_ = 63;
    return true;
  }

  // Runs before each scan and at each restart marker. Predictions start again from 0, and the
  // pending restart marker is cleared so that Grow can read on.
  void Reset() {
    codeBits_ = 0;
    codeBuffer_ = 0;
    noMore_ = false;
    for (Component& c : components_) c.dcPrediction = 0;
    marker_ = kNoMarker;
    todo_ = restartInterval_ ? restartInterval_ : 0x7fffffff;
  }

  // Fills the buffer from the top down until it holds more than 24 bits. FF 00 gives the data byte
  // FF; another marker ends the input, and from the next call on zeros are supplied instead.
  void Grow() {
    do {
      const std::uint32_t b = noMore_ ? 0 : static_cast<std::uint32_t>(Get8());
      if (b == 0xFF) {
        int c = Get8();
        while (c == 0xFF) c = Get8();
        if (c != 0) {
          marker_ = c;
          noMore_ = true;
          return;
        }
      }
      // codeBits_ can drop below zero when more bits are taken than were left before a marker; the
      // mask keeps the shift within 0 to 31.
      codeBuffer_ |= b << ((24 - codeBits_) & 31);
      codeBits_ += 8;
    } while (codeBits_ <= 24);
  }

  int Decode(const Huffman& h) {
    if (codeBits_ < 16) Grow();
    const std::uint32_t c = (codeBuffer_ >> (32 - kFastBits)) & ((1u << kFastBits) - 1);
    const int fast = h.fast[c];
    if (fast < 255) {
      const int s = h.size[static_cast<std::size_t>(fast)];
      // The match relied on bits beyond those really read.
      if (s > codeBits_) return -1;
      codeBuffer_ <<= s;
      codeBits_ -= s;
      return h.values[static_cast<std::size_t>(fast)];
    }
    // fast has ruled out codes of up to 9 bits, so the search starts at 10 and takes the first
    // length whose limit lies above the window.
    const std::uint32_t temp = codeBuffer_ >> 16;
    int k = kFastBits + 1;
    while (temp >= h.maxcode[static_cast<std::size_t>(k)]) ++k;
    if (k == 17) {
      codeBits_ -= 16;
      return -1;
    }
    if (k > codeBits_) return -1;
    const int symbol = static_cast<int>((codeBuffer_ >> (32 - k)) & kMask[k]) + h.delta[static_cast<std::size_t>(k)];
    if (symbol < 0 || symbol >= 256) {
      // The decoder would read outside its table.
      problem_ = "a Huffman code outside its table";
      return -1;
    }
    codeBits_ -= k;
    codeBuffer_ <<= k;
    return h.values[static_cast<std::size_t>(symbol)];
  }

  int ExtendReceive(int n) {
    if (codeBits_ < n) Grow();
    // A leading 1 means the value is positive as it stands. For 0, sign - 1 is all ones and lets
    // the bias through: with n = 3, 101 gives 5 and 010 gives -5.
    const int sign = static_cast<int>(codeBuffer_ >> 31);
    std::uint32_t k = RotateLeft(codeBuffer_, n);
    codeBuffer_ = k & ~kMask[n];
    k &= kMask[n];
    codeBits_ -= n;
    return static_cast<int>(k) + (kBias[n] & (sign - 1));
  }

  // The DC difference of one block added to its component's prediction.
  Step AddDc(int component, const Huffman& table) {
    if (!table.defined) {
      problem_ = kUndefinedTable;
      return Step::kRefused;
    }
    const int t = Decode(table);
    // Decode returns -1 both for an ordinary decoding error and for a code outside its table; only
    // the latter sets problem_.
    if (!problem_.empty()) return Step::kRefused;
    // The bit count indexes kBias, which ends at 15.
    if (t < 0 || t > 15) return Step::kStopped;
    Component& c = components_[static_cast<std::size_t>(component)];
    c.dcPrediction += t ? ExtendReceive(t) : 0;
    if (std::llabs(c.dcPrediction) > kMaxJpegDcMagnitude) {
      problem_ =
          "a DC coefficient of " + std::to_string(c.dcPrediction) + ", past +-" + std::to_string(kMaxJpegDcMagnitude);
      return Step::kRefused;
    }
    return Step::kGoOn;
  }

  // One block of a sequential scan: its DC, then its AC codes for their bits.
  Step Block(int component) {
    const Component& c = components_[static_cast<std::size_t>(component)];
    if (codeBits_ < 16) Grow();
    if (const Step dc = AddDc(component, dc_[static_cast<std::size_t>(c.hd)]); dc != Step::kGoOn) return dc;
    const Huffman& ac = ac_[static_cast<std::size_t>(c.ha)];
    if (!ac.defined) {
      problem_ = kUndefinedTable;
      return Step::kRefused;
    }
    int k = 1;
    do {
      if (codeBits_ < 16) Grow();
      const std::uint32_t index = (codeBuffer_ >> (32 - kFastBits)) & ((1u << kFastBits) - 1);
      const int r = ac.fastAc[index];
      if (r) {
        // Skips the run of zeros and, with the increment below, the coefficient itself: from k = 1
        // a run of 2 leads to 4. The low four bits are all the bits to drop.
        k += (r >> 4) & 15;
        const int s = r & 15;
        codeBuffer_ <<= s;
        codeBits_ -= s;
        ++k;
      } else {
        const int rs = Decode(ac);
        if (!problem_.empty()) return Step::kRefused;
        if (rs < 0) return Step::kStopped;
        const int s = rs & 15;
        if (s == 0) {
          // A symbol without magnitude bits ends the block, except 0xF0, which stands for 16
          // zeros.
          if (rs != 0xF0) break;
          k += 16;
        } else {
          k += (rs >> 4) + 1;
          // The value does not matter for DC, but its bits must be consumed to stay in step.
          ExtendReceive(s);
        }
      }
    } while (k < 64);
    return Step::kGoOn;
  }

  // One block of a progressive DC scan.
  Step ProgressiveDcBlock(int component) {
    if (specEnd_ != 0) return Step::kStopped;
    if (codeBits_ < 16) Grow();
    // Only the first DC pass carries differences. A refinement pass has a single bit per block and
    // leaves the prediction alone.
    if (succHigh_ == 0) {
      return AddDc(component, dc_[static_cast<std::size_t>(components_[static_cast<std::size_t>(component)].hd)]);
    }
    if (codeBits_ < 1) Grow();
    codeBuffer_ <<= 1;
    --codeBits_;
    return Step::kGoOn;
  }

  Step OneBlock(int component) { return progressive_ ? ProgressiveDcBlock(component) : Block(component); }

  // The restart countdown after each MCU; kStopped ends the scan.
  Step CountDown() {
    if (--todo_ > 0) return Step::kGoOn;
    // Filling the buffer makes Grow run into the restart marker that should follow here.
    if (codeBits_ < 24) Grow();
    // No restart follows, so the scan is over. Scan turns this into kGoOn, as only the scan ends
    // and not the walk.
    if (!IsRestart(marker_)) return Step::kStopped;
    Reset();
    return Step::kGoOn;
  }

  // A scan as the decoder walks its blocks; kGoOn when the walk may go on
  // to the next marker.
  Step Scan() {
    Reset();
    // Progressive AC scans carry no DC coefficient, but the decoder reads a
    // table the file never defined from memory it never set.
    if (progressive_ && scanCount_ == 1 && specStart_ != 0) {
      if (ac_[static_cast<std::size_t>(components_[static_cast<std::size_t>(order_[0])].ha)].defined) {
        return Step::kGoOn;
      }
      problem_ = kUndefinedTable;
      return Step::kRefused;
    }
    if (scanCount_ == 1) {
      const int n = order_[0];
      const Component& c = components_[static_cast<std::size_t>(n)];
      // A scan of one component covers just that component's own blocks, without padding to whole
      // MCUs: 9 samples make 2 blocks. The restart countdown then counts single blocks.
      const int w = (c.x + 7) >> 3;
      const int h = (c.y + 7) >> 3;
      for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
          if (const Step step = OneBlock(n); step != Step::kGoOn) return step;
          if (CountDown() != Step::kGoOn) return Step::kGoOn;
        }
      }
      return Step::kGoOn;
    }
    for (int j = 0; j < mcuY_; ++j) {
      for (int i = 0; i < mcuX_; ++i) {
        for (int k = 0; k < scanCount_; ++k) {
          const int n = order_[static_cast<std::size_t>(k)];
          const Component& c = components_[static_cast<std::size_t>(n)];
          // Each MCU holds h * v blocks of a component, so one at 2 x 2 with two at 1 x 1 gives 6
          // blocks before each countdown.
          for (int b = 0; b < c.v * c.h; ++b) {
            if (const Step step = OneBlock(n); step != Step::kGoOn) return step;
          }
        }
        if (CountDown() != Step::kGoOn) return Step::kGoOn;
      }
    }
    return Step::kGoOn;
  }

  std::span<const unsigned char> bytes_;
  std::size_t position_ = 0;
  int marker_ = kNoMarker;
  // Tables last across scans until a later segment redefines them.
  std::array<Huffman, 4> dc_{}, ac_{};
  std::array<Component, 4> components_{};
  std::array<int, 4> order_{};
  int componentCount_ = 0, scanCount_ = 0, mcuX_ = 0, mcuY_ = 0;
  int specStart_ = 0, specEnd_ = 0, succHigh_ = 0;
  bool progressive_ = false;
  int restartInterval_ = 0;
  int todo_ = 0;
  // Unread bits sit at the top; codeBits_ tells how many of them count.
  std::uint32_t codeBuffer_ = 0;
  int codeBits_ = 0;
  bool noMore_ = false;
  std::string problem_;
};

}  // namespace

// Empty also for data that is not a JPEG, so callers can pass any file. The walk only views the
// bytes, which have to stay alive during the call.
std::optional<std::string> JpegDcProblem(std::span<const unsigned char> bytes) {
  // Four tables of each kind are a few kilobytes: kept off the stack.
  auto walk = std::make_unique<Walk>(bytes);
  return walk->Run();
}

}  // namespace gfx
