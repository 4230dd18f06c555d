/*
 * Feeds effect text to ParseEffect under a made-up file name and checks either the description
 * that comes back or the start of the error message. Nothing is drawn and the GPU fixture is not
 * used, so a failure here points at parsing or at AssembleStage, not at a driver. The accepting
 * tests follow line numbers from the text into firstLine and on into the #line directives of the
 * assembled source. The rejecting tests are tables of small broken files, each paired with the
 * "file:line: reason" it must produce. The last test parses the effect file kept with the test
 * data.
 */
#include <gtest/gtest.h>

#include <string>

#include "gfx/effect.h"
#include "test_support.h"

namespace {

using gfx::ParseEffect;
using gfx::Stage;

// The trailing numbers are the line numbers the parser should count, and the test below expects 4,
// 10 and 14 by value, so a line added or removed here shifts those expectations. The text also
// carries awkward forms on purpose: an indented directive with extra spaces and a CRLF ending, a
// vertex stage with no body, and a last line without a line feed.
constexpr const char* kTwoTechniques =
    "// header comment\n"       // 1
    "\n"                        // 2
    "//! common\n"              // 3
    "uniform float g_scale;\n"  // 4
    "//! technique First\n"     // 5
    "//! pass P0\n"             // 6
    "//! depth off\n"           // 7
    "//! blend add\n"           // 8
    "//! vertex\n"              // 9
    "void main() {}\n"          // 10
    "//! geometry\n"            // 11
    "void main() {}\n"          // 12
    "  //!   fragment  \r\n"    // 13: indented, CRLF
    "void main() {}\n"          // 14
    "//! pass P1\n"             // 15
    "//! vertex\n"              // 16
    "void main() {}\n"          // 17
    "//! fragment\n"            // 18
    "void main() { }\n"         // 19
    "//! technique Second\n"    // 20
    "//! pass Only\n"           // 21
    "//! vertex\n"              // 22
    "//! fragment\n"            // 23
    "void main() {}";           // 24, no final line feed

TEST(ParseEffect, ReadsTechniquesPassesStagesAndLines) {
  auto parsed = ParseEffect(kTwoTechniques, "two.fx");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const gfx::EffectDescription& e = parsed.value();
  ASSERT_EQ(e.common.size(), 1u);
  EXPECT_EQ(e.common[0].text, "uniform float g_scale;\n");
  EXPECT_EQ(e.common[0].firstLine, 4);
  // The size checks are ASSERTs because the lines after them index the vectors; with EXPECT a
  // short result would be read out of bounds instead of ending the test.
  ASSERT_EQ(e.techniques.size(), 2u);
  EXPECT_EQ(e.techniques[0].name, "First");
  EXPECT_EQ(e.techniques[1].name, "Second");
  ASSERT_EQ(e.techniques[0].passes.size(), 2u);
  const gfx::PassDescription& p0 = e.techniques[0].passes[0];
  EXPECT_EQ(p0.name, "P0");
  EXPECT_EQ(p0.depth, gfx::DepthMode::kOff);
  EXPECT_EQ(p0.blend, gfx::BlendMode::kAdd);
  ASSERT_TRUE(p0.stages[static_cast<int>(Stage::kGeometry)]);
  EXPECT_EQ(p0.stages[static_cast<int>(Stage::kVertex)]->firstLine, 10);
  EXPECT_EQ(p0.stages[static_cast<int>(Stage::kFragment)]->firstLine, 14);
  const gfx::PassDescription& p1 = e.techniques[0].passes[1];
  // P1 has no depth or blend directive, so this shows the defaults, and also that "depth off" and
  // "blend add" from P0 do not carry over to the next pass of the technique.
  EXPECT_EQ(p1.depth, gfx::DepthMode::kOn);
  EXPECT_EQ(p1.blend, gfx::BlendMode::kOff);
  EXPECT_FALSE(p1.stages[static_cast<int>(Stage::kGeometry)]);
  const gfx::PassDescription& only = e.techniques[1].passes[0];
  EXPECT_EQ(only.stages[static_cast<int>(Stage::kVertex)]->text, "");
  // The input ends without a line feed, yet the stored text has one: the parser completes the last
  // line.
  EXPECT_EQ(only.stages[static_cast<int>(Stage::kFragment)]->text, "void main() {}\n");

  // The assembled stage keeps the file's line numbers through #line.
  const std::string source = gfx::AssembleStage(e, p0, Stage::kFragment);
  EXPECT_EQ(source, "#version 450 core\n#line 4\nuniform float g_scale;\n#line 14\nvoid main() {}\n");
}

TEST(ParseEffect, RejectsMalformedFilesWithFileAndLine) {
  const std::string pass = "//! pass P0\n//! vertex\nvoid main() {}\n//! fragment\nvoid main() {}\n";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"empty file", "", "e.fx:1: no technique in the effect"},
      {"only comments", "// nothing\n\n", "e.fx:2: no technique in the effect"},
      {"missing technique name", "//! technique\n" + pass, "e.fx:1: technique needs exactly one name"},
      {"bad technique name", "//! technique 9lives\n" + pass, "e.fx:1: technique name \"9lives\" is not an identifier"},
      {"two technique names", "//! technique A B\n" + pass, "e.fx:1: technique needs exactly one name"},
      {"pass outside technique", pass, "e.fx:1: pass outside a technique"},
      {"pass without name", "//! technique A\n//! pass\n", "e.fx:2: pass needs exactly one name"},
      {"stage outside pass", "//! technique A\n//! vertex\n", "e.fx:2: vertex stage outside a pass"},
      {"stage in common", "//! common\n//! fragment\n", "e.fx:2: fragment stage outside a pass"},
      {"unknown directive", "//! technique A\n//! pixel\n", "e.fx:2: unknown directive \"pixel\""},
      {"empty directive", "//!\n", "e.fx:1: empty directive"},
      {"text before any section", "void main() {}\n", "e.fx:1: GLSL outside a section"},
      {"text between pass and stage", "//! technique A\n//! pass P0\nfloat x;\n", "e.fx:3: GLSL outside a stage"},
      {"version line", "//! common\n#version 330\n", "e.fx:2: #version is supplied by the loader"},
      {"no fragment stage", "//! technique A\n//! pass P0\n//! vertex\nvoid main() {}\n",
       "e.fx:2: pass P0 has no fragment stage"},
      {"no vertex stage", "//! technique A\n//! pass P0\n//! fragment\nvoid main() {}\n",
       "e.fx:2: pass P0 has no vertex stage"},
      {"technique without passes", "//! technique A\n//! technique B\n" + pass, "e.fx:1: technique A has no passes"},
      {"duplicate technique", "//! technique A\n" + pass + "//! technique A\n" + pass,
       "e.fx:7: technique A already defined at line 1"},
      {"duplicate pass", "//! technique A\n" + pass + pass, "e.fx:7: pass P0 already defined in technique A"},
      {"stage twice", "//! technique A\n//! pass P0\n//! vertex\n//! vertex\n",
       "e.fx:4: vertex stage given twice in pass P0"},
      {"unknown depth mode", "//! technique A\n//! pass P0\n//! depth maybe\n", "e.fx:3: unknown depth mode \"maybe\""},
      {"blend outside pass", "//! technique A\n//! blend add\n", "e.fx:2: blend outside a pass"},
      {"compute beside a vertex stage", "//! technique A\n//! pass P0\n//! compute\nvoid main() {}\n//! vertex\n",
       "e.fx:2: pass P0 has a compute stage and other stages"},
      {"fragment beside a compute stage", "//! technique A\n//! pass P0\n//! fragment\n//! compute from A.P0\n",
       "e.fx:2: pass P0 has a compute stage and other stages"},
      {"control bytes in a name", std::string("//! technique A\x01\n") + pass,
       "e.fx:1: technique name \"A?\" is not an identifier"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseEffect(c.text, "e.fx");
    // The message can only be checked when parsing failed, so a text that is wrongly accepted ends
    // the test here and the later rows do not run. A wrong message lets the loop go on.
    ASSERT_FALSE(parsed.ok()) << c.name;
    // Only the start is compared, which pins file, line and reason but lets a message continue
    // with further advice.
    EXPECT_TRUE(parsed.error().starts_with(c.expected)) << c.name << ": got \"" << parsed.error() << "\"";
  }
}

