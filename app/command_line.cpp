#include "app/command_line.h"

#include <cstdlib>
#include <string_view>

#include "app/commands.h"
#include "app/estimation.h"
#include "core/diag.h"
#include "model/curve_set_xml.h"

namespace app {
namespace {

constexpr std::string_view kToolHelp =
    "Usage: tessaline COMMAND [ARGS]\n"
    "\n"
    "Tessaline turns a photograph into a diffusion-curve image. The commands\n"
    "work on CurveSetXML files without opening a window.\n"
    "\n"
    "Commands:\n"
    "  info CURVES.xml              print the size and counts of a curve file\n"
    "  refit CURVES.xml -o OUT.xml  read a curve file and write it back\n"
    "  render CURVES.xml -o OUT.png draw the diffusion-curve picture of a file\n"
    "  vectorize IMAGE -o OUT.xml   trace the edges of a photograph into curves\n"
    "\n"
    "Run 'tessaline COMMAND --help' for the options of one command.\n";

constexpr std::string_view kInfoHelp =
    "Usage: tessaline info CURVES.xml\n"
    "\n"
    "Reads a CurveSetXML file and prints, one per line: image_width,\n"
    "image_height, curves, segments, color_points and footprint_bytes.\n"
    "Exits 1 when the file cannot be read.\n";

constexpr std::string_view kRefitHelp =
    "Usage: tessaline refit CURVES.xml -o OUT.xml [--image IMAGE [options]]\n"
    "\n"
    "Reads a CurveSetXML file and writes the curves to OUT.xml in the\n"
    "writer's form. OUT.xml is replaced only once it is written completely.\n"
    "With --image the chosen estimation steps run first, in the order\n"
    "sparse, fit, simplify, against that photograph on a headless GPU\n"
    "context.\n"
    "\n"
    "Options:\n"
    "  --image IMAGE  the source photograph the steps estimate from\n"
    "  --sparse       replace each side's colour points by sparse ones\n"
    "  --fit          fit the colours of all colour points to the photograph,\n"
    "                 then their noise colours and noise shapes (the shape\n"
    "                 search also writes Media/maxResponse.tiff)\n"
    "  --no-noise     with --fit, fit the colours only\n"
    "  --max-response PATH  where the shape search writes its TIFF instead\n"
    "  --refine N     correction rounds of the fit (default 8, 0 to 100)\n"
    "  --simplify     drop colour points a blend in L*a*b* does not need\n"
    "Exits 1 when reading, estimating or writing fails.\n";

}  // namespace

bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int UsageError(std::ostream& err, const std::string& message, std::string_view command) {
  err << "tessaline: " << message << "; try 'tessaline " << command << (command.empty() ? "" : " ")
      << "--help'\n";
  return kExitUsage;
}

int RunInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) {
    out << kInfoHelp;
    return kExitOk;
  }
  if (args.size() != 1 || args[0].starts_with("-")) {
    return UsageError(err, "info takes exactly one curve file", "info");
  }
  const core::Result<model::CurveFile> file = model::ReadCurveSetXML(args[0]);
  if (!file) return kExitFailed;
  const model::CurveCounters counters = model::CountCurves(file->set);
  out << "image_width: " << static_cast<int>(file->curveSpaceWidth) << "\n"
      << "image_height: " << static_cast<int>(file->curveSpaceHeight) << "\n"
      << "curves: " << counters.curveCount << "\n"
      << "segments: " << counters.segmentCount << "\n"
      << "color_points: " << file->counters.colorCount << "\n"
      << "footprint_bytes: " << model::CurveSetFootprint(file->set, counters.curveCount) << "\n";
  return kExitOk;
}

int RunRefit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) {
    out << kRefitHelp;
    return kExitOk;
  }
  std::string input, output, image;
  EstimationOptions steps;
  bool skipNoise = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" || args[i] == "--output") {
      if (i + 1 >= args.size()) return UsageError(err, "-o needs a file name", "refit");
      output = args[++i];
    } else if (args[i] == "--image") {
      if (i + 1 >= args.size()) return UsageError(err, "--image needs a file name", "refit");
      image = args[++i];
    } else if (args[i] == "--refine") {
      char* end = nullptr;
      const long rounds = i + 1 < args.size() ? std::strtol(args[i + 1].c_str(), &end, 10) : -1;
      if (end == nullptr || *end != '\0' || end == args[i + 1].c_str() || rounds < 0 || rounds > 100) {
        return UsageError(err, "--refine takes 0 to 100", "refit");
      }
      steps.refinements = static_cast<int>(rounds);
      ++i;
    } else if (args[i] == "--sparse") {
      steps.sparse = true;
    } else if (args[i] == "--fit") {
      steps.fit = true;
    } else if (args[i] == "--no-noise") {
      skipNoise = true;
    } else if (args[i] == "--max-response") {
      if (i + 1 >= args.size()) return UsageError(err, "--max-response needs a file name", "refit");
      steps.maxResponsePath = args[++i];
    } else if (args[i] == "--simplify") {
      steps.simplify = true;
    } else if (args[i].starts_with("-")) {
      return UsageError(err, "unknown option '" + args[i] + "'", "refit");
    } else if (input.empty()) {
      input = args[i];
    } else {
      return UsageError(err, "refit takes one input file", "refit");
    }
  }
  if (input.empty() || output.empty()) {
    return UsageError(err, "refit needs an input file and -o OUT.xml", "refit");
  }
  steps.noise = steps.fit && !skipNoise;
  if ((steps.sparse || steps.fit || steps.simplify) && image.empty()) {
    return UsageError(err, "--sparse, --fit and --simplify need --image IMAGE", "refit");
  }

  core::Result<model::CurveFile> file = model::ReadCurveSetXML(input);
  if (!file) return kExitFailed;
  // The curve space is kept in whole pixels, as after loading into the renderer.
  const float width = static_cast<float>(static_cast<int>(file->curveSpaceWidth));
  const float height = static_cast<float>(static_cast<int>(file->curveSpaceHeight));
  if (!image.empty()) {
    const core::Status estimated = EstimateColorsHeadless(file->set, static_cast<int>(width),
                                                          static_cast<int>(height), image, steps);
    if (!estimated) {
      core::Diag("(ERROR) : %s: %s\n", image.c_str(), estimated.error().c_str());
      return kExitFailed;
    }
  }
  const model::CurveCounters counters = model::CountCurves(file->set);
  const core::Status saved =
      model::WriteCurveSetXML(output, file->set, width, height, counters.curveCount);
  return saved ? kExitOk : kExitFailed;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return UsageError(err, "no command given", "");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    out << kToolHelp;
    return kExitOk;
  }
  if (command == "info") return RunInfo(rest, out, err);
  if (command == "refit") return RunRefit(rest, out, err);
  if (command == "render") return RunRender(rest, out, err);
  if (command == "vectorize") return RunVectorize(rest, out, err);
  return UsageError(err, "unknown command '" + command + "'", "");
}

}  // namespace app
