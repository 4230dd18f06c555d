#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gfx/effect.h"
#include "gpu_fixture.h"
#include "test_support.h"

namespace {

using gpu_test::Pixel;
using Rgba = std::array<float, 4>;

class EffectTest : public gpu_test::GpuTest {};

TEST_F(EffectTest, FindsTechniquesAndCountsPasses) {
  auto effect = gfx::Effect::Load(testing_support::TestData("test_effect.fx"));
  ASSERT_TRUE(effect.ok()) << effect.error();
  struct Case {
    const char* name;
    int passes;  // 0: no such technique
  };
  const Case cases[] = {{"Solid", 1}, {"Squares", 2}, {"FiveTargets", 1}, {"Missing", 0}, {"solid", 0}};
  for (const Case& c : cases) {
    const std::optional<gfx::Technique> t = effect->FindTechnique(c.name);
    if (c.passes == 0) {
      EXPECT_FALSE(t.has_value()) << c.name;
    } else {
      ASSERT_TRUE(t.has_value()) << c.name;
      EXPECT_EQ(effect->PassCount(*t), c.passes) << c.name;
    }
  }
}

// Values live in the effect: set once, they reach every program that uses
// them, in any technique and pass, and names no program uses are harmless.
TEST_F(EffectTest, VariablesKeepTheirValuesAcrossPassesAndTechniques) {
  auto loaded = gfx::Effect::Load(testing_support::TestData("test_effect.fx"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  gfx::Effect& effect = loaded.value();
  const gfx::Variable color = effect.FindVariable("g_color");
  const gfx::Variable scale = effect.FindVariable("g_scale");
  const gfx::Variable unused = effect.FindVariable("g_notInAnyPass");
  const gfx::Variable unusedElement = effect.FindVariable("g_inTex", 3);
  effect.SetVector(color, Rgba{0, 0, 0.5f, 0});
  effect.SetFloat(scale, 0.25f);
  effect.SetFloat(unused, 7.0f);
  effect.SetTexture(unusedElement, nullptr);

  // The point at the centre becomes a square of half-side 0.25 in clip
  // units (2 x 2 pixels of an 8 x 8 target: columns and rows 3 and 4), and
  // the second pass adds g_color everywhere.
  const std::vector<float> centre = {0, 0, 0.5f};
  auto point = device().CreateMesh({{{"POSITION", 0, 3, 0}}, 12}, gfx::AsBytes(centre));
  ASSERT_TRUE(point.ok()) << point.error();
  gfx::Mesh quad = Quad();
  gfx::Texture target = Target(8, 8);
  device().ClearColor(target, {0, 0, 0, 0});
  DrawInto(target);
  const gfx::Technique squares = *effect.FindTechnique("Squares");
  effect.ApplyPass(squares, 0);
  device().Draw(point.value(), gfx::Topology::kPointList, 1);
  effect.ApplyPass(squares, 1);
  device().Draw(quad, gfx::Topology::kTriangleList, 6);
  // g_color also reaches the flat-colour technique without being set again.
  gfx::Texture second = Target(2, 2);
  DrawInto(second);
  effect.ApplyPass(*effect.FindTechnique("Solid"), 0);
  device().Draw(quad, gfx::Topology::kTriangleList, 6);

  const std::vector<float> back = device().ReadBack(target);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inSquare = x >= 3 && x <= 4 && y >= 3 && y <= 4;
      const Rgba expected = inSquare ? Rgba{1, 0, 0.5f, 1} : Rgba{0, 0, 0.5f, 0};
      EXPECT_EQ(Pixel(back, 8, x, y), expected) << x << "," << y << gpu_test::SaveActual("squares", 8, 8, back);
    }
  EXPECT_EQ(Pixel(device().ReadBack(second), 2, 1, 1), (Rgba{0, 0, 0.5f, 0}));
}

// Each element of a sampler array binds its own texture.
TEST_F(EffectTest, SamplerArrayElementsAreSetOneByOne) {
  auto loaded = gfx::Effect::Load(testing_support::TestData("test_effect.fx"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  gfx::Effect& effect = loaded.value();
  gfx::Texture element0 = Target(2, 2);
  gfx::Texture element1 = Target(2, 2);
  device().ClearColor(element0, {9, 9, 9, 9});
  device().ClearColor(element1, {0.25f, 0.5f, 0.75f, 1});
  effect.SetTexture(effect.FindVariable("g_inTex", 0), &element0);
  effect.SetTexture(effect.FindVariable("g_inTex", 1), &element1);
  effect.SetFloat(effect.FindVariable("g_scale"), 2.0f);
  const float uv[] = {0.5f, 0.5f};
  effect.SetVector(effect.FindVariable("g_uv"), uv);
  gfx::Texture target = Target(2, 2);
  DrawInto(target);
  effect.ApplyPass(*effect.FindTechnique("SampleAt"), 0);
  gfx::Mesh quad = Quad();
  device().Draw(quad, gfx::Topology::kTriangleList, 6);
  EXPECT_EQ(Pixel(device().ReadBack(target), 2, 0, 0), (Rgba{0.5f, 1, 1.5f, 2}));
}

// A compute pass sees the effect's values, writes its images with their own
// format, and what it wrote is there for the next read without a wait.
TEST_F(EffectTest, ComputePassesWriteImagesThatLaterReadsSee) {
  constexpr const char* kSplat =
      "//! common\n"
      "uniform float g_scale;\n"
      "//! technique Splat\n"
      "//! pass P0\n"
      "//! compute\n"
      "layout(local_size_x = 8) in;\n"
      "layout(r32ui) uniform uimage2D g_keys;\n"
      "void main() {\n"
      "  uint i = gl_GlobalInvocationID.x;\n"
      "  imageAtomicMin(g_keys, ivec2(i % 4u, 0), uint(g_scale) * 100u + i);\n"
      "}\n";
  auto description = gfx::ParseEffect(kSplat, "splat.fx");
  ASSERT_TRUE(description.ok()) << description.error();
  auto effect = gfx::Effect::Build(description.value());
  ASSERT_TRUE(effect.ok()) << effect.error();
  auto keys = device().CreateTexture(gfx::TextureFormat::kR32Uint, 4, 2);
  ASSERT_TRUE(keys.ok()) << keys.error();
  device().ClearUint(keys.value(), 1000);
  effect->SetFloat(effect->FindVariable("g_scale"), 2.0f);
  effect->SetTexture(effect->FindVariable("g_keys"), &keys.value());
  effect->ApplyPass(*effect->FindTechnique("Splat"), 0);
  // Sixteen invocations, four on each pixel of the bottom row: the least
  // value of each pixel's four is kept.
  device().Dispatch(2);
  const std::vector<float> read = device().ReadBack(keys.value());
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(Pixel(read, 4, x, 1)[0], 200.0f + static_cast<float>(x)) << x;
    EXPECT_EQ(Pixel(read, 4, x, 0)[0], 1000.0f) << x;
  }
}

// A shader error names file, technique, pass and stage, and the driver's
// message points at the effect file's own line, in a stage or in common;
// for a stage taken from another pass, the line where it is written.
TEST_F(EffectTest, CompileErrorsNameTheEffectFileLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::string vertex = "//! vertex\nvoid main() { gl_Position = vec4(0.0); }\n";
  const Case cases[] = {
      {"fragment stage",
       "//! technique Broken\n"  // 1
       "//! pass P0\n" +
           vertex +                                  // 2-4
           "//! fragment\n"                          // 5
           "out vec4 c;\n"                           // 6
           "void main() { c = undefinedThing; }\n",  // 7
       {"bad.fx: technique Broken, pass P0, fragment stage: compile failed", "bad.fx:7"}},
      {"common block",
       "//! common\n"          // 1
       "float broken = ;\n"    // 2
       "//! technique Fine\n"  // 3
       "//! pass First\n" +
           vertex +  // 4-6
           "//! fragment\nvoid main() {}\n",
       {"technique Fine, pass First, vertex stage", "bad.fx:2"}},
      {"stage taken from a pass further down",
       "//! technique First\n"  // 1
       "//! pass P0\n" +
           vertex +                         // 2-4
           "//! fragment from Second.P0\n"  // 5
           "//! technique Second\n"         // 6
           "//! pass P0\n" +
           vertex +                                  // 7-9
           "//! fragment\n"                          // 10
           "out vec4 c;\n"                           // 11
           "void main() { c = undefinedThing; }\n",  // 12
       {"technique First, pass P0, fragment stage (taken from Second.P0): compile failed", "bad.fx:12"}},
  };
  testing_support::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("bad.fx");
    testing_support::WriteFile(path, c.text);
    auto effect = gfx::Effect::Load(path);
    ASSERT_FALSE(effect.ok()) << c.name;
    for (const std::string& piece : c.expected) {
      EXPECT_NE(effect.error().find(piece), std::string::npos) << c.name << ": " << effect.error();
    }
  }
}

TEST_F(EffectTest, MissingFileIsAnError) {
  auto effect = gfx::Effect::Load("no/such/effect.fx");
  ASSERT_FALSE(effect.ok());
  EXPECT_EQ(effect.error(), "no/such/effect.fx: cannot open: No such file or directory");
}

}  // namespace
