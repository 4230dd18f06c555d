// Reader of the CurveSetXML format.
//
// Lines are read in pieces of at most 254 bytes (a longer line arrives in
// several pieces, each tested on its own), recognised by a byte-exact prefix
// test, and taken apart into tokens at spaces, double quotes and tabs. An
// attribute is found by walking forward from the current token to one that
// begins "name=" and converting the token after it with strtod. Before each
// element the reader skips lines until one carries the element's prefix, which
// is what lets comments, blank lines and the _set lines stand anywhere.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "core/diag.h"
#include "model/curve_set_xml.h"

namespace model {
namespace {

// A line piece holds at most this many bytes, as the 255-byte buffer of a C
// line reader would.
constexpr int kPieceCapacity = kCurveSetXMLPieceBytes;

// The largest curve space accepted, in pixels a side: more than any texture a
// GL 4.5 device holds, so no image this system loads is larger, and small
// enough that whole-pixel conversions of sizes and coordinates stay in int32.
constexpr double kMaxCurveSpaceSize = 65536.0;
// A control point may lie outside the curve space (a stroke can leave the
// image), but not beyond 2^24 pixels from its origin: float32 has no
// fraction of a pixel left there, and normalised coordinates, their squared
// differences and their pixel indices then stay finite and within int32.
constexpr double kMaxPixelCoordinate = 16777216.0;
// The writer stores every attribute value as an int32 (value * 256), so a
// value beyond that range never comes from a file this system wrote.
constexpr double kMaxStoredValue = 2147483648.0;

constexpr std::string_view kDoctype = "<!DOCTYPE CurveSetXML";
constexpr std::string_view kCurve = " <curve nb_control_points";
constexpr std::string_view kControlPoint = "   <control_point ";
constexpr std::string_view kLeftColor = "   <left_color ";
constexpr std::string_view kRightColor = "   <right_color ";
constexpr std::string_view kBlurPoint = "   <best_scale";
constexpr std::string_view kLeftNoiseColor = "   <left_noise_color ";
constexpr std::string_view kRightNoiseColor = "   <right_noise_color ";
constexpr std::string_view kLeftNoiseAttribute = "   <left_noise_attribute ";
constexpr std::string_view kRightNoiseAttribute = "   <right_noise_attribute ";

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

class LineReader {
 public:
  LineReader(FILE* file, int64_t size) : file_(file), remaining_(size) {}

  // Reads the next piece; false at the end of the file, where the current
  // line becomes empty.
  bool Next() {
    lineNumber_ += pendingNewline_ ? 1 : 0;
    pendingNewline_ = false;
    length_ = 0;
    if (file_ == nullptr) return false;
    int c = 0;
    while (length_ < kPieceCapacity && (c = getc_unlocked(file_)) != EOF) {
      buffer_[length_++] = static_cast<char>(c);
      if (c == '\n') {
        pendingNewline_ = true;
        break;
      }
    }
    remaining_ -= length_;
    // Text after a NUL byte is invisible to the string functions of a C
    // reader, and so it is here.
    const void* nul = std::memchr(buffer_, '\0', static_cast<size_t>(length_));
    visible_ = nul ? static_cast<int>(static_cast<const char*>(nul) - buffer_) : length_;
    return length_ > 0;
  }

  std::string_view line() const { return {buffer_, static_cast<size_t>(visible_)}; }
  bool StartsWith(std::string_view prefix) const { return line().starts_with(prefix); }
  int lineNumber() const { return lineNumber_; }
  // Bytes of the file not read yet.
  int64_t remaining() const { return remaining_ > 0 ? remaining_ : 0; }

 private:
  FILE* file_;
  int64_t remaining_;
  char buffer_[kPieceCapacity];
  int length_ = 0;
  int visible_ = 0;
  int lineNumber_ = 1;
  bool pendingNewline_ = false;
};

// The fault found while reading, with the line it was found on.
struct Fault {
  int line = 0;
  std::string what;
};

class Attributes {
 public:
  explicit Attributes(std::string_view line) {
    tokens_.reserve(24);
    size_t start = std::string_view::npos;
    for (size_t i = 0; i <= line.size(); ++i) {
      const bool separator = i == line.size() || line[i] == ' ' || line[i] == '"' || line[i] == '\t';
      if (separator && start != std::string_view::npos) {
        tokens_.push_back(line.substr(start, i - start));
        start = std::string_view::npos;
      } else if (!separator && start == std::string_view::npos) {
        start = i;
      }
    }
  }

