// The program's other input files under faults: the photograph given to the
// commands and the renderer's effect file. Each fault gives a clear message
// naming the file and a clean failure; nothing crashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_run.h"
#include "gfx/gpu_fixture.h"
#include "render/colorization.h"
#include "test_support.h"

namespace {

using testing_support::Cli;
using testing_support::CliRun;
using testing_support::TempDir;
using testing_support::TestData;
using testing_support::WriteFile;

// Runs both commands on each bad photograph. The curve file given to render is the same each time,
// so the photograph is the only input that varies, and the message must contain its full path.
TEST(FileFaults, BadPhotographsFailTheCommandsByName) {
  TempDir dir;
  WriteFile(dir.File("empty.jpg"), "");
  WriteFile(dir.File("text.jpg"), "a text file, not a photograph\n");
  const std::string jpeg = testing_support::ReadFile("Media/myImage.jpg");
  WriteFile(dir.File("truncated.jpg"), jpeg.substr(0, 200));
  std::filesystem::create_directory(dir.File("folder.jpg"));
  // missing.jpg is never written, so it stands for a path that does not exist; folder.jpg exists
  // but is a directory.
  const std::string photos[] = {dir.File("missing.jpg"), dir.File("empty.jpg"),
                                dir.File("text.jpg"),    dir.File("truncated.jpg"),
                                dir.File("folder.jpg"),  TestData("jpeg_huffman_overflow.jpg")};
  for (const std::string& photo : photos) {
    const CliRun render = Cli({"render", TestData("two_curves.xml"), "-o", dir.File("out.png"), "--image", photo});
    EXPECT_EQ(render.code, app::kExitFailed) << photo;
    EXPECT_NE(render.diag.find("(ERROR) : "), std::string::npos) << photo;
    EXPECT_NE(render.diag.find(photo), std::string::npos) << photo << ": " << render.diag;
    const CliRun vectorize = Cli({"vectorize", photo, "-o", dir.File("out.xml")});
    EXPECT_EQ(vectorize.code, app::kExitFailed) << photo;
    EXPECT_NE(vectorize.diag.find(photo), std::string::npos) << photo << ": " << vectorize.diag;
  }
  // All the runs share these two output paths, so one check after the loop shows that no failed
  // run left a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.xml")));
}

class EffectFaults : public gpu_test::GpuTest {};

// Create must return an object even when the effect fails, because the test dereferences the
// result without a null check; the failure shows in ready() and effectError().
TEST_F(EffectFaults, BadEffectFilesLeaveARendererThatDrawsNothing) {
  TempDir dir;
  WriteFile(dir.File("empty.fx"), "");
  // The explicit length carries the string past its embedded zero byte; built from the bare
  // literal it would end after 11 characters. The 18 bytes include the literal's closing zero.
  WriteFile(dir.File("garbage.fx"), std::string("\x01\x02\xff binary \x00 junk", 18));
  // Unlike the other files this one is laid out as an effect, but it holds a single technique, and
  // that too must leave the renderer not ready.
  WriteFile(dir.File("few.fx"),
            "//! technique DrawCurves\n//! pass P0\n//! vertex\nvoid main() { gl_Position = vec4(0.0); }\n"
            "//! fragment\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
  std::filesystem::create_directory(dir.File("folder.fx"));
  const std::string effects[] = {dir.File("missing.fx"), dir.File("empty.fx"), dir.File("garbage.fx"),
                                 dir.File("few.fx"), dir.File("folder.fx")};
  for (const std::string& effect : effects) {
    // Declared before Create and renewed for each effect, so the count below covers the messages
    // of this one load.
    testing_support::DiagCapture capture;
    std::unique_ptr<render::Colorization> c =
        render::Colorization::Create(device(), gfx::ImageRgbaF{8, 8, std::vector<float>(8 * 8 * 4, 0.5f)}, effect);
    EXPECT_FALSE(c->ready()) << effect;
    EXPECT_NE(c->effectError().find(std::filesystem::path(effect).filename().string()), std::string::npos)
        << effect << ": " << c->effectError();
    EXPECT_EQ(capture.Count("(ERROR) : "), 1) << effect << capture.Text();
    // Nothing is asserted about these calls: with a failed effect and an empty curve set they only
    // have to return without crashing.
    model::CurveSet set;
    c->RefreshCurves(set, 8, 8);
    c->CreatePaneTargets(8, 8);
    c->RenderImageDiffusion(set);
    c->RenderPaneDiffusion(set);
  }
}

}  // namespace
