// Helpers shared by the fuzz targets: a silent diagnostic channel, a scratch
// folder for the process, and the checks every curve file the reader accepts
// must pass.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/diag.h"
#include "model/curve_set_xml.h"

namespace fuzz_support {

// Stops the target with a message; libFuzzer keeps the input that did it.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline void Require(bool holds, const std::string& what) {
  if (!holds) Fail(what);
}

// Diagnostic lines would cost more than the parsing; they are dropped.
inline void SilenceDiagnostics() {
  static const bool done = [] {
    core::SetDiagSink([](std::string_view) {});
    return true;
  }();
  (void)done;
}

// A folder of this process for written files, on tmpfs when there is one
// (the writer syncs every file it writes), removed when the process exits.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string root = base ? base : (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    std::string pattern = root + "/tessaline-fuzz-XXXXXX";
    Require(::mkdtemp(pattern.data()) != nullptr, "cannot create a scratch folder in " + root);
    static std::string removed;
    removed = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed, ignored);
    });
    return pattern;
  }();
  return folder;
}

inline bool Finite(float v) { return std::isfinite(v); }

// What the reader promises about every set it returns: finite numbers, the
// shape rules of a curve, globalIDs from 0 to 10 per segment without going
// back, colour IDs 0, 1, 2, ... in reading order, and counters that agree.
inline void CheckReadFile(const model::CurveFile& file) {
  Require(Finite(file.curveSpaceWidth) && Finite(file.curveSpaceHeight), "curve space not finite");
  if (!file.set.curves.empty()) {
    Require(file.curveSpaceWidth >= 1.0f && file.curveSpaceHeight >= 1.0f, "curve space below 1");
  }
  int32_t nextColorID = 0;
  int64_t segments = 0;
  for (const model::Curve& curve : file.set.curves) {
    const int32_t points = curve.nb_control_points();
    Require(points >= 4 && (points - 1) % 3 == 0, "control point count not 3k + 1");
    const int32_t k = model::SegmentCount(curve);
    segments += k;
    for (const model::ControlPoint& p : curve.control_points) {
      Require(Finite(p.x) && Finite(p.y), "control point not finite");
    }
    for (const auto* side : {&curve.left_colors, &curve.right_colors}) {
      Require(side->size() >= 2, "side with fewer than two colour points");
      Require(side->front().globalID == 0, "side does not start at globalID 0");
      Require(side->back().globalID == 10 * k, "side does not end at globalID 10k");
      for (size_t i = 0; i < side->size(); ++i) {
        const model::ColorPoint& c = (*side)[i];
        if (i > 0) Require(c.globalID >= (*side)[i - 1].globalID, "globalID decreases");
        Require(c.colorID == nextColorID++, "colour IDs not in reading order");
        const float values[] = {c.color[0],         c.color[1],         c.color[2],         c.noiseColor.r,
                                c.noiseColor.g,     c.noiseColor.b,     c.noiseColor.a,     c.noiseAttribute.S,
                                c.noiseAttribute.D, c.noiseAttribute.V, c.noiseAttribute.A, c.blur};
        for (float v : values) Require(Finite(v), "colour point value not finite");
      }
    }
  }
  const model::CurveCounters counted = model::CountCurves(file.set);
  Require(file.counters.curveCount == counted.curveCount, "curveCount disagrees");
  Require(file.counters.segmentCount == segments && counted.segmentCount == segments, "segmentCount disagrees");
  Require(file.counters.colorCount == nextColorID && counted.colorCount == nextColorID, "colorCount disagrees");
}

}  // namespace fuzz_support