  // The next attribute `name` at or after the current token, as a finite
  // number; nullopt with `fault` set when there is none.
  std::optional<double> Number(std::string_view name, std::string& fault) {
    for (; next_ < tokens_.size(); ++next_) {
      const std::string_view token = tokens_[next_];
      if (token.size() > name.size() && token.starts_with(name) && token[name.size()] == '=') break;
    }
    if (next_ >= tokens_.size()) {
      fault = "expected attribute \"" + std::string(name) + "\"";
      return std::nullopt;
    }
    if (next_ + 1 >= tokens_.size()) {
      fault = "attribute \"" + std::string(name) + "\" has no value";
      return std::nullopt;
    }
    // strtod needs a terminated string; a piece is at most 254 bytes.
    char value[kPieceCapacity + 1];
    const std::string_view token = tokens_[next_ + 1];
    token.copy(value, token.size());
    value[token.size()] = '\0';
    next_ += 2;
    const double number = std::strtod(value, nullptr);
    if (!std::isfinite(number)) {
      fault = "attribute \"" + std::string(name) + "\" is not a finite number";
      return std::nullopt;
    }
    return number;
  }

 private:
  std::vector<std::string_view> tokens_;
  size_t next_ = 0;
};

class Parser {
 public:
  Parser(FILE* file, int64_t size, std::string_view name) : in_(file, size), name_(name) {}

  core::Result<CurveFile> Run();
  const Fault& fault() const { return fault_; }

 private:
  // Skips lines until the current one starts with `prefix`.
  bool WaitFor(std::string_view prefix, const char* what) {
    while (!in_.StartsWith(prefix)) {
      if (!in_.Next()) return Fail(std::string("the file ends before ") + what);
    }
    return true;
  }

  // A tolerated oddity: the file reads, but something in it is left out. Sent
  // once the whole file has read, so a rejected file gives only its error.
  void Note(int line, const std::string& what) {
    notes_.push_back("In \"" + std::string(name_) + "\": line " + std::to_string(line) + ": " + what);
  }

  bool Fail(std::string what) {
    fault_ = Fault{in_.lineNumber(), std::move(what)};
    return false;
  }

  // Reads attribute `name` of the current line into `out`, which must hold
  // the result after the given conversion.
  bool Read(Attributes& attributes, std::string_view name, double& out) {
    std::string fault;
    const std::optional<double> value = attributes.Number(name, fault);
    if (!value) return Fail(fault);
    out = *value;
    return true;
  }
  // Reads a number whose magnitude in the file is at most `limit`, stored as
  // value * scale.
  bool ReadFloat(Attributes& attributes, std::string_view name, double scale, double limit, float& out) {
    double value = 0.0;
    if (!Read(attributes, name, value)) return false;
    if (std::fabs(value) > limit) {
      return Fail("attribute \"" + std::string(name) + "\" is out of range");
    }
    out = static_cast<float>(value * scale);
    return true;
  }
  // An attribute value of a colour point or blur point: the file's integer / 256.
  bool ReadValue(Attributes& attributes, std::string_view name, float& out) {
    return ReadFloat(attributes, name, 0.00390625, kMaxStoredValue, out);
  }
  bool ReadCoordinate(Attributes& attributes, std::string_view name, float& out) {
    double value = 0.0;
    if (!Read(attributes, name, value)) return false;
    if (std::fabs(value) > kMaxPixelCoordinate) {
      return Fail("attribute \"" + std::string(name) + "\" is " + Shown(value) +
                  ", more than 16777216 pixels from the curve space's origin");
    }
    out = static_cast<float>(value);
    return true;
  }
  static std::string Shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }
  bool ReadInt(Attributes& attributes, std::string_view name, int32_t& out) {
    double value = 0.0;
    if (!Read(attributes, name, value)) return false;
    value = std::trunc(value);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
      return Fail("attribute \"" + std::string(name) + "\" is out of range");
    }
    out = static_cast<int32_t>(value);
    return true;
  }
  bool ReadCount(Attributes& attributes, std::string_view name, int32_t& out) {
    if (!ReadInt(attributes, name, out)) return false;
    if (out < 0) return Fail("attribute \"" + std::string(name) + "\" is negative");
    return true;
  }

