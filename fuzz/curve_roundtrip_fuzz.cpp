// Fuzz target: what the program does with a curve file it accepts. The file
// is read, saved the way "Save DCI" and `tessaline refit` save it, and read
// back; a file that reads must save, and the saved file must read to the same
// curves. Then the set goes through the later stages that consume it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "render/curve_geometry.h"

namespace {

using fuzz_support::Require;

// The stages that take a freshly read set, each of which must run without
// fault on anything the reader accepts. First the renderer's vertex
// building, in each of its modes at the default line steps: the mesh has the
// size the renderer allocates for it and every value in it is finite. The
// estimation steps that work on the CPU join here as they arrive.
void RunLaterStages(const model::CurveFile& file) {
  constexpr float kLineSteps = 5.0f;  // the renderer's default
  const int32_t curveCount = file.counters.curveCount;
  const size_t expected = render::CurveVertexCount(file.counters.segmentCount, kLineSteps);
  std::vector<render::CurveVertex> vertices;
  std::vector<render::CurveSamplePoint> samples;
  for (const render::VertexMode mode :
       {render::VertexMode::kNormal, render::VertexMode::kBasis, render::VertexMode::kIdentifier}) {
    render::BuildCurveVertices(file.set, curveCount, mode, 0, kLineSteps, vertices, &samples);
    Require(vertices.size() == expected, "the curve mesh has not the size allocated for it");
    Require(samples.size() == vertices.size(), "not one sample point per vertex");
    for (const render::CurveVertex& v : vertices) {
      // A vertex is nothing but floats.
      float values[sizeof(render::CurveVertex) / sizeof(float)];
      std::memcpy(values, &v, sizeof values);
      for (float value : values) {
        Require(std::isfinite(value), "a curve vertex holds a value that is not finite");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::SilenceDiagnostics();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const core::Result<model::CurveFile> first = model::ParseCurveSetXML(text, "fuzz.xml");
  if (!first.ok()) return 0;
  fuzz_support::CheckReadFile(first.value());

  // The renderer keeps the curve space in whole pixels, and saving uses it.
  const float width = static_cast<float>(static_cast<int32_t>(first->curveSpaceWidth));
  const float height = static_cast<float>(static_cast<int32_t>(first->curveSpaceHeight));
  const std::string path = fuzz_support::ScratchFolder() + "/curves.xml";
  const core::Status saved = model::WriteCurveSetXML(path, first->set, width, height, first->counters.curveCount);
  Require(saved.ok(), "a file that reads does not save: " + saved.error());

  const core::Result<model::CurveFile> second = model::ReadCurveSetXML(path);
  Require(second.ok(), "a saved file does not read: " + second.error());
  fuzz_support::CheckReadFile(second.value());
  Require(second->curveSpaceWidth == width && second->curveSpaceHeight == height, "the curve space changed on saving");
  Require(second->counters.curveCount == first->counters.curveCount &&
              second->counters.segmentCount == first->counters.segmentCount &&
              second->counters.colorCount == first->counters.colorCount,
          "the counters changed on saving");
  for (size_t c = 0; c < first->set.curves.size(); ++c) {
    const model::Curve& a = first->set.curves[c];
    const model::Curve& b = second->set.curves[c];
    Require(a.control_points.size() == b.control_points.size() && a.left_colors.size() == b.left_colors.size() &&
                a.right_colors.size() == b.right_colors.size(),
            "curve " + std::to_string(c + 1) + " changed its counts on saving");
    for (size_t i = 0; i < a.left_colors.size(); ++i) {
      Require(a.left_colors[i].globalID == b.left_colors[i].globalID, "a left globalID changed");
    }
    for (size_t i = 0; i < a.right_colors.size(); ++i) {
      Require(a.right_colors[i].globalID == b.right_colors[i].globalID, "a right globalID changed");
    }
  }

  RunLaterStages(second.value());
  return 0;
}
