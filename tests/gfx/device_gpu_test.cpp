/*
 * Draws small pictures with known results through the graphics device and compares the pixels read
 * back from the targets. The fixture loads one effect file for each test; a test then creates and
 * clears its targets, binds them with a viewport, sets the effect's variables, applies a pass,
 * draws and reads back. Bound targets, viewport and effect variables stay in force from one draw
 * to the next, and several tests rely on that. Row 0 of every read-back is the top row, and much
 * of the code checks that uploads, viewports and clip space agree with it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/device.h"
#include "gfx/effect.h"
#include "gpu_fixture.h"
#include "test_support.h"

namespace {

using gfx::Texture;
using gfx::TextureFormat;
using gpu_test::Near;
using gpu_test::Pixel;
using Rgba = std::array<float, 4>;

// GoogleTest builds a new fixture object for each test, so the effect is loaded afresh and no
// variable set by one test reaches another.
class Device : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // A fatal assertion in the base class's SetUp only returns from that function, so it has to be
    // checked here before going on. A fatal failure in this function keeps the test body from
    // running, so the bodies can use effect_ without checking it.
    if (HasFatalFailure()) return;
    auto loaded = gfx::Effect::Load(testing_support::TestData("test_effect.fx"));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    effect_ = std::make_unique<gfx::Effect>(std::move(loaded.value()));
  }

  // An unknown name is recorded as a failure, and an empty technique is returned so that the
  // caller can carry on. ASSERT_TRUE cannot be used here, because it returns without a value.
  gfx::Technique Tech(const char* name) {
    auto t = effect_->FindTechnique(name);
    EXPECT_TRUE(t.has_value()) << name;
    return t.value_or(gfx::Technique{});
  }

  // Callers set the colour before they apply the pass that uses it.
  void SetColor(const Rgba& rgba) { effect_->SetVector(effect_->FindVariable("g_color"), rgba); }

  // Draws the quad with the flat-colour technique into whatever is bound.
  void FillQuad(const Rgba& rgba) {
    // Targets and viewport must already be bound. The quad is two triangles, hence six vertices.
    gfx::Mesh quad = Quad();
    SetColor(rgba);
    effect_->ApplyPass(Tech("Solid"), 0);
    device().Draw(quad, gfx::Topology::kTriangleList, 6);
  }

  // Counts pixels of the read-back that differ from `background`.
  static int CountNot(const std::vector<float>& rgba, int width, int height, const Rgba& background) {
    // Looks at the whole picture, so stray pixels are found that checks at chosen positions would
    // miss.
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += Near(Pixel(rgba, width, x, y), background, 1e-6f) ? 0 : 1;
    return n;
  }

  // Empty until SetUp has loaded the file. As a member of the derived class it is destroyed before
  // the members of GpuTest.
  std::unique_ptr<gfx::Effect> effect_;
};

TEST_F(Device, ClearsAndReadsBackUnclampedValues) {
  // Negative and large values show that nothing is clamped to 0 to 1, and 1e6 is beyond the 65504
  // a half float can hold. Each number is exact in a 32-bit float, so the comparison needs no
  // tolerance. The final zeros must replace what the earlier clears left.
  const Rgba values[] = {{-1, -1, -1, -1}, {1e6f, -2.5f, 0.125f, 3}, {0, 0, 0, 0}};
  Texture target = Target(7, 5);
  for (const Rgba& v : values) {
    device().ClearColor(target, v);
    const std::vector<float> back = device().ReadBack(target);
    // The unequal sides, 7 and 5, would expose a swap of width and height in the pixel checks
    // below.
    ASSERT_EQ(back.size(), 7u * 5u * 4u);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(Pixel(back, 7, x, y), v) << x << "," << y;
  }
}

TEST_F(Device, DrawsFiveTargetsAtOnceWithDepth) {
  std::vector<Texture> targets;
  for (int i = 0; i < 5; ++i) targets.push_back(Target(8, 8));
  Texture depth = Target(8, 8, TextureFormat::kDepth32F);
  // The addresses are taken only after all five targets are in the vector, as a later push_back
  // could move them.
  const Texture* colors[5];
  for (int i = 0; i < 5; ++i) {
    colors[i] = &targets[i];
    device().ClearColor(targets[i], {-1, -1, -1, -1});
  }
  device().ClearDepth(depth, 1.0f);
  device().SetTargets(colors, &depth);
  device().SetViewport({0, 0, 8, 8});
  gfx::Mesh quad = Quad();
  SetColor({0.5f, -0.25f, 100.0f, 1.0f});
  effect_->ApplyPass(Tech("FiveTargets"), 0);
  device().Draw(quad, gfx::Topology::kTriangleList, 6);
  for (int i = 0; i < 5; ++i) {
    // Target i should hold the colour times i + 1, so swapped or repeated outputs are noticed:
    // target 2 must read 1.5, -0.75, 300, 3. These products are exact in a float.
    const float k = static_cast<float>(i + 1);
    const std::vector<float> back = device().ReadBack(targets[i]);
    EXPECT_EQ(Pixel(back, 8, 3, 5), (Rgba{0.5f * k, -0.25f * k, 100.0f * k, k})) << "target " << i;
  }
}

// Points at known clip positions must land at known rows counted from the
// top: clip y = +1 is row 0.
TEST_F(Device, ClipSpaceTopLeftIsRowZero) {
  struct Case {
    const char* name;
    float clipX, clipY;
    int column, row;
    Rgba color;
  };
  // Pixel centres of a 16 x 16 target sit at clip -1 + (2k + 1) / 16.
  const Case cases[] = {
      {"top-left", -0.9375f, 0.9375f, 0, 0, {1, 0, 0, 1}},
      {"top-right", 0.9375f, 0.9375f, 15, 0, {0, 1, 0, 1}},
      {"bottom-left", -0.9375f, -0.9375f, 0, 15, {0, 0, 1, 1}},
      {"near top, left of middle", -0.5625f, 0.8125f, 3, 1, {1, 1, 0, 1}},
  };
  // Seven floats a vertex: three for the position, then four for the colour.
  std::vector<float> vertices;
  for (const Case& c : cases) {
    vertices.insert(vertices.end(), {c.clipX, c.clipY, 0.5f});
    vertices.insert(vertices.end(), c.color.begin(), c.color.end());
  }
  // The layout mirrors that order: the colour starts after 3 * 4 = 12 bytes, and a vertex takes 7
  // * 4 = 28.
  const gfx::VertexLayout layout{{{"POSITION", 0, 3, 0}, {"TEXTURE", 0, 4, 12}}, 28};
  auto points = device().CreateMesh(layout, gfx::AsBytes(vertices));
  ASSERT_TRUE(points.ok()) << points.error();
  Texture target = Target(16, 16);
  device().ClearColor(target, {0, 0, 0, 0});
  DrawInto(target);
  effect_->ApplyPass(Tech("Points"), 0);
  device().Draw(points.value(), gfx::Topology::kPointList, 4);
  const std::vector<float> back = device().ReadBack(target);
  for (const Case& c : cases) {
    // GoogleTest evaluates the streamed operands only when the check fails, so SaveActual is not
    // called for a passing case.
    EXPECT_EQ(Pixel(back, 16, c.column, c.row), c.color) << c.name << gpu_test::SaveActual("clip-points", 16, 16, back);
  }
  // Four changed pixels in all means that each point covers exactly one pixel.
  EXPECT_EQ(CountNot(back, 16, 16, {0, 0, 0, 0}), 4);
}

// Viewports count y from the top of the target, for texture targets and for
// a target set of another height bound later.
TEST_F(Device, ViewportsAreMeasuredFromTheTop) {
  struct Case {
    const char* name;
    int targetWidth, targetHeight;
    gfx::Viewport viewport;
  };
  // GL measures a viewport from the bottom, so y becomes height - y - viewport height. The band in
  // rows 2 to 5 starts at 16 - 2 - 4 = 10 in GL's terms. The last case gives 12 - 8 - 4 = 0, while
  // a height of 16 kept from an earlier target would give 4 and draw in the wrong rows.
  const Case cases[] = {
      {"top-left quarter", 16, 16, {0, 0, 8, 8}},
      {"band near the top", 16, 16, {4, 2, 8, 4}},
      {"bottom-right corner", 16, 12, {10, 8, 6, 4}},
  };
  const Rgba red{1, 0, 0, 1};
  for (const Case& c : cases) {
    Texture target = Target(c.targetWidth, c.targetHeight);
    device().ClearColor(target, {0, 0, 0, 0});
    const Texture* colors[] = {&target};
    // The viewport is set before the targets, as the renderer may do: the
    // conversion must follow the new target's height.
    device().SetViewport(c.viewport);
    device().SetTargets(colors);
    FillQuad(red);
    const std::vector<float> back = device().ReadBack(target);
    int wrong = 0;
    for (int y = 0; y < c.targetHeight; ++y) {
      for (int x = 0; x < c.targetWidth; ++x) {
        // Half-open on both axes: x = 4 with a width of 8 covers columns 4 to 11.
        const bool inside = x >= c.viewport.x && x < c.viewport.x + c.viewport.width && y >= c.viewport.y &&
                            y < c.viewport.y + c.viewport.height;
        wrong += Pixel(back, c.targetWidth, x, y) == (inside ? red : Rgba{0, 0, 0, 0}) ? 0 : 1;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name << gpu_test::SaveActual("viewport", c.targetWidth, c.targetHeight, back);
  }
}

// An uploaded image whose top row is red: read back with red in row 0,
// sampled red at v near 1, and copied upright by the quad.
TEST_F(Device, UploadedImagesKeepTheTopRowOnTop) {
  const int w = 4;
  const int h = 4;
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red marks the top row and blue the others, so an upside-down image shows at once. Green is
      // 0, 60, 120 or 180 by column, which would reveal a mirrored one.
      const bool top = y == 0;
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(top ? 255 : 0), static_cast<std::uint8_t>(x * 60),
                                 static_cast<std::uint8_t>(top ? 0 : 255), 255});
    }
  auto image = device().CreateTexture(TextureFormat::kRgba8, w, h, gfx::AsBytes(bytes));
  ASSERT_TRUE(image.ok()) << image.error();
  // Nearest filtering returns one texel unblended. With four rows, v = 0.97 falls at 3.88, in the
  // last row of texture space, and v = 0.03 at 0.12, in the first.
  image->SetFilter(gfx::Filter::kNearest);

  const std::vector<float> direct = device().ReadBack(image.value());
  // Float i of the read-back matches byte i of the upload, so both must use the same order of
  // rows, columns and channels.
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_NEAR(direct[i], bytes[i] / 255.0f, 1e-6f) << i;

  struct Case {
    const char* name;
    float v;
    Rgba expected;
  };
  const Case cases[] = {{"v near 1 is the top row", 0.97f, {1, 0, 0, 1}},
                        {"v near 0 is the bottom row", 0.03f, {0, 0, 1, 1}}};
  Texture target = Target(8, 8);
  gfx::Mesh quad = Quad();
  for (const Case& c : cases) {
    DrawInto(target);
    effect_->SetTexture(effect_->FindVariable("g_inTex", 1), &image.value());
    effect_->SetFloat(effect_->FindVariable("g_scale"), 1.0f);
    const float uv[] = {0.1f, c.v};  // column 0: green channel 0
    effect_->SetVector(effect_->FindVariable("g_uv"), uv);
    effect_->ApplyPass(Tech("SampleAt"), 0);
    device().Draw(quad, gfx::Topology::kTriangleList, 6);
    const std::vector<float> back = device().ReadBack(target);
    EXPECT_TRUE(Near(Pixel(back, 8, 5, 2), c.expected, 1e-3f)) << c.name;
  }

  // Copying through the quad's texture coordinates must not flip: a 4 x 4
  // target receives the image texel for texel.
  Texture copy = Target(w, h);
  DrawInto(copy);
  effect_->SetTexture(effect_->FindVariable("g_inTex", 0), &image.value());
  effect_->ApplyPass(Tech("Copy"), 0);
  device().Draw(quad, gfx::Topology::kTriangleList, 6);
  const std::vector<float> copied = device().ReadBack(copy);
  // The tolerance of 1e-3 is below one 8-bit step, 1/255 or about 0.0039, so a texel that is off
  // by a single level still fails.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_NEAR(copied[i], bytes[i] / 255.0f, 1e-3f) << "float " << i << gpu_test::SaveActual("copy", w, h, copied);
  }
}

TEST_F(Device, FloatUploadRoundTripsTopRowFirst) {
  std::vector<float> pixels(3 * 2 * 4);
  // The values run from -5.5 to 17.5 in steps of one, all different and exact in a float. Swapped
  // rows or channels would therefore break the plain equality below.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i) - 5.5f;
  auto texture = device().CreateTexture(TextureFormat::kRgba32F, 3, 2, gfx::AsBytes(pixels));
  ASSERT_TRUE(texture.ok()) << texture.error();
  EXPECT_EQ(device().ReadBack(texture.value()), pixels);
  // A 3 x 3 image needs 36 floats and only 24 are given, so creation must report an error.
  auto wrongSize = device().CreateTexture(TextureFormat::kRgba32F, 3, 3, gfx::AsBytes(pixels));
  EXPECT_FALSE(wrongSize.ok());
}

TEST_F(Device, DrawsIndexedMeshesOfBothIndexSizes) {
  // Left half of the target: two triangles through four corner vertices.
  const std::vector<float> corners = {-1, -1, 0.5f, 0, -1, 0.5f, -1, 1, 0.5f, 0, 1, 0.5f};
  // Both triangles wind counter-clockwise and share the edge between vertices 1 and 2.
  const std::vector<std::uint16_t> small = {0, 1, 2, 1, 3, 2};
  // The same triangles in wider indices. Read as 16-bit on a little-endian machine they would
  // begin 0, 0, 1, 0, 2, 0, which are triangles without area, so a mixed-up index type leaves the
  // target empty.
  const std::vector<std::uint32_t> large = {0, 1, 2, 1, 3, 2};
  struct Case {
    const char* name;
    gfx::IndexType type;
    // Only a view: the index vectors above must outlive the cases.
    std::span<const std::byte> indices;
  };
  const Case cases[] = {{"16-bit", gfx::IndexType::kUint16, gfx::AsBytes(small)},
                        {"32-bit", gfx::IndexType::kUint32, gfx::AsBytes(large)}};
  const gfx::VertexLayout layout{{{"POSITION", 0, 3, 0}}, 12};
  const Rgba green{0, 1, 0, 1};
  for (const Case& c : cases) {
    auto mesh = device().CreateMesh(layout, gfx::AsBytes(corners), c.type, c.indices);
    ASSERT_TRUE(mesh.ok()) << c.name << ": " << mesh.error();
    EXPECT_EQ(mesh->indexCount(), 6) << c.name;
    Texture target = Target(8, 4);
    device().ClearColor(target, {0, 0, 0, 0});
    DrawInto(target);
    SetColor(green);
    effect_->ApplyPass(Tech("Solid"), 0);
    device().DrawIndexed(mesh.value(), gfx::Topology::kTriangleList, 6);
    const std::vector<float> back = device().ReadBack(target);
    // Four columns by four rows, so the two triangles must cover the half without a gap along
    // their shared edge.
    EXPECT_EQ(CountNot(back, 8, 4, {0, 0, 0, 0}), 16) << c.name;
    EXPECT_EQ(Pixel(back, 8, 0, 0), green) << c.name;
    EXPECT_EQ(Pixel(back, 8, 3, 3), green) << c.name;
    EXPECT_EQ(Pixel(back, 8, 4, 0), (Rgba{0, 0, 0, 0})) << c.name;
  }
}

TEST_F(Device, RewritesVerticesInPlace) {
  const gfx::VertexLayout layout{{{"POSITION", 0, 3, 0}, {"TEXTURE", 0, 4, 12}}, 28};
  std::vector<float> point = {-0.625f, 0.625f, 0.5f, 1, 1, 1, 1};  // column 1, row 1 of 8 x 8
  auto mesh = device().CreateMesh(layout, gfx::AsBytes(point));
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  // Pixel k of 8 has its centre at -1 + (2k + 1) / 8, so 0.625 is column 6. Clip y runs upwards,
  // which makes -0.625 row 6 from the top.
  point[0] = 0.625f;   // column 6
  point[1] = -0.625f;  // row 6
  ASSERT_TRUE(mesh->UpdateVertices(gfx::AsBytes(point)).ok());
  // Two vertices are 56 bytes where the mesh holds 28, so the update must be refused. The draw
  // follows the refusal, so it also shows that the mesh still has the point from the first update.
  const std::vector<float> twoPoints(14, 0.0f);
  const core::Status wrong = mesh->UpdateVertices(gfx::AsBytes(twoPoints));
  EXPECT_FALSE(wrong.ok());

  Texture target = Target(8, 8);
  device().ClearColor(target, {0, 0, 0, 0});
  DrawInto(target);
  effect_->ApplyPass(Tech("Points"), 0);
  device().Draw(mesh.value(), gfx::Topology::kPointList, 1);
  const std::vector<float> back = device().ReadBack(target);
  EXPECT_EQ(Pixel(back, 8, 6, 6), (Rgba{1, 1, 1, 1}));
  // A single changed pixel also proves that nothing is drawn at the old position.
  EXPECT_EQ(CountNot(back, 8, 8, {0, 0, 0, 0}), 1);
}

TEST_F(Device, RejectsLayoutsTheSemanticMappingCannotPlace) {
  struct Case {
    const char* name;
    gfx::VertexLayout layout;
    // Only a part of the error text has to match.
    const char* expected;
  };
  // Each layout should break one rule. Five components fill their stride of 20 bytes exactly, so
  // the count itself is what does not fit, whereas the element at offset 8 ends at 8 + 2 * 4 = 16,
  // beyond its stride of 12. The repeated element has room for both copies and is refused for the
  // repetition.
  const Case cases[] = {
      {"unknown semantic", {{{"NORMAL", 0, 3, 0}}, 12}, "NORMAL 0 has no attribute location"},
      {"second position", {{{"POSITION", 1, 3, 0}}, 12}, "POSITION 1 has no attribute location"},
      {"texture index too high", {{{"TEXTURE", 15, 2, 0}}, 12}, "TEXTURE 15 has no attribute location"},
      {"five components", {{{"POSITION", 0, 5, 0}}, 20}, "does not fit"},
      {"past the stride", {{{"POSITION", 0, 3, 0}, {"TEXTURE", 0, 2, 8}}, 12}, "does not fit"},
      {"element twice", {{{"TEXTURE", 1, 2, 0}, {"TEXTURE", 1, 2, 8}}, 16}, "appears twice"},
      {"no stride", {{{"POSITION", 0, 3, 0}}, 0}, "stride must be positive"},
  };
  const std::vector<float> data(12, 0.0f);
  for (const Case& c : cases) {
    // Passes no vertex bytes, so the amount of data cannot clash with a stride. The expected text
    // then confirms that the layout was the reason for the refusal.
    auto mesh = device().CreateMesh(c.layout, std::span<const std::byte>(gfx::AsBytes(data)).first(0));
    ASSERT_FALSE(mesh.ok()) << c.name;
    EXPECT_NE(mesh.error().find(c.expected), std::string::npos) << c.name << ": " << mesh.error();
  }
}

TEST_F(Device, TargetScopeRestoresTargetsAndViewport) {
  Texture outer = Target(8, 8);
  Texture inner = Target(4, 4);
  device().ClearColor(outer, {0, 0, 0, 0});
  const Texture* outerSet[] = {&outer};
  device().SetTargets(outerSet);
  const gfx::Viewport outerViewport{0, 0, 4, 4};
  device().SetViewport(outerViewport);
  {
    // Must be a named object: it puts the outer state back when the block ends, and nothing else
    // here does so.
    gfx::TargetScope scope(device());
    const Texture* innerSet[] = {&inner};
    device().SetTargets(innerSet);
    // The same numbers as outside mean different GL rows: the viewport starts at 4 - 0 - 4 = 0 in
    // the inner target but at 8 - 0 - 4 = 4 in the outer one. The last fill reaches the outer
    // target's top rows only if the conversion uses its height again.
    device().SetViewport({0, 0, 4, 4});
    FillQuad({0, 0, 1, 1});
  }
  EXPECT_EQ(device().viewport(), outerViewport);
  ASSERT_FALSE(device().targets().backBuffer);
  // Compares addresses: the device hands back the pointer it was given, so a bound texture must
  // stay alive and in place.
  EXPECT_EQ(device().targets().colors[0], &outer);
  FillQuad({1, 0, 0, 1});
  const std::vector<float> back = device().ReadBack(outer);
  EXPECT_EQ(Pixel(back, 8, 0, 0), (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(Pixel(back, 8, 0, 4), (Rgba{0, 0, 0, 0}));  // below the top-left viewport
  // The 4 x 4 viewport limits the red fill to 16 pixels; blue from the inner fill would add to the
  // count or replace the red.
  EXPECT_EQ(CountNot(back, 8, 8, {0, 0, 0, 0}), 16);
}

TEST_F(Device, DepthTestKeepsTheNearerDraw) {
  Texture color = Target(4, 4);
  Texture depth = Target(4, 4, TextureFormat::kDepth32F);
  device().ClearColor(color, {0, 0, 0, 0});
  device().ClearDepth(depth, 1.0f);
  const Texture* colors[] = {&color};
  device().SetTargets(colors, &depth);
  device().SetViewport({0, 0, 4, 4});
  gfx::Mesh quad = Quad();
  struct Draw {
    float z;
    Rgba color;
    Rgba expected;
  };
  // The order matters, because the depth buffer is not cleared in between. Red at 0.3 is kept when
  // green arrives at 0.6, and blue at 0.1 then replaces it. Without a depth test the second draw
  // would leave green.
  const Draw draws[] = {{0.3f, {1, 0, 0, 1}, {1, 0, 0, 1}},
                        {0.6f, {0, 1, 0, 1}, {1, 0, 0, 1}},  // farther: rejected
                        {0.1f, {0, 0, 1, 1}, {0, 0, 1, 1}}};
  for (const Draw& d : draws) {
    // In this technique g_scale carries the depth of the quad.
    effect_->SetFloat(effect_->FindVariable("g_scale"), d.z);
    SetColor(d.color);
    effect_->ApplyPass(Tech("SolidDepth"), 0);
    device().Draw(quad, gfx::Topology::kTriangleList, 6);
    // The targets are bound once before the loop, so reading back must leave them bound for the
    // next draw.
    EXPECT_EQ(Pixel(device().ReadBack(color), 4, 2, 2), d.expected) << "z " << d.z;
  }
}

// A texture's name is recycled by GL once it is deleted; a framebuffer cached
// for the old texture must not capture draws meant for the new one.
TEST_F(Device, ReleasedTexturesLeaveNoStaleFramebuffer) {
  {
    // Drawing into the first texture makes the device use a framebuffer for it before the end of
    // the block releases it. The second has the same size and format, so only its identity
    // differs.
    Texture first = Target(4, 4);
    DrawInto(first);
    FillQuad({1, 1, 1, 1});
  }
  Texture second = Target(4, 4);
  device().ClearColor(second, {0, 0, 0, 0});
  DrawInto(second);
  FillQuad({0, 1, 0, 1});
  // Had the draw gone to the old framebuffer, this pixel would still hold the zeros of the clear.
  EXPECT_EQ(Pixel(device().ReadBack(second), 4, 1, 1), (Rgba{0, 1, 0, 1}));
}

// A mesh's vertices read as RGBA32F texels by index, also after an update,
// and an unsigned integer target drawn beside a float one, cleared, uploaded
// and read back.
TEST_F(Device, VertexTexturesAndIntegerTargets) {
  // A vertex is two groups of four floats, 32 bytes, and so two RGBA32F texels. The 16 floats
  // below are two vertices, which gives the texture its width of 4.
  const gfx::VertexLayout layout{{{"POSITION", 0, 4, 0}, {"TEXTURE", 0, 4, 16}}, 32};
  std::vector<float> vertices = {1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, 1e6f, 0.5f, 0, 9};
  auto mesh = device().CreateMesh(layout, gfx::AsBytes(vertices));
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  auto texels = device().CreateVertexTexture(mesh.value());
  ASSERT_TRUE(texels.ok()) << texels.error();
  EXPECT_EQ(texels->width(), 4);
  // Changes the first float of texel 2 after the texture was created. The expected values are
  // taken from this vector later, so the texture must show the mesh's current contents.
  vertices[8] = 42;
  ASSERT_TRUE(mesh->UpdateVertices(gfx::AsBytes(vertices)).ok());

  Texture values = Target(4, 2);
  Texture indices = Target(4, 2, TextureFormat::kR32Uint);
  device().ClearUint(indices, 7);
  // An integer target reads back as its value in red, with 0, 0 and 1 for the channels it lacks.
  EXPECT_EQ(Pixel(device().ReadBack(indices), 4, 3, 1), (Rgba{7, 0, 0, 1}));
  const Texture* colors[] = {&values, &indices};
  device().SetTargets(colors);
  device().SetViewport({0, 0, 4, 2});
  effect_->SetTexture(effect_->FindVariable("g_vertices"), &texels.value());
  effect_->ApplyPass(Tech("VertexTexels"), 0);
  gfx::Mesh quad = Quad();
  device().Draw(quad, gfx::Topology::kTriangleList, 6);
  const std::vector<float> back = device().ReadBack(values);
  for (int x = 0; x < 4; ++x) {
    const Rgba expected{vertices[4 * x], vertices[4 * x + 1], vertices[4 * x + 2], vertices[4 * x + 3]};
    EXPECT_EQ(Pixel(back, 4, x, 0), expected) << "texel " << x;
  }
  // Row 0 of the read-back is the top row, GL's y = 1.
  EXPECT_EQ(Pixel(device().ReadBack(indices), 4, 3, 0), (Rgba{1003, 0, 0, 1}));
  // The two expected numbers fit column + 1000 * GL row: column 3 of the top row gives 1003, and
  // column 2 of the bottom row gives 2.
  EXPECT_EQ(Pixel(device().ReadBack(indices), 4, 2, 1), (Rgba{2, 0, 0, 1}));

  // 16777216 is 2 to the power 24, up to which a float holds every whole number, so it survives
  // the read-back exactly. As element 7 of a target 4 wide it belongs to column 3, row 1.
  const std::vector<uint32_t> uploaded = {0, 1, 2, 3, 4, 5, 6, 16777216};
  ASSERT_TRUE(device().UploadTexture(indices, gfx::AsBytes(uploaded)).ok());
  EXPECT_EQ(Pixel(device().ReadBack(indices), 4, 3, 1), (Rgba{16777216, 0, 0, 1}));

  // Twelve bytes are not a whole number of 16-byte texels, so the mesh itself is valid but a
  // texture over it must be refused.
  const gfx::VertexLayout odd{{{"POSITION", 0, 3, 0}}, 12};
  // The temporary vector lives until the end of this statement, so its bytes are valid throughout
  // the call.
  auto oddMesh = device().CreateMesh(odd, gfx::AsBytes(std::vector<float>(6, 0.0f)));
  ASSERT_TRUE(oddMesh.ok());
  auto refused = device().CreateVertexTexture(oddMesh.value());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("12-byte vertex"), std::string::npos) << refused.error();
}

}  // namespace
