// `tessaline info`: the size and counts of a curve file.
#include "app/command_line.h"
#include "app/command_options.h"
#include "app/commands.h"
#include "model/curve_set_xml.h"

namespace app {
namespace {

// The six names listed here are the labels RunInfo prints, so a changed label needs both edited.
constexpr std::string_view kInfoHelp =
    "Usage: tessaline info CURVES.xml\n"
    "\n"
    "Reads a CurveSetXML file and prints, one per line: image_width,\n"
    "image_height, curves, segments, color_points and footprint_bytes.\n"
    "Exits 1 when the file cannot be read.\n"
    "--max-memory SIZE sets the memory budget (see 'tessaline --help').\n";

}  // namespace

int RunInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Help comes first, since the check below refuses an argument that starts with a dash.
  if (WantsHelp(args)) {
    out << kInfoHelp;
    return kExitOk;
  }
  // The size is tested first, so args[0] is read only when it exists; an unknown option ends as a
  // usage error, not as a file name.
  if (args.size() != 1 || args[0].starts_with("-")) {
    return UsageError(err, "info takes exactly one curve file", "info");
  }
  const core::Result<model::CurveFile> file = model::ReadCurveSetXML(args[0]);
  if (!file) return kExitFailed;
  // Curve and segment counts are taken from the set here, while color_points below comes from the
  // counters in the read result.
  const model::CurveCounters counters = model::CountCurves(file->set);
  out << "image_width: " << static_cast<int>(file->curveSpaceWidth) << "\n"
      << "image_height: " << static_cast<int>(file->curveSpaceHeight) << "\n"
      << "curves: " << counters.curveCount << "\n"
      << "segments: " << counters.segmentCount << "\n"
      << "color_points: " << file->counters.colorCount << "\n"
      << "footprint_bytes: " << model::CurveSetFootprint(file->set, counters.curveCount) << "\n";
  return kExitOk;
}

}  // namespace app