  bool ReadCurve(Curve& curve, int32_t index);
  bool ReadColors(std::vector<ColorPoint>& side, int32_t segments, std::string_view prefix, const char* sideName,
                  int32_t curveIndex);
  bool ReadNoiseColors(std::vector<ColorPoint>& side, std::string_view prefix, const char* what);
  bool ReadNoiseAttributes(std::vector<ColorPoint>& side, std::string_view prefix, const char* what);

  LineReader in_;
  std::string_view name_;
  std::vector<std::string> notes_;
  Fault fault_;
  CurveFile file_;
};

// Reads one side's colour points and checks the places that the renderer and
// the estimation steps rely on: the first point stands for the first control
// point (globalID 0), the last for the last one (10 per segment), and no point
// lies before its predecessor. Equal neighbours are allowed. Together these
// also give every side a point beyond globalID 0.
bool Parser::ReadColors(std::vector<ColorPoint>& side, int32_t segments, std::string_view prefix, const char* sideName,
                        int32_t curveIndex) {
  const int64_t end = int64_t{kStepsPerSegment} * segments;
  for (size_t i = 0; i < side.size(); ++i) {
    ColorPoint& p = side[i];
    const std::string point =
        std::string(sideName) + " " + std::to_string(i + 1) + " of curve " + std::to_string(curveIndex + 1);
    if (!WaitFor(prefix, point.c_str())) return false;
    Attributes a(in_.line());
    if (!ReadValue(a, "G", p.color[1]) || !ReadValue(a, "R", p.color[2]) || !ReadInt(a, "globalID", p.globalID) ||
        !ReadValue(a, "B", p.color[0])) {
      return false;
    }
    const std::string has = point + " has globalID " + std::to_string(p.globalID);
    if (i == 0 && p.globalID != 0) {
      return Fail(has + ", expected 0: a side starts at the curve's first control point");
    }
    if (i > 0 && p.globalID < side[i - 1].globalID) {
      return Fail(has + " after " + std::to_string(side[i - 1].globalID) +
                  ": globalIDs must not decrease along a side");
    }
    if (i + 1 == side.size() && p.globalID != end) {
      return Fail(has + ", expected " + std::to_string(end) +
                  ": a side ends at the curve's last control point, 10 steps a segment");
    }
    p.colorID = file_.counters.colorCount++;
    in_.Next();
  }
  return true;
}

bool Parser::ReadNoiseColors(std::vector<ColorPoint>& side, std::string_view prefix, const char* what) {
  for (ColorPoint& p : side) {
    if (!WaitFor(prefix, what)) return false;
    Attributes a(in_.line());
    double ignored = 0.0;
    NoiseColor& n = p.noiseColor;
    if (!ReadValue(a, "G", n.g) || !ReadValue(a, "R", n.b) || !Read(a, "globalID", ignored) ||
        !ReadValue(a, "B", n.r) || !ReadValue(a, "A", n.a)) {
      return false;
    }
    in_.Next();
  }
  return true;
}

bool Parser::ReadNoiseAttributes(std::vector<ColorPoint>& side, std::string_view prefix, const char* what) {
  for (ColorPoint& p : side) {
    if (!WaitFor(prefix, what)) return false;
    Attributes a(in_.line());
    double ignored = 0.0;
    NoiseAttribute& n = p.noiseAttribute;
    if (!ReadValue(a, "S", n.S) || !ReadValue(a, "D", n.D) || !Read(a, "globalID", ignored) ||
        !ReadValue(a, "V", n.V) || !ReadValue(a, "A", n.A)) {
      return false;
    }
    in_.Next();
  }
  return true;
}

