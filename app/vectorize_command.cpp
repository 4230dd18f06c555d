// `tessaline vectorize`: the whole extraction pipeline on the headless
// context, from a photograph to a curve file: the scale stack, the edge
// analysis, tracing of every chain, then the renderer's view of the curves.
#include <algorithm>
#include <vector>
#include <string_view>
#include <cstdlib>
#include <cstdio>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>

#include "app/command_line.h"
#include "app/command_options.h"
#include "app/commands.h"
#include "app/estimation.h"
#include "app/headless_gpu.h"
#include "app/pane_picture.h"
#include "app/residual_refinement.h"
#include "app/vectorize_pipeline.h"
#include "core/diag.h"
#include "core/tick.h"
#include "extraction/derivative_stack.h"
#include "extraction/extraction.h"
#include "gfx/device.h"
#include "model/curve_set_xml.h"
#include "render/colorization.h"

namespace app {
namespace {

// The command has two forms that share one path. RunVectorize parses the arguments once, then
// either runs VectorizeOne under the progress display or hands RunBatch a callback that runs it on
// an adjusted copy of the options for each photo. VectorizeOne wraps VectorizeSteps, which opens
// the device, traces, writes the curve file and only then draws a picture or score with the
// renderer that came with the curves. Result lines go to the stream passed down. Progress and
// times travel as diagnostic lines, which StageTimes reads by taking over the diagnostic sink
// while it lives.
constexpr std::string_view kVectorizeHelp =
    "Usage: tessaline vectorize IMAGE -o CURVES.xml [options]\n"
    "  or:  tessaline vectorize IMAGE... --out-dir DIR [-j N] [--json] [options]\n"
    "\n"
    "Finds the edges of a photograph over a stack of scales, traces every\n"
    "edge chain into a chain of Bezier curves and writes them as a CurveSetXML\n"
    "file whose curve space is the image size. Then every curve gets sparse\n"
    "colour points on both sides, their colours, blur, noise colours and noise\n"
    "shapes fitted to the photograph by least squares.\n"
    "Prints curves: N and segments: N; progress and the time of each stage go\n"
    "to stderr.\n"
    "\n"
    "Options:\n"
    "  --accuracy E      error bound of the Bezier fit in squared pixels (default 1.6)\n"
    "  --despeckle N     drop edge chains of at most N pixels (default 15)\n"
    "  --canny-low X     low threshold as a fraction of the high one, 0 to 1 (default 0.57)\n"
    "  --canny-high X    fraction of a level's pixels that are not strong edges,\n"
    "                    0 to 1 (default 0.99)\n"
    "  --stack-level L   the stack level traced (default 0; at most the last level)\n"
    "  --stack-result    trace the edges tracked across all levels instead of one level\n"
    "  --texture-stack   build the texture stack (boundaries of local contrast)\n"
    "  --pixel-chains    fit the curves to the edge pixels as found, not to the\n"
    "                    subpixel edge (no smoothing, joining or closed loops)\n"
    "  --refine N        correction rounds of the colour fit (default 8, 0 to 100)\n"
    "  --no-noise        leave out the fit of the noise colours and shapes\n"
    "  --no-blur         leave every edge sharp: no blur fit\n"
    "  --grey            leave the curves grey: no colour estimation\n"
    "  --residual-rounds N  rounds that add curves where the render still differs\n"
    "                    from the photograph, 0 to 50 (default 6; 0 turns them off)\n"
    "  --residual-gain G  end them when a round buys less than G dB a kilobyte\n"
    "                    (default 0.002)\n"
    "  --residual-lines X  fraction of the pixels that do not seed a round's lines\n"
    "                    along the crests of the error, 0 to 1 (default 0.97; 1: none)\n"
    "  --residual-edges X  the same for the edges of the error (default 0.99)\n"
    "  --residual-accuracy E  error bound of the fit of those rounds' curves,\n"
    "                    squared pixels (default 4)\n"
    "  --target-psnr DB  end those rounds once the picture reaches DB (default none)\n"
    "  --max-bytes N     write at most N bytes, dropping the curves that explain\n"
    "                    least of the picture for their bytes (default no limit)\n"
    "  --first-share X   under --max-bytes, the share of the limit the first trace\n"
    "                    may take before the residual rounds, 0 to 1 (default 0.55)\n"
    "  --keep-points     keep every sparse colour point (default: simplify the\n"
    "                    fitted colours and fit the remaining points again)\n"
    "  --prune X         drop curves whose two sides differ by less than X, 0 to 1\n"
    "                    (default 0: keep all)\n"
    "  --max-response PATH  where the noise shape search writes its TIFF\n"
    "                    (default maxResponse.tiff beside CURVES.xml)\n"
    "  --max-pixels N    analyse a photo of more than N pixels at a working size\n"
    "                    of about N pixels (same aspect), the curves still in the\n"
    "                    photo's own coordinates, and say so on stderr (default\n"
    "                    4000000; 0: always the full size)\n"
    "  --render OUT.png  also draw the curves as the right pane would, write the\n"
    "                    picture as a PNG and print psnr_db: X against the photograph\n"
    "                    (at the working size when the photo was reduced)\n"
    "  --timings         end with a table of the time of each stage (the steps'\n"
    "                    \"miliseconds needed for\" lines, summed by stage)\n"
    "  --verbose         every progress line; on a terminal they are otherwise\n"
    "                    shown as one line per photo that updates in place\n"
    "\n"
    "Several photos (or --out-dir):\n"
    "  --out-dir DIR     write DIR/NAME.xml for each IMAGE .../NAME.jpg (and the\n"
    "                    shape search's DIR/NAME-maxResponse.tiff; with --render,\n"
    "                    DIR/NAME.png), DIR made if missing\n"
    "  -j N, --jobs N    photos at a time, each in a process of its own (default:\n"
    "                    the cores divided by the software renderer's threads)\n"
    "  --json            one JSON object per photo on stdout instead of the table\n"
    "A photo that fails is reported and the others go on; the summary table\n"
    "(file, curves, bytes, seconds, psnr_db of the picture without noise,\n"
    "status) ends the run; exit 1 if any photo failed.\n"
    "--max-memory SIZE sets the memory budget (see 'tessaline --help').\n";

// The pipeline's settings and what the command does with its result.
struct VectorizeOptions {
  // The option table writes straight into these settings, so an option that is not given keeps the
  // default set in VectorizeSettings.
  VectorizeSettings pipeline;
  // An empty render path means no picture was asked for. In a batch only its being non-empty
  // counts, because each photo gets a PNG path of its own.
  std::string output, render;
  // Kept apart from the path itself, which parsing fills with a default and which then no longer
  // tells whether the user named one.
  bool maxResponseGiven = false;
  // Prints psnr_db of the picture without noise, written nowhere (a batch's
  // summary).
  bool score = false;
  bool timings = false;  // --timings
  BatchOptions batch;
};

// A value returned is the exit code to end with at once; nothing returned means o is filled and
// the run goes on.
std::optional<int> ParseVectorizeOptions(const std::vector<std::string>& args, VectorizeOptions& o, std::ostream& out,
                                         std::ostream& err) {
  const FileCommand vectorize{
      "vectorize", kVectorizeHelp, "vectorize takes one image", "vectorize needs an image and -o CURVES.xml", {}};
  // The number 29 is spelled out in the message of --stack-level below, so a change of
  // kMaxStackLevels stops the build until that text is changed too.
  static_assert(extraction::kMaxStackLevels - 1 == 29, "the --stack-level message names the last level");
  VectorizeSettings& p = o.pipeline;
  // Each entry holds a reference into o, so parsing fills the settings in place. A flag with a
  // trailing false clears its field: --no-noise sets steps.noise to false. The bounds are repeated
  // in the message texts, and many of the defaults in the help above, so these must be changed
  // together.
  const CommandOption options[] = {
      FlagOption("--stack-result", p.stackResult),
      FlagOption("--texture-stack", p.textureStack),
      FlagOption("--pixel-chains", p.pixelChains),
      FlagOption("--grey", p.estimate, false),
      FlagOption("--no-noise", p.steps.noise, false),
      FlagOption("--no-blur", p.steps.blur, false),
      FlagOption("--keep-points", p.residual.thinPoints, false),
      FlagOption("--timings", o.timings),
      TextOption("--render", o.render),
      TextOption("--max-response", p.steps.maxResponsePath),
      RealOption("--accuracy", 0.0, 1.0e6, p.accuracy, "--accuracy takes 0 to 1e6"),
      WholeOption("--despeckle", 0, 1000000, p.despeckle, "--despeckle takes a whole number from 0 to 1000000"),
      WholeOption("--refine", 0, 100, p.steps.refinements, "--refine takes 0 to 100"),
      WholeOption("--residual-rounds", 0, 50, p.residual.rounds, "--residual-rounds takes 0 to 50"),
      RealOption("--residual-gain", 0.0, 100.0, p.residual.minGainPerKb, "--residual-gain takes 0 to 100"),
      RealOption("--first-share", 0.0, 1.0, p.residual.firstTraceShare, "--first-share takes 0 to 1"),
      RealOption("--residual-lines", 0.0, 1.0, p.residual.lines.ridgeFraction, "--residual-lines takes 0 to 1"),
      RealOption("--residual-edges", 0.0, 1.0, p.residual.lines.edgeFraction, "--residual-edges takes 0 to 1"),
      RealOption("--residual-accuracy", 0.0, 1.0e6, p.residual.accuracy, "--residual-accuracy takes 0 to 1e6"),
      RealOption("--target-psnr", 0.0, 99.0, p.residual.targetPsnr, "--target-psnr takes 0 to 99"),
      WholeOption("--max-bytes", 0, 2000000000, p.residual.maxBytes, "--max-bytes takes 0 to 2000000000"),
      RealOption("--prune", 0.0, 1.0, p.residual.pruneContrast, "--prune takes 0 to 1"),
      RealOption("--canny-low", 0.0, 1.0, p.cannyLow, "--canny-low takes 0 to 1"),
      RealOption("--canny-high", 0.0, 1.0, p.cannyHigh, "--canny-high takes 0 to 1"),
      WholeOption("--stack-level", 0, extraction::kMaxStackLevels - 1, p.stackLevel,
                  "--stack-level takes a level from 0 to 29"),
      WholeOption("--max-pixels", 0, 1 << 28, p.maxPixels,
                  "--max-pixels takes a whole number from 0 to 268435456 (0: no reduction)"),
  };
  const std::optional<int> done = ParseFileCommand(args, vectorize, options, p.image, o.output, out, err, &o.batch);
  // Must be read after the parse and before the next line, which makes the path non-empty in
  // either case.
  o.maxResponseGiven = !p.steps.maxResponsePath.empty();
  if (!o.maxResponseGiven) p.steps.maxResponsePath = ResponsePathBeside(o.output);
  return done;
}

// Writes the curve file in the photograph's curve space and prints its
// counts.
bool WriteCurves(const VectorizeOptions& o, const VectorizedCurves& traced, std::ostream& out) {
  // Counted once, so the number stored in the file and the one printed are the same.
  const model::CurveCounters counters = model::CountCurves(traced.set);
  // The traced set is in coordinates of the working size, the size at which it is also drawn, so
  // the file needs a copy scaled back to the photo. For example, 4000 x 3000 under a limit of
  // 4000000 pixels works at about 2309 x 1732, and the coordinates grow by about 1.73 on the way
  // out.
  if (!model::WriteCurveSetXML(o.output, CurvesAtPhotoSize(traced), static_cast<float>(traced.photoWidth),
                               static_cast<float>(traced.photoHeight), counters.curveCount)) {
    return false;
  }
  // Printed only once the file is written, so a failed write reports no counts.
  out << "curves: " << counters.curveCount << "\n"
      << "segments: " << counters.segmentCount << "\n";
  return true;
}

// Renders the pane at the image size, writes it and prints psnr_db against
// the renderer's own copy of the photograph.
bool RenderPicture(gfx::Device& device, render::Colorization& colorization, const VectorizedCurves& traced,
                   const std::string& path, std::ostream& out) {
  const int64_t start = core::TickMs();
  // Drawn from the unscaled set at the working size, so that the picture has as many pixels as the
  // renderer's photograph it is compared with below.
  const std::vector<uint8_t> picture = RenderPaneRgb8(device, colorization, traced.set, traced.width, traced.height, 1);
  if (!WritePanePicture(path, traced.width, traced.height, picture)) return false;
  PrintPsnr(out, Psnr(picture, ToRgb8(colorization.imagePixels)));
  // The wording is read by StageTimes::Take: with --timings this line becomes the row "the
  // picture". Changed wording would drop the row from the table.
  core::Diag("(INFO) : %d miliseconds needed for the picture.\n", static_cast<int>(core::TickMs() - start));
  return true;
}

// The score of a batch's summary: psnr_db of the picture without noise
// against the renderer's copy of the photograph, drawn in memory.
void PrintScore(gfx::Device& device, render::Colorization& colorization, const VectorizedCurves& traced,
                std::ostream& out) {
  // The renderer belongs to the caller, so the amplifier is zeroed for this one drawing and then
  // put back; later drawings keep their noise.
  const float amplifier = colorization.noiseAmplifier;
  colorization.noiseAmplifier = 0.0f;
  const std::vector<uint8_t> picture = RenderPaneRgb8(device, colorization, traced.set, traced.width, traced.height, 1);
  colorization.noiseAmplifier = amplifier;
  PrintPsnr(out, Psnr(picture, ToRgb8(colorization.imagePixels)));
}

// One photograph, from its options to its curve file (and picture).
int VectorizeSteps(const VectorizeOptions& o, std::ostream& out) {
  // Declared before the traced curves and so destroyed after them: the renderer they hold was made
  // on this device.
  core::Result<HeadlessGpu> gpu = OpenHeadlessGpu();
  if (!gpu) {
    core::Diag("(ERROR) : %s\n", gpu.error().c_str());
    return kExitFailed;
  }
  const std::optional<VectorizedCurves> traced = VectorizePhoto(*gpu->device, o.pipeline);
  if (!traced) return kExitFailed;
  // Without a renderer the curves are written grey; only the picture needs it.
  render::Colorization& colorization = *traced->renderer;
  // Checked before anything is written, so a picture that cannot be drawn fails the run without
  // leaving a curve file. Without --render the run goes on and writes the grey curves.
  if (!colorization.ready() && !o.render.empty()) return kExitFailed;
  if (!WriteCurves(o, *traced, out)) return kExitFailed;
  // The curve file is already on disk here and stays there when the picture fails, though the exit
  // code then says failure.
  if (!o.render.empty() && !RenderPicture(*gpu->device, colorization, *traced, o.render, out)) return kExitFailed;
  // RenderPicture prints a psnr_db line of its own, so the score is left out when a picture was
  // asked for and a photo gets at most one such line. With a renderer that is not ready the photo
  // still succeeds, only without a score.
  if (o.score && o.render.empty() && colorization.ready()) PrintScore(*gpu->device, colorization, *traced, out);
  return kExitOk;
}

// The steps' timing lines ("(INFO) : N miliseconds needed for STAGE.")
// summed by stage, in the order stages first appear, while alive; every
// line still goes on to the sink before.
class StageTimes {
 public:
  StageTimes() : start_(core::TickMs()) {
    // SetDiagSink hands back the sink it replaces, which is kept for passing lines on and for the
    // destructor.
    previous_ = core::SetDiagSink([this](std::string_view line) {
      Take(line);
      if (previous_) {
        previous_(line);
      } else {
        // With no earlier sink to pass it to, the line would be lost here, so it goes to stderr.
        // It is written by length because a string_view need not end in a zero byte.
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    });
  }
  // Puts the earlier sink back before the members go, since the installed one points at this
  // object. Sinks set later must be taken off first, or this would undo the wrong one.
  ~StageTimes() { core::SetDiagSink(std::move(previous_)); }
  // The installed sink captures this, so a copy would gather no lines, and its destructor would
  // restore the sink a second time.
  StageTimes(const StageTimes&) = delete;
  StageTimes& operator=(const StageTimes&) = delete;

  void Print(std::ostream& out) const {
    // A row takes 78 characters for names of up to 58: 10 for the label, 58 for the name, a space,
    // 8 for the number and the line end.
    char line[160];
    for (const Stage& s : stages_) {
      // A stage seen three times appears as "NAME (3 times)" with its times added up; one seen
      // once keeps its plain name.
      const std::string name = s.count > 1 ? s.name + " (" + std::to_string(s.count) + " times)" : s.name;
      std::snprintf(line, sizeof line, "timing_ms %-58s %8lld\n", name.c_str(), static_cast<long long>(s.ms));
      out << line;
    }
    // The total is the clock time since construction, not the sum of the rows, so work that
    // reports no time counts in it too.
    std::snprintf(line, sizeof line, "timing_ms %-58s %8lld\n", "total",
                  static_cast<long long>(core::TickMs() - start_));
    out << line;
  }

 private:
  struct Stage {
    std::string name;
    int64_t ms = 0;
    int count = 0;
  };
  // For example, "(INFO) : 120 miliseconds needed for the picture." has a prefix of 9 characters
  // and the marker at 12, so the 3 characters between give 120 and the rest, without its full stop
  // and line end, gives "the picture".
  void Take(std::string_view line) {
    constexpr std::string_view kNeeded = " miliseconds needed for ";
    const size_t at = line.find(kNeeded);
    // Other diagnostic lines end here; they have been no less passed on by the sink.
    if (!line.starts_with("(INFO) : ") || at == std::string_view::npos) return;
    const int64_t ms = std::atoll(std::string(line.substr(9, at - 9)).c_str());
    std::string name(line.substr(at + kNeeded.size()));
    while (!name.empty() && (name.back() == '\n' || name.back() == '.')) name.pop_back();
    // A linear search over a vector keeps the rows in order of first appearance, which a sorted
    // map would not.
    auto stage = std::find_if(stages_.begin(), stages_.end(), [&name](const Stage& s) { return s.name == name; });
    // The insert may move the vector's storage, so the iterator it returns is the one used from
    // here on. The new row starts at zero and gets its first time and count below.
    if (stage == stages_.end()) stage = stages_.insert(stages_.end(), Stage{name, 0, 0});
    stage->ms += ms;
    ++stage->count;
  }
  core::DiagSink previous_;
  int64_t start_ = 0;
  std::vector<Stage> stages_;
};

// VectorizeSteps, with the table of its stages' times after its result
// lines when asked for.
int VectorizeOne(const VectorizeOptions& o, std::ostream& out) {
  // Left empty without --timings, so the diagnostic sink is then not touched. It must be filled
  // before the steps start, or their first lines would be missed.
  std::optional<StageTimes> times;
  if (o.timings) times.emplace();
  const int code = VectorizeSteps(o, out);
  // A failed run prints no table. The sink is put back when this function returns, on success or
  // failure.
  if (times && code == kExitOk) times->Print(out);
  return code;
}

}  // namespace

// Returns the process exit code. Help and bad arguments end in the parser, before any device is
// opened.
int RunVectorize(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  VectorizeOptions o;
  if (const std::optional<int> done = ParseVectorizeOptions(args, o, out, err)) return *done;
  if (!o.batch.isBatch()) {
    // Results go to the stream RunWithProgress hands over, not straight to out, so that it
    // controls how they mix with the progress display.
    return RunWithProgress(o.pipeline.image, o.batch.verbose, out,
                           [&](std::ostream& result) { return VectorizeOne(o, result); });
  }
  return RunBatch(
      o.batch, ".xml",
      [&o](const std::string& input, const std::string& output, std::ostream& result) {
        // A fresh copy for each photo, so that the paths set below do not carry over to the next
        // one.
        VectorizeOptions one = o;
        one.pipeline.image = input;
        one.output = output;
        // Asks for the psnr_db line that the summary shows, even when no picture is written.
        one.score = true;
        if (!o.render.empty()) one.render = BatchOutputPath(o.batch.outDir, input, ".png");
        // Named after the photo, so that photos running at the same time do not write over each
        // other's file. This replaces the default that parsing derived from the single output
        // path.
        if (!o.maxResponseGiven)
          one.pipeline.steps.maxResponsePath = BatchOutputPath(o.batch.outDir, input, "-maxResponse.tiff");
        return VectorizeOne(one, result);
      },
      out, err);
}

}  // namespace app
