// `tessaline refit`: a curve file read and written back in the writer's form,
// optionally after the estimation steps against a photograph.
#include <optional>

#include "app/command_line.h"
#include "app/command_options.h"
#include "app/commands.h"
#include "app/estimation.h"
#include "core/diag.h"
#include "model/curve_set_xml.h"

namespace app {
namespace {

// Parsing comes first and may end the command with its own exit code. Otherwise RunRefit reads the
// curves, lets the estimation change that set in place when an image is named, and writes the
// result. A failed read or estimation returns before the write, so the output path is not written
// from a half-estimated set.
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
    "                 then their blur, then their noise colours and noise shapes\n"
    "                 (the shape search also writes maxResponse.tiff beside OUT.xml)\n"
    "  --no-noise     with --fit, leave the noise colours and shapes alone\n"
    "  --no-blur      with --fit, leave the blur alone\n"
    "  --max-response PATH  where the shape search writes its TIFF instead\n"
    "  --refine N     correction rounds of the fit (default 8, 0 to 100)\n"
    "  --simplify     drop colour points a blend in L*a*b* does not need\n"
    "Exits 1 when reading, estimating or writing fails.\n"
    "--max-memory SIZE sets the memory budget (see 'tessaline --help').\n";

struct RefitOptions {
  std::string input, output, image;
  EstimationOptions steps;
};

// A returned value means the command is over with that exit code; nullopt means `o` is complete
// and the work can start.
std::optional<int> ParseRefitOptions(const std::vector<std::string>& args, RefitOptions& o, std::ostream& out,
                                     std::ostream& err) {
  const FileCommand refit{"refit", kRefitHelp, "refit takes one input file", "refit needs an input file and -o OUT.xml",
                          "-o needs a file name"};
  // Kept apart from `o.steps` until parsing is over, so that --no-noise works the same before and
  // after --fit.
  bool skipNoise = false;
  bool skipBlur = false;
  // Cleared so that a path still empty after parsing shows that --max-response was not given,
  // whatever default EstimationOptions carries.
  o.steps.maxResponsePath.clear();
  const CommandOption options[] = {
      TextOption("--image", o.image, "--image needs a file name"),
      WholeOption("--refine", 0, 100, o.steps.refinements, "--refine takes 0 to 100", "--refine takes 0 to 100"),
      FlagOption("--sparse", o.steps.sparse),
      FlagOption("--fit", o.steps.fit),
      FlagOption("--no-noise", skipNoise),
      FlagOption("--no-blur", skipBlur),
      TextOption("--max-response", o.steps.maxResponsePath, "--max-response needs a file name"),
      FlagOption("--simplify", o.steps.simplify),
  };
  if (const std::optional<int> done = ParseFileCommand(args, refit, options, o.input, o.output, out, err)) {
    return done;
  }
  // The default path is derived from the output name, which is known only once the arguments are
  // parsed.
  if (o.steps.maxResponsePath.empty()) o.steps.maxResponsePath = ResponsePathBeside(o.output);
  // Noise and blur belong to the fit: without --fit both are off, and --no-noise or --no-blur then
  // changes nothing.
  o.steps.noise = o.steps.fit && !skipNoise;
  o.steps.blur = o.steps.fit && !skipBlur;
  // Noise and blur need no test of their own, since either one implies fit. An image without any
  // step is accepted.
  if ((o.steps.sparse || o.steps.fit || o.steps.simplify) && o.image.empty()) {
    return UsageError(err, "--sparse, --fit and --simplify need --image IMAGE", "refit");
  }
  return std::nullopt;
}

}  // namespace

int RunRefit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  RefitOptions o;
  if (const std::optional<int> done = ParseRefitOptions(args, o, out, err)) return *done;

  core::Result<model::CurveFile> file = model::ReadCurveSetXML(o.input);
  if (!file) return kExitFailed;
  // The curve space is kept in whole pixels, as after loading into the renderer.
  const float width = static_cast<float>(static_cast<int>(file->curveSpaceWidth));
  // The casts cut the fraction off, so 600.7 becomes 600. The estimation and the written file get
  // the same whole sizes, and the file gets them without --image too.
  const float height = static_cast<float>(static_cast<int>(file->curveSpaceHeight));
  if (!o.image.empty()) {
    const core::Status estimated =
        EstimateColorsHeadless(file->set, static_cast<int>(width), static_cast<int>(height), o.image, o.steps);
    if (!estimated) {
      core::Diag("(ERROR) : %s: %s\n", o.image.c_str(), estimated.error().c_str());
      return kExitFailed;
    }
  }
  // Counted after the estimation, so that the number handed to the writer describes the set as it
  // is written.
  const model::CurveCounters counters = model::CountCurves(file->set);
  const core::Status saved = model::WriteCurveSetXML(o.output, file->set, width, height, counters.curveCount);
  return saved ? kExitOk : kExitFailed;
}

}  // namespace app