bool Parser::ReadCurve(Curve& curve, int32_t index) {
  if (!WaitFor(kCurve, "a curve line")) return false;
  const std::string where = " of curve " + std::to_string(index + 1);
  Attributes a(in_.line());
  const int curveLine = in_.lineNumber();
  int32_t points = 0, left = 0, right = 0, blurPoints = 0;
  int32_t noise[4] = {0, 0, 0, 0};
  if (!ReadCount(a, "nb_control_points", points) || !ReadCount(a, "nb_left_colors", left) ||
      !ReadCount(a, "nb_right_colors", right) || !ReadCount(a, "nb_blur_points", blurPoints) ||
      !ReadCount(a, "nb_left_noise_colors", noise[0]) || !ReadCount(a, "nb_right_noise_colors", noise[1]) ||
      !ReadCount(a, "nb_left_noise_attributes", noise[2]) || !ReadCount(a, "nb_right_noise_attributes", noise[3])) {
    return false;
  }
  if (points < 4 || (points - 1) % 3 != 0) {
    return Fail("nb_control_points is " + std::to_string(points) + ", expected 3k + 1 with k >= 1");
  }
  if (left < 2 || right < 2) {
    return Fail("a curve needs at least 2 colours a side, got " + std::to_string(left) + " left and " +
                std::to_string(right) + " right");
  }
  // Every element takes a line of its own that begins with its prefix, so the
  // counts cannot exceed what the rest of the file could hold. Checked before
  // anything is allocated.
  const int64_t needed =
      int64_t{points} * int64_t{kControlPoint.size()} +
      int64_t{left} * int64_t{kLeftColor.size() + kLeftNoiseColor.size() + kLeftNoiseAttribute.size()} +
      int64_t{right} * int64_t{kRightColor.size() + kRightNoiseColor.size() + kRightNoiseAttribute.size()} +
      int64_t{blurPoints} * int64_t{kBlurPoint.size()};
  if (needed > in_.remaining()) {
    return Fail("the counts of curve " + std::to_string(index + 1) +
                " describe more elements than the rest of the file can hold");
  }
  // The noise lines of a side are read one per colour point whatever the
  // noise counts say; the writer always repeats the colour counts there, so a
  // difference means a hand-edited file whose extra noise lines are dropped.
  if (noise[0] != left || noise[1] != right || noise[2] != left || noise[3] != right) {
    Note(curveLine, "the noise counts of curve " + std::to_string(index + 1) +
                        " differ from its colour counts; one noise colour and one noise "
                        "attribute are read per colour point");
  }
  const int32_t segments = (points - 1) / 3;
  file_.counters.segmentCount += segments;
  curve.control_points.resize(static_cast<size_t>(points));
  curve.left_colors.resize(static_cast<size_t>(left));
  curve.right_colors.resize(static_cast<size_t>(right));

  const std::string cpWhat = "control point" + where;
  for (ControlPoint& p : curve.control_points) {
    if (!WaitFor(kControlPoint, cpWhat.c_str())) return false;
    Attributes cp(in_.line());
    // The attribute x carries the row and y the column; converted once the
    // whole file is read.
    if (!ReadCoordinate(cp, "x", p.y) || !ReadCoordinate(cp, "y", p.x)) return false;
    in_.Next();
  }

  if (!ReadColors(curve.left_colors, segments, kLeftColor, "left colour", index) ||
      !ReadColors(curve.right_colors, segments, kRightColor, "right colour", index)) {
    return false;
  }

  const std::string blurWhat = "blur point" + where;
  int orphans = 0, firstOrphanLine = 0;
  for (int32_t i = 0; i < blurPoints; ++i) {
    if (!WaitFor(kBlurPoint, blurWhat.c_str())) return false;
    Attributes b(in_.line());
    float value = 0.0f;
    int32_t globalID = 0;
    if (!ReadValue(b, "value", value) || !ReadInt(b, "globalID", globalID)) return false;
    const int line = in_.lineNumber();
    in_.Next();
    bool named = false;
    // Each side is in increasing globalID order (checked as it was read), so
    // the points a blur point names are found by bisection.
    for (auto* side : {&curve.left_colors, &curve.right_colors}) {
      const auto byID = [](const ColorPoint& p, int32_t id) { return p.globalID < id; };
      for (auto p = std::lower_bound(side->begin(), side->end(), globalID, byID);
           p != side->end() && p->globalID == globalID; ++p) {
        p->blur = value;
        named = true;
      }
    }
    if (!named && orphans++ == 0) firstOrphanLine = line;
  }
  // The writer only stores blur points of colour points, so one that names
  // none has been edited by hand; it carries nothing the model can hold.
  if (orphans > 0) {
    Note(firstOrphanLine, std::to_string(orphans) + " blur point(s) of curve " + std::to_string(index + 1) +
                              " name no colour point's globalID and are ignored");
  }

  return ReadNoiseColors(curve.left_colors, kLeftNoiseColor, ("left noise colour" + where).c_str()) &&
         ReadNoiseColors(curve.right_colors, kRightNoiseColor, ("right noise colour" + where).c_str()) &&
         ReadNoiseAttributes(curve.left_colors, kLeftNoiseAttribute, ("left noise attribute" + where).c_str()) &&
         ReadNoiseAttributes(curve.right_colors, kRightNoiseAttribute, ("right noise attribute" + where).c_str());
}