// Band takes its geometry from Wide while Wide takes its vertex from Band. That is no cycle,
// because references are followed per stage and each one ends at a pass that writes that stage. It
// also needs forward references to work, since Wide comes after Band.
constexpr const char* kTakenStages =
    "//! common\n"                      // 1
    "float Shared() { return 1.0; }\n"  // 2
    "//! technique Curves\n"            // 3
    "//! pass Band\n"                   // 4
    "//! vertex\n"                      // 5
    "void main() { band(); }\n"         // 6
    "//! geometry from Lines.Wide\n"    // 7: a pass further down
    "//! fragment\n"                    // 8
    "void main() {}\n"                  // 9
    "//! technique Lines\n"             // 10
    "//! pass Wide\n"                   // 11
    "//! vertex from Curves.Band\n"     // 12
    "//! geometry\n"                    // 13
    "void main() { wide(); }\n"         // 14
    "//! fragment\n"                    // 15
    "void main() { lines(); }\n"        // 16
    "//! pass Thin\n"                   // 17
    "//! depth off\n"                   // 18
    "//! vertex from Curves.Band\n"     // 19
    "//! fragment from Lines.Wide\n";   // 20

// A taken stage is the writer's block, text and lines alike, so the
// compiler reports the lines where it is written.
TEST(ParseEffect, TakenStagesAreTheWritersBlocks) {
  auto parsed = ParseEffect(kTakenStages, "taken.fx");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const gfx::EffectDescription& e = parsed.value();
  const gfx::PassDescription& band = e.techniques[0].passes[0];
  const gfx::PassDescription& wide = e.techniques[1].passes[0];
  const gfx::PassDescription& thin = e.techniques[1].passes[1];
  // The pass members are references into the description held by parsed, which must outlive the
  // table. In the "written" row pass and writer are the same object, so there only the check of
  // takenFrom tells anything.
  struct Case {
    const char* name;
    const gfx::PassDescription& pass;
    Stage stage;
    const gfx::PassDescription& writer;
    const char* from;  // "Technique.Pass", or "" for a stage the pass writes
  };
  const Case cases[] = {
      {"band vertex, written", band, Stage::kVertex, band, ""},
      {"band geometry, from a later pass", band, Stage::kGeometry, wide, "Lines.Wide"},
      {"wide vertex", wide, Stage::kVertex, band, "Curves.Band"},
      {"thin vertex", thin, Stage::kVertex, band, "Curves.Band"},
      {"thin fragment", thin, Stage::kFragment, wide, "Lines.Wide"},
  };
  for (const Case& c : cases) {
    const int s = static_cast<int>(c.stage);
    ASSERT_TRUE(c.pass.stages[s]) << c.name;
    EXPECT_EQ(c.pass.stages[s]->text, c.writer.stages[s]->text) << c.name;
    EXPECT_EQ(c.pass.stages[s]->firstLine, c.writer.stages[s]->firstLine) << c.name;
    EXPECT_EQ(gfx::AssembleStage(e, c.pass, c.stage), gfx::AssembleStage(e, c.writer, c.stage)) << c.name;
    const std::optional<gfx::StageReference>& from = c.pass.takenFrom[s];
    // An empty takenFrom means the pass wrote the stage itself and gives "". Otherwise the two
    // names are joined again, so "Lines" and "Wide" become "Lines.Wide".
    EXPECT_EQ(from ? from->technique + "." + from->pass : "", c.from) << c.name;
  }
  EXPECT_EQ(thin.stages[static_cast<int>(Stage::kFragment)]->text, "void main() { lines(); }\n");
  EXPECT_EQ(thin.takenFrom[static_cast<int>(Stage::kVertex)]->line, 19);
  // Taking the fragment stage from Wide brings nothing else along: Wide's geometry stage stays
  // out.
  EXPECT_FALSE(thin.stages[static_cast<int>(Stage::kGeometry)]);
  EXPECT_EQ(thin.depth, gfx::DepthMode::kOff);
  EXPECT_EQ(gfx::AssembleStage(e, wide, Stage::kVertex),
            "#version 450 core\n#line 2\nfloat Shared() { return 1.0; }\n#line 6\nvoid main() { band(); }\n");
}

