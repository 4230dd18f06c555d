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
constexpr int kPieceCapacity = 254;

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
  Parser(FILE* file, int64_t size) : in_(file, size) {}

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
  bool ReadFloat(Attributes& attributes, std::string_view name, double scale, float& out) {
    double value = 0.0;
    if (!Read(attributes, name, value)) return false;
    out = static_cast<float>(value * scale);
    if (!std::isfinite(out)) return Fail("attribute \"" + std::string(name) + "\" is out of range");
    return true;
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
  bool ReadColors(std::vector<ColorPoint>& side, std::string_view prefix, const char* what);
  bool ReadNoiseColors(std::vector<ColorPoint>& side, std::string_view prefix, const char* what);
  bool ReadNoiseAttributes(std::vector<ColorPoint>& side, std::string_view prefix, const char* what);

  LineReader in_;
  Fault fault_;
  CurveFile file_;
};

bool Parser::ReadColors(std::vector<ColorPoint>& side, std::string_view prefix, const char* what) {
  for (ColorPoint& p : side) {
    if (!WaitFor(prefix, what)) return false;
    Attributes a(in_.line());
    constexpr double k = 0.00390625;
    if (!ReadFloat(a, "G", k, p.color[1]) || !ReadFloat(a, "R", k, p.color[2]) ||
        !ReadInt(a, "globalID", p.globalID) || !ReadFloat(a, "B", k, p.color[0])) {
      return false;
    }
    p.colorID = file_.counters.colorCount++;
    in_.Next();
  }
  return true;
}

bool Parser::ReadNoiseColors(std::vector<ColorPoint>& side, std::string_view prefix,
                             const char* what) {
  for (ColorPoint& p : side) {
    if (!WaitFor(prefix, what)) return false;
    Attributes a(in_.line());
    constexpr double k = 0.00390625;
    double ignored = 0.0;
    NoiseColor& n = p.noiseColor;
    if (!ReadFloat(a, "G", k, n.g) || !ReadFloat(a, "R", k, n.b) || !Read(a, "globalID", ignored) ||
        !ReadFloat(a, "B", k, n.r) || !ReadFloat(a, "A", k, n.a)) {
      return false;
    }
    in_.Next();
  }
  return true;
}

bool Parser::ReadNoiseAttributes(std::vector<ColorPoint>& side, std::string_view prefix,
                                 const char* what) {
  for (ColorPoint& p : side) {
    if (!WaitFor(prefix, what)) return false;
    Attributes a(in_.line());
    constexpr double k = 0.00390625;
    double ignored = 0.0;
    NoiseAttribute& n = p.noiseAttribute;
    if (!ReadFloat(a, "S", k, n.S) || !ReadFloat(a, "D", k, n.D) || !Read(a, "globalID", ignored) ||
        !ReadFloat(a, "V", k, n.V) || !ReadFloat(a, "A", k, n.A)) {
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
  int32_t points = 0, left = 0, right = 0, blurPoints = 0, ignored = 0;
  if (!ReadCount(a, "nb_control_points", points) || !ReadCount(a, "nb_left_colors", left) ||
      !ReadCount(a, "nb_right_colors", right) || !ReadCount(a, "nb_blur_points", blurPoints) ||
      !ReadCount(a, "nb_left_noise_colors", ignored) ||
      !ReadCount(a, "nb_right_noise_colors", ignored) ||
      !ReadCount(a, "nb_left_noise_attributes", ignored) ||
      !ReadCount(a, "nb_right_noise_attributes", ignored)) {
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
      int64_t{right} *
          int64_t{kRightColor.size() + kRightNoiseColor.size() + kRightNoiseAttribute.size()} +
      int64_t{blurPoints} * int64_t{kBlurPoint.size()};
  if (needed > in_.remaining()) {
    return Fail("the counts of curve " + std::to_string(index + 1) +
                " describe more elements than the rest of the file can hold");
  }
  file_.counters.segmentCount += (points - 1) / 3;
  curve.control_points.resize(static_cast<size_t>(points));
  curve.left_colors.resize(static_cast<size_t>(left));
  curve.right_colors.resize(static_cast<size_t>(right));

  const std::string cpWhat = "control point" + where;
  for (ControlPoint& p : curve.control_points) {
    if (!WaitFor(kControlPoint, cpWhat.c_str())) return false;
    Attributes cp(in_.line());
    // The attribute x carries the row and y the column; converted once the
    // whole file is read.
    if (!ReadFloat(cp, "x", 1.0, p.y) || !ReadFloat(cp, "y", 1.0, p.x)) return false;
    in_.Next();
  }

  if (!ReadColors(curve.left_colors, kLeftColor, ("left colour" + where).c_str()) ||
      !ReadColors(curve.right_colors, kRightColor, ("right colour" + where).c_str())) {
    return false;
  }

  const std::string blurWhat = "blur point" + where;
  for (int32_t i = 0; i < blurPoints; ++i) {
    if (!WaitFor(kBlurPoint, blurWhat.c_str())) return false;
    Attributes b(in_.line());
    float value = 0.0f;
    int32_t globalID = 0;
    if (!ReadFloat(b, "value", 0.00390625, value) || !ReadInt(b, "globalID", globalID)) return false;
    in_.Next();
    for (auto* side : {&curve.left_colors, &curve.right_colors}) {
      for (ColorPoint& p : *side) {
        if (p.globalID == globalID) p.blur = value;
      }
    }
  }

  return ReadNoiseColors(curve.left_colors, kLeftNoiseColor, ("left noise colour" + where).c_str()) &&
         ReadNoiseColors(curve.right_colors, kRightNoiseColor,
                         ("right noise colour" + where).c_str()) &&
         ReadNoiseAttributes(curve.left_colors, kLeftNoiseAttribute,
                             ("left noise attribute" + where).c_str()) &&
         ReadNoiseAttributes(curve.right_colors, kRightNoiseAttribute,
                             ("right noise attribute" + where).c_str());
}

core::Result<CurveFile> Parser::Run() {
  auto failed = [this]() -> core::Result<CurveFile> { return core::Error{}; };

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
  if (!ReadFloat(header, "image_width", 1.0, file_.curveSpaceWidth) ||
      !ReadFloat(header, "image_height", 1.0, file_.curveSpaceHeight) ||
      !ReadCount(header, "nb_curves", curveCount)) {
    return failed();
  }
  core::Diag("(INFO) : %d curves found in file.\n", curveCount);
  if (curveCount > 0 && (file_.curveSpaceWidth <= 0.0f || file_.curveSpaceHeight <= 0.0f)) {
    Fail("image_width and image_height must be positive");
    return failed();
  }
  if (int64_t{curveCount} * int64_t{kCurve.size()} > in_.remaining()) {
    Fail("nb_curves is " + std::to_string(curveCount) +
         ", more curves than the rest of the file can hold");
    return failed();
  }

  file_.counters.curveCount = curveCount;
  file_.set.curves.resize(static_cast<size_t>(curveCount));
  for (int32_t c = 0; c < curveCount; ++c) {
    if (!ReadCurve(file_.set.curves[static_cast<size_t>(c)], c)) return failed();
  }
  core::Diag("(INFO) : %d colors defined in file.\n", file_.counters.colorCount);

  const float width = file_.curveSpaceWidth;
  const float height = file_.curveSpaceHeight;
  for (Curve& curve : file_.set.curves) {
    for (ControlPoint& p : curve.control_points) {
      // p holds (column, row) here.
      p = {ColumnToNormalised(p.x, width), RowToNormalised(p.y, height)};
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
  Parser parser(file, size);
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