core::Result<CurveFile> Parser::Run() {
  auto failed = []() -> core::Result<CurveFile> { return core::Error{}; };

  do {
    if (!in_.Next()) {
      Fail("no line starts with \"<!DOCTYPE CurveSetXML\"");
      return failed();
    }
  } while (!in_.StartsWith(kDoctype));
  core::Diag("\t(INFO) : This seems to be a diffusion curves file.\n");

  if (!in_.Next()) {
    Fail("the file ends before the curve_set line");
    return failed();
  }
  Attributes header(in_.line());
  int32_t curveCount = 0;
  double width = 0.0, height = 0.0;
  if (!Read(header, "image_width", width) || !Read(header, "image_height", height) ||
      !ReadCount(header, "nb_curves", curveCount)) {
    return failed();
  }
  core::Diag("(INFO) : %d curves found in file.\n", curveCount);
  // Curves need a curve space of at least one whole pixel a side: the
  // renderer keeps it in whole pixels and divides by it. An empty set may
  // carry 0, as for a picture never drawn on.
  const double least = curveCount > 0 ? 1.0 : 0.0;
  if (width < least || height < least || width > kMaxCurveSpaceSize || height > kMaxCurveSpaceSize) {
    Fail("image_width and image_height must be positive, at least " + Shown(least) + " and at most 65536, got " +
         Shown(width) + " x " + Shown(height));
    return failed();
  }
  file_.curveSpaceWidth = static_cast<float>(width);
  file_.curveSpaceHeight = static_cast<float>(height);
  if (int64_t{curveCount} * int64_t{kCurve.size()} > in_.remaining()) {
    Fail("nb_curves is " + std::to_string(curveCount) + ", more curves than the rest of the file can hold");
    return failed();
  }

  file_.counters.curveCount = curveCount;
  file_.set.curves.resize(static_cast<size_t>(curveCount));
  for (int32_t c = 0; c < curveCount; ++c) {
    if (!ReadCurve(file_.set.curves[static_cast<size_t>(c)], c)) return failed();
  }
  for (const std::string& note : notes_) core::Diag("(INFO) : %s.\n", note.c_str());
  core::Diag("(INFO) : %d colors defined in file.\n", file_.counters.colorCount);

  for (Curve& curve : file_.set.curves) {
    for (ControlPoint& p : curve.control_points) {
      // p holds (column, row) here.
      p = {ColumnToNormalised(p.x, file_.curveSpaceWidth), RowToNormalised(p.y, file_.curveSpaceHeight)};
    }
  }
  return std::move(file_);
}

core::Result<CurveFile> Reject(std::string_view name, const std::string& what) {
  std::string message = "Cannot read curves from \"" + std::string(name) + "\": " + what;
  core::Diag("(ERROR) : %s\n", message.c_str());
  return core::Error{std::move(message)};
}

core::Result<CurveFile> Parse(FILE* file, int64_t size, std::string_view name) {
  Parser parser(file, size, name);
  core::Result<CurveFile> result = parser.Run();
  if (result.ok()) return result;
  return Reject(name, "line " + std::to_string(parser.fault().line) + ": " + parser.fault().what);
}

}  // namespace

core::Result<CurveFile> ReadCurveSetXML(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return Reject(path, std::strerror(errno));
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) != 0) return Reject(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Reject(path, "not a regular file");
  return Parse(file.get(), static_cast<int64_t>(info.st_size), path);
}

core::Result<CurveFile> ParseCurveSetXML(std::string_view text, std::string_view name) {
  if (text.empty()) return Parse(nullptr, 0, name);
  FilePtr file(::fmemopen(const_cast<char*>(text.data()), text.size(), "rb"));
  if (!file) return Reject(name, std::strerror(errno));
  return Parse(file.get(), static_cast<int64_t>(text.size()), name);
}

}  // namespace model
