// Writer of the CurveSetXML format.
#include <algorithm>
#include <cmath>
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

size_t CurvesToWrite(const CurveSet& set, int32_t curveCount) {
  assert(curveCount >= 0 && static_cast<size_t>(curveCount) <= set.curves.size());
  return std::min(set.curves.size(), static_cast<size_t>(std::max(curveCount, 0)));
}

void WriteColors(FILE* file, const char* element, const std::vector<ColorPoint>& side) {
  for (const ColorPoint& p : side) {
    std::fprintf(file, "   <%s G=\"%d\" R=\"%d\" globalID=\"%d\" B=\"%d\" />\n", element,
                 ScaledValue(p.color[1]), ScaledValue(p.color[2]), p.globalID,
                 ScaledValue(p.color[0]));
  }
}

void WriteNoiseColors(FILE* file, const char* element, const std::vector<ColorPoint>& side) {
  for (const ColorPoint& p : side) {
    const NoiseColor& n = p.noiseColor;
    std::fprintf(file, "   <%s G=\"%d\" R=\"%d\" globalID=\"%d\" B=\"%d\" A=\"%d\" />\n", element,
                 ScaledValue(n.g), ScaledValue(n.b), p.globalID, ScaledValue(n.r),
                 ScaledValue(n.a));
  }
}

void WriteNoiseAttributes(FILE* file, const char* element, const std::vector<ColorPoint>& side) {
  for (const ColorPoint& p : side) {
    const NoiseAttribute& n = p.noiseAttribute;
    std::fprintf(file, "   <%s S=\"%d\" D=\"%d\" globalID=\"%d\" V=\"%d\" A=\"%d\" />\n", element,
                 ScaledValue(n.S), ScaledValue(n.D), p.globalID, ScaledValue(n.V),
                 ScaledValue(n.A));
  }
}

void WriteCurve(FILE* file, const Curve& curve, float width, float height) {
  const std::vector<BlurPoint> blur = MergeBlurPoints(curve);
  const int left = curve.nb_left_colors();
  const int right = curve.nb_right_colors();
  std::fprintf(file,
               " <curve nb_control_points=\"%d\" nb_left_colors=\"%d\" nb_right_colors=\"%d\" "
               "nb_blur_points=\"%d\" lifetime=\"32\"  nb_left_noise_colors=\"%d\" "
               "nb_right_noise_colors=\"%d\">  nb_left_noise_attributes=\"%d\"  "
               "nb_right_noise_attributes=\"%d\" \n",
               curve.nb_control_points(), left, right, static_cast<int>(blur.size()), left, right,
               left, right);

  std::fputs("  <control_points_set>\n", file);
  for (const ControlPoint& p : curve.control_points) {
    // The attribute x carries the row and y the column.
    const float row = NormalisedToRow(p.y, height);
    const float column = NormalisedToColumn(p.x, width);
    std::fprintf(file, "   <control_point x=\"%f\" y=\"%f\" />\n", static_cast<double>(row),
                 static_cast<double>(column));
  }
  std::fputs("  </control_points_set>\n", file);

  std::fputs("  <left_colors_set>\n", file);
  WriteColors(file, "left_color", curve.left_colors);
  std::fputs("  </left_colors_set>\n", file);
  std::fputs("  <right_colors_set>\n", file);
  WriteColors(file, "right_color", curve.right_colors);
  std::fputs("  </right_colors_set>\n", file);

  std::fputs("  <blur_points_set>\n", file);
  for (const BlurPoint& b : blur) {
    std::fprintf(file, "   <best_scale value=\"%d\" globalID=\"%d\" />\n", ScaledValue(b.value),
                 b.globalID);
  }
  std::fputs("  </blur_points_set>\n", file);

  std::fputs("  <left_noise_colors_set>\n", file);
  WriteNoiseColors(file, "left_noise_color", curve.left_colors);
  std::fputs("  </left_noise_colors_set>\n", file);
  std::fputs("  <right_noise_colors_set>\n", file);
  WriteNoiseColors(file, "right_noise_color", curve.right_colors);
  std::fputs("  </right_noise_colors_set>\n", file);

  std::fputs("  <left_noise_attributes_set>\n", file);
  WriteNoiseAttributes(file, "left_noise_attribute", curve.left_colors);
  std::fputs("  </left_noise_attributes_set>\n", file);
  std::fputs("  <right_noise_attributes_set>\n", file);
  WriteNoiseAttributes(file, "right_noise_attribute", curve.right_colors);
  std::fputs("  </right_noise_attributes_set>\n", file);
  std::fputs(" </curve>\n", file);
}

core::Status Failure(const std::string& path, const std::string& what) {
  const std::string message = "Cannot save curves to \"" + path + "\": " + what;
  core::Diag("(ERROR) : %s\n", message.c_str());
  return core::Error{message};
}

}  // namespace

int32_t ScaledValue(float value) { return Truncated(value * 256.0f); }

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
      append(p);
      continue;
    }
    for (size_t i : found->second) list[i].value = std::max(list[i].value, p.blur);
  }
  return list;
}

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

core::Status WriteCurveSetXML(const std::string& path, const CurveSet& set, float width,
                              float height, int32_t curveCount) {
  const size_t count = CurvesToWrite(set, curveCount);
  core::Result<core::ReplacementFile> replacement = core::ReplacementFile::Create(path);
  if (!replacement) return Failure(path, replacement.error());
  FILE* file = replacement->stream();

  std::fputs("<!DOCTYPE CurveSetXML>\n", file);
  std::fprintf(file, "<curve_set image_width=\"%d\" image_height=\"%d\" nb_curves=\"%d\">\n",
               Truncated(width), Truncated(height), static_cast<int>(count));
  for (size_t c = 0; c < count && !std::ferror(file); ++c) {
    WriteCurve(file, set.curves[c], width, height);
  }
  std::fputs("</curve_set>\n", file);

  const core::Status committed = replacement->Commit();
  if (!committed) return Failure(path, committed.error());

  core::Diag("(INFO) : DCI memory footprint: %d bytes.\n", CurveSetFootprint(set, curveCount));
  return core::Done{};
}

}  // namespace model
