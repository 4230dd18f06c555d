// Writer of the CurveSetXML format.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "core/diag.h"
#include "core/replacement_file.h"
#include "model/curve_set_xml.h"

namespace model {
namespace {

int32_t Truncated(float value) {
  if (std::isnan(value)) return 0;
  // 2^31 is exactly representable; anything at or beyond it saturates.
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The assert stops a debug build on a bad count. With NDEBUG the count is clamped instead, so -1
// writes no curves and 5 for a set of 3 writes 3. The size check, the formatter and the footprint
// share this function so that they cover the same curves.
size_t CurvesToWrite(const CurveSet& set, int32_t curveCount) {
  assert(curveCount >= 0 && static_cast<size_t>(curveCount) <= set.curves.size());
  return std::min(set.curves.size(), static_cast<size_t>(std::max(curveCount, 0)));
}

// printf-style formatting appended to `out`.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a possible second pass needs its own copy, taken
  // beforehand. Both ways out of the function must va_end that copy.
  va_copy(again, args);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // The returned length leaves out the terminator, so 255 characters still fit the buffer while
  // 256 need the second pass.
  if (static_cast<size_t>(length) < sizeof line) {
    out.append(line, static_cast<size_t>(length));
  } else {
    const size_t at = out.size();
    // The extra byte holds the terminator that vsnprintf writes. The resize after it cuts that
    // byte off again, otherwise the next append would land behind a stray null character.
    out.resize(at + static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data() + at, static_cast<size_t>(length) + 1, format, again);
    out.resize(at + static_cast<size_t>(length));
  }
  va_end(again);
}

// The color array is indexed 0 for B, 1 for G and 2 for R, while the line lists G first. The
// globalID goes out unscaled because it is an identifier.
void WriteColors(std::string& out, const char* element, const std::vector<ColorPoint>& side) {
  for (const ColorPoint& p : side) {
    Append(out, "   <%s G=\"%d\" R=\"%d\" globalID=\"%d\" B=\"%d\" />\n", element, ScaledValue(p.color[1]),
           ScaledValue(p.color[2]), p.globalID, ScaledValue(p.color[0]));
  }
}

// Walks the same points as WriteColors, so a side has exactly as many noise colours as colours.
// CurveTagLine depends on this when it reuses one count for both.
void WriteNoiseColors(std::string& out, const char* element, const std::vector<ColorPoint>& side) {
  for (const ColorPoint& p : side) {
    const NoiseColor& n = p.noiseColor;
    Append(out, "   <%s G=\"%d\" R=\"%d\" globalID=\"%d\" B=\"%d\" A=\"%d\" />\n", element, ScaledValue(n.g),
           ScaledValue(n.b), p.globalID, ScaledValue(n.r), ScaledValue(n.a));
  }
}

void WriteNoiseAttributes(std::string& out, const char* element, const std::vector<ColorPoint>& side) {
  for (const ColorPoint& p : side) {
    const NoiseAttribute& n = p.noiseAttribute;
    Append(out, "   <%s S=\"%d\" D=\"%d\" globalID=\"%d\" V=\"%d\" A=\"%d\" />\n", element, ScaledValue(n.S),
           ScaledValue(n.D), p.globalID, ScaledValue(n.V), ScaledValue(n.A));
  }
}

void WriteCurve(std::string& out, const Curve& curve, float width, float height) {
  // Merged before anything is written, because the opening line states the number of blur points
  // ahead of the points themselves.
  const std::vector<BlurPoint> blur = MergeBlurPoints(curve);
  out += CurveTagLine(curve.nb_control_points(), curve.nb_left_colors(), curve.nb_right_colors(),
                      static_cast<int32_t>(blur.size()));

  out += "  <control_points_set>\n";
  for (const ControlPoint& p : curve.control_points) {
    // The attribute x carries the row and y the column.
    const float row = NormalisedToRow(p.y, height);
    const float column = NormalisedToColumn(p.x, width);
    Append(out, "   <control_point x=\"%f\" y=\"%f\" />\n", static_cast<double>(row), static_cast<double>(column));
  }
  out += "  </control_points_set>\n";

  // The enclosing set elements are written even for an empty list, so a curve without colours on a
  // side still has that side's sections.
  out += "  <left_colors_set>\n";
  WriteColors(out, "left_color", curve.left_colors);
  out += "  </left_colors_set>\n";
  out += "  <right_colors_set>\n";
  WriteColors(out, "right_color", curve.right_colors);
  out += "  </right_colors_set>\n";

  out += "  <blur_points_set>\n";
  for (const BlurPoint& b : blur) {
    Append(out, "   <best_scale value=\"%d\" globalID=\"%d\" />\n", ScaledValue(b.value), b.globalID);
  }
  out += "  </blur_points_set>\n";

  out += "  <left_noise_colors_set>\n";
  WriteNoiseColors(out, "left_noise_color", curve.left_colors);
  out += "  </left_noise_colors_set>\n";
  out += "  <right_noise_colors_set>\n";
  WriteNoiseColors(out, "right_noise_color", curve.right_colors);
  out += "  </right_noise_colors_set>\n";

  out += "  <left_noise_attributes_set>\n";
  WriteNoiseAttributes(out, "left_noise_attribute", curve.left_colors);
  out += "  </left_noise_attributes_set>\n";
  out += "  <right_noise_attributes_set>\n";
  WriteNoiseAttributes(out, "right_noise_attribute", curve.right_colors);
  out += "  </right_noise_attributes_set>\n";
  out += " </curve>\n";
}

// Logs the message and returns the same text as the error, so the places that fail need not log
// separately.
core::Status Failure(const std::string& path, const std::string& what) {
  const std::string message = "Cannot save curves to \"" + path + "\": " + what;
  core::Diag("(ERROR) : %s\n", message.c_str());
  return core::Error{message};
}

}  // namespace

// Each side's count is passed three times, since colours, noise colours and noise attributes come
// from the same points. The fixed text of the usual line takes 209 bytes: eight five-digit counts
// make 249 bytes, eight six-digit counts 257.
std::string CurveTagLine(int32_t controlPoints, int32_t left, int32_t right, int32_t blurPoints) {
  std::string line;
  Append(line,
         " <curve nb_control_points=\"%d\" nb_left_colors=\"%d\" nb_right_colors=\"%d\" "
         "nb_blur_points=\"%d\" lifetime=\"32\"  nb_left_noise_colors=\"%d\" "
         "nb_right_noise_colors=\"%d\">  nb_left_noise_attributes=\"%d\"  "
         "nb_right_noise_attributes=\"%d\" \n",
         controlPoints, left, right, blurPoints, left, right, left, right);
  if (line.size() <= static_cast<size_t>(kCurveSetXMLPieceBytes)) return line;
  // Past about a hundred thousand points the usual line no longer fits the
  // reader's piece; without the lifetime (which no reader takes) and the
  // doubled spaces the same counts fit up to millions of points.
  line.clear();
  Append(line,
         " <curve nb_control_points=\"%d\" nb_left_colors=\"%d\" nb_right_colors=\"%d\" "
         "nb_blur_points=\"%d\" nb_left_noise_colors=\"%d\" nb_right_noise_colors=\"%d\" "
         "nb_left_noise_attributes=\"%d\" nb_right_noise_attributes=\"%d\">\n",
         controlPoints, left, right, blurPoints, left, right, left, right);
  // This shorter line has 191 fixed bytes and is returned without another length check, so a
  // caller that must respect the limit compares the size itself, as WriteCurveSetXML does.
  return line;
}

// 1.0 becomes 256, 0.5 becomes 128 and 0.999 becomes 255, since the fraction is cut and not
// rounded. NaN becomes 0 and huge values saturate.
int32_t ScaledValue(float value) { return Truncated(value * 256.0f); }

// Left points come first and each keeps its own entry, even when IDs repeat. A right point with a
// known ID raises every entry of that ID to at least its own blur. With left blurs 1.0 and 2.0 and
// a right blur of 1.5, all under one ID, the result is 1.5 and 2.0.
std::vector<BlurPoint> MergeBlurPoints(const Curve& curve) {
  std::vector<BlurPoint> list;
  list.reserve(curve.left_colors.size() + curve.right_colors.size());
  // Entries by globalID, so each right point finds its partners without
  // scanning the whole list.
  std::unordered_map<int32_t, std::vector<size_t>> entries;
  auto append = [&](const ColorPoint& p) {
    entries[p.globalID].push_back(list.size());
    list.push_back({p.blur, p.globalID});
  };
  for (const ColorPoint& p : curve.left_colors) append(p);
  for (const ColorPoint& p : curve.right_colors) {
    const auto found = entries.find(p.globalID);
    if (found == entries.end()) {
      // Also registers the ID, so a later right point with the same ID merges into this entry
      // instead of adding a second one.
      append(p);
      continue;
    }
    for (size_t i : found->second) list[i].value = std::max(list[i].value, p.blur);
  }
  return list;
}

// One curve with 4 control points, 2 colours on each side and four distinct IDs counts 8 + 32 + 32
// + 56 + 8 = 136 bytes. The sum runs in 64 bits and is capped at the int32_t maximum, so a large
// set cannot wrap to a negative figure.
int32_t CurveSetFootprint(const CurveSet& set, int32_t curveCount) {
  int64_t bytes = 8;
  const size_t count = CurvesToWrite(set, curveCount);
  for (size_t c = 0; c < count; ++c) {
    const Curve& curve = set.curves[c];
    bytes += 32 + 8 * static_cast<int64_t>(curve.control_points.size()) +
             14 * static_cast<int64_t>(curve.left_colors.size() + curve.right_colors.size()) +
             2 * static_cast<int64_t>(MergeBlurPoints(curve).size());
  }
  return static_cast<int32_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
}

std::string FormatCurveSetXML(const CurveSet& set, float width, float height, int32_t curveCount) {
  const size_t count = CurvesToWrite(set, curveCount);
  std::string text = "<!DOCTYPE CurveSetXML>\n";
  // The header gets whole pixels, so a width of 640.75 is written as 640, while the control points
  // are converted with the untruncated size. nb_curves is the clamped count, matching the curves
  // that follow.
  Append(text, "<curve_set image_width=\"%d\" image_height=\"%d\" nb_curves=\"%d\">\n", Truncated(width),
         Truncated(height), static_cast<int>(count));
  for (size_t c = 0; c < count; ++c) WriteCurve(text, set.curves[c], width, height);
  text += "</curve_set>\n";
  return text;
}

core::Status WriteCurveSetXML(const std::string& path, const CurveSet& set, float width, float height,
                              int32_t curveCount) {
  // Line lengths are checked for the whole set before the file is replaced, so a refused set
  // leaves the path untouched.
  const size_t count = CurvesToWrite(set, curveCount);
  for (size_t c = 0; c < count; ++c) {
    const Curve& curve = set.curves[c];
    // The blur count is at most both sides' colour counts together.
    const int64_t blurBound = int64_t{curve.nb_left_colors()} + curve.nb_right_colors();
    // Using the upper bound avoids merging the blur points here. A smaller real count can only
    // give an equal or shorter line, so a curve that passes this check also fits when written.
    if (CurveTagLine(curve.nb_control_points(), curve.nb_left_colors(), curve.nb_right_colors(),
                     static_cast<int32_t>(std::min<int64_t>(blurBound, std::numeric_limits<int32_t>::max())))
            .size() > static_cast<size_t>(kCurveSetXMLPieceBytes)) {
      return Failure(path, "curve " + std::to_string(c + 1) + " has too many points for a curve line a reader takes (" +
                               std::to_string(curve.nb_control_points()) + " control points)");
    }
  }
  // The complete text is built in memory before the replacement starts.
  const core::Status written = core::ReplaceFileContents(path, FormatCurveSetXML(set, width, height, curveCount));
  if (!written) return Failure(path, written.error());
  core::Diag("(INFO) : DCI memory footprint: %d bytes.\n", CurveSetFootprint(set, curveCount));
  return core::Done{};
}

}  // namespace model