TEST(ParseEffect, RejectsBadTakenStagesWithFileAndLine) {
  const std::string writer = "//! technique A\n//! pass P0\n//! vertex\nvoid main() {}\n//! fragment\nvoid main() {}\n";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A reference may go one step only: it must name a pass that writes the stage, so a reference to
  // a reference fails, and so does a pass naming itself. When a stage is both written and taken,
  // the error carries the later of the two lines, and "written at" means the stage directive, not
  // the first line of its text.
  const Case cases[] = {
      {"unknown technique", writer + "//! pass P1\n//! vertex from B.P0\n//! fragment from A.P0\n",
       "e.fx:8: vertex from B.P0: no technique B"},
      {"unknown pass", writer + "//! pass P1\n//! vertex from A.P9\n//! fragment from A.P0\n",
       "e.fx:8: vertex from A.P9: technique A has no pass P9"},
      {"pass without that stage",
       writer + "//! pass P1\n//! vertex from A.P0\n//! geometry from A.P0\n"
                "//! fragment from A.P0\n",
       "e.fx:9: geometry from A.P0: that pass has no geometry stage"},
      {"reference to a reference",
       writer + "//! pass P1\n//! vertex from A.P0\n//! fragment from A.P0\n"
                "//! pass P2\n//! vertex from A.P1\n//! fragment from A.P0\n",
       "e.fx:11: vertex from A.P1: that pass takes the stage from A.P0 in turn; name the pass that writes it"},
      {"reference to itself", writer + "//! pass P1\n//! vertex from A.P1\n//! fragment from A.P0\n",
       "e.fx:8: vertex from A.P1: that pass takes the stage from A.P1 in turn"},
      {"written, then taken",
       writer + "//! pass P1\n//! vertex\nvoid main() {}\n//! vertex from A.P0\n"
                "//! fragment from A.P0\n",
       "e.fx:10: vertex stage of pass P1 given both ways: written at line 8 and taken from A.P0 at line 10"},
      {"taken, then written",
       writer + "//! pass P1\n//! fragment from A.P0\n//! fragment\nvoid main() {}\n"
                "//! vertex from A.P0\n",
       "e.fx:9: fragment stage of pass P1 given both ways: written at line 9 and taken from A.P0 at line 8"},
      {"taken twice", writer + "//! pass P1\n//! vertex from A.P0\n//! vertex from A.P0\n",
       "e.fx:9: vertex stage given twice in pass P1"},
      {"no pass named", writer + "//! pass P1\n//! vertex from A\n", "e.fx:8: vertex from needs one TECHNIQUE.PASS"},
      {"nothing named", writer + "//! pass P1\n//! vertex from\n", "e.fx:8: vertex from needs one TECHNIQUE.PASS"},
      {"two places named", writer + "//! pass P1\n//! vertex from A.P0 A.P0\n",
       "e.fx:8: vertex from needs one TECHNIQUE.PASS"},
      {"bad pass name", writer + "//! pass P1\n//! vertex from A.9\n", "e.fx:8: vertex from needs one TECHNIQUE.PASS"},
      {"other word", writer + "//! pass P1\n//! vertex of A.P0\n",
       "e.fx:8: vertex takes no arguments but \"from TECHNIQUE.PASS\""},
      {"taken outside a pass", "//! technique A\n//! vertex from A.P0\n", "e.fx:2: vertex stage outside a pass"},
      {"taken stages count as given", writer + "//! pass P1\n//! vertex from A.P0\n",
       "e.fx:7: pass P1 has no fragment stage"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseEffect(c.text, "e.fx");
    ASSERT_FALSE(parsed.ok()) << c.name;
    // The prefix match matters for "reference to itself", whose expected text stops at "in turn";
    // the row before it also checks the advice that follows.
    EXPECT_TRUE(parsed.error().starts_with(c.expected)) << c.name << ": got \"" << parsed.error() << "\"";
  }
}

TEST(ParseEffect, ParsesTheTestEffectFile) {
  const std::string text = testing_support::ReadFile(testing_support::TestData("test_effect.fx"));
  // Empty text would fail to parse with "no technique in the effect", so this check keeps an
  // unreadable data file apart from a parser fault.
  ASSERT_FALSE(text.empty());
  auto parsed = ParseEffect(text, "test_effect.fx");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The count is tied to the data file: adding or removing a technique there means changing it
  // here too.
  EXPECT_EQ(parsed->techniques.size(), 8u);
}

}  // namespace
