// The GPU test fixture: one headless context and device shared by every test
// of an executable, the design's full-screen quad, and image helpers. A
// machine that cannot make the context fails every GPU test with the reason.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gfx/device.h"
#include "gfx/headless_context.h"
#include "gfx/image_file.h"

namespace gpu_test {

struct Gpu {
  std::unique_ptr<gfx::HeadlessContext> context;  // declared first: destroyed last
  std::unique_ptr<gfx::Device> device;
  std::string error;
};

inline Gpu& SharedGpu() {
  static Gpu gpu = [] {
    Gpu made;
    auto context = gfx::HeadlessContext::Create();
    if (!context) {
      made.error = context.error();
      return made;
    }
    made.context = std::move(context.value());
    auto device = gfx::Device::CreateOnCurrentContext(0, 0);
    if (!device) {
      made.error = device.error();
      return made;
    }
    made.device = std::move(device.value());
    return made;
  }();
  return gpu;
}

// The full-screen quad: six vertices (x, y, z, u, v), v = 0 at the bottom
// edge and v = 1 at the top edge, POSITION at byte 0 and TEXTURE 0 at 12.
inline const gfx::VertexLayout& QuadLayout() {
  static const gfx::VertexLayout layout{{{"POSITION", 0, 3, 0}, {"TEXTURE", 0, 2, 12}}, 20};
  return layout;
}

inline std::vector<float> QuadVertices() {
  return {-1, -1, 0.5f, 0, 0, 1, -1, 0.5f, 1, 0, -1, 1, 0.5f, 0, 1,
          1,  -1, 0.5f, 1, 0, 1, 1,  0.5f, 1, 1, -1, 1, 0.5f, 0, 1};
}

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gpu& gpu = SharedGpu();
    ASSERT_TRUE(gpu.device) << "no headless GPU context: " << gpu.error;
    // A command run earlier in this process may have made and dropped a
    // context of its own, leaving none current.
    gpu.context->MakeCurrent();
    device_ = gpu.device.get();
    device_->SetBackBufferTarget();
    device_->UnbindInputs();
  }

  gfx::Device& device() { return *device_; }

  gfx::Texture Target(int width, int height, gfx::TextureFormat format = gfx::TextureFormat::kRgba32F) {
    auto texture = device().CreateTexture(format, width, height);
    EXPECT_TRUE(texture.ok()) << texture.error();
    return texture.ok() ? std::move(texture.value()) : gfx::Texture();
  }

  gfx::Mesh Quad() {
    auto mesh = device().CreateMesh(QuadLayout(), gfx::AsBytes(QuadVertices()));
    EXPECT_TRUE(mesh.ok()) << mesh.error();
    return mesh.ok() ? std::move(mesh.value()) : gfx::Mesh();
  }

  // Binds `target` alone with a viewport covering it.
  void DrawInto(const gfx::Texture& target) {
    const gfx::Texture* colors[] = {&target};
    device().SetTargets(colors);
    device().SetViewport({0, 0, target.width(), target.height()});
  }

 private:
  gfx::Device* device_ = nullptr;
};

// Pixel (x, y) of a read-back, row 0 at the top.
inline std::array<float, 4> Pixel(const std::vector<float>& rgba, int width, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

inline bool Near(const std::array<float, 4>& a, const std::array<float, 4>& b, float tolerance) {
  for (int c = 0; c < 4; ++c) {
    if (!(std::fabs(a[c] - b[c]) <= tolerance)) return false;
  }
  return true;
}

// Writes a read-back that failed its comparison to the temporary folder as
// a float TIFF and returns a note naming it, for the failure message.
inline std::string SaveActual(const std::string& name, int width, int height, const std::vector<float>& rgba) {
  const std::string path = (std::filesystem::temp_directory_path() / ("tessaline-actual-" + name + ".tiff")).string();
  const core::Status saved = gfx::SaveTiffRgbaF(path, width, height, rgba);
  return saved ? " (actual image saved to " + path + ")" : " (could not save the actual image: " + saved.error() + ")";
}

}  // namespace gpu_test
