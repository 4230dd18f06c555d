// The GPU device: textures, render targets, viewports, meshes, drawing and
// read-back on the OpenGL context that is current. Nothing above gfx/ calls
// GL; everything it needs from the GPU is here or in effect.h.
//
// Rows, clip space and texture coordinates (the one convention of the layer)
// -------------------------------------------------------------------------
// Every CPU-side image has row 0 at the TOP: uploads, read-backs, image files.
// On the GPU every texture is kept in GL's own order, bottom row first, and
// this layer flips rows when it copies between CPU and GPU. So:
//   - Clip space is upright, as in Direct3D: a vertex at clip y = +1 lands in
//     the top row, i.e. row 0 of a read-back; clip x = -1 is column 0.
//   - Texture coordinates: v = 1 is the top row of any texture, uploaded or
//     rendered, and v = 0 the bottom; u = 0 is the left column. The full-screen
//     quad with v = 0 at its bottom edge and v = 1 at its top edge therefore
//     copies a texture upright, and an uploaded image's top row is sampled at
//     v close to 1.
//   - In a fragment shader gl_FragCoord.y counts pixels from the BOTTOM of the
//     target; the row from the top is (targetHeight - gl_FragCoord.y).
//     texelFetch(tex, ivec2(gl_FragCoord.xy), 0) reads the same pixel of an
//     equally sized texture, since all textures share the bottom-up storage.
//   - Viewports are given with y measured from the TOP of the bound targets,
//     as in Direct3D; the layer converts them for GL whenever the viewport or
//     the targets change.
//   - Depth: clip z runs from 0 to 1 as in Direct3D (the device sets GL's clip
//     control to zero-to-one); depth targets clear to 1.0 for "far".
// Effect shaders need no helper or define for any of this.
//
// Lifetime: a Device, and every Texture and Mesh it made, must be destroyed
// while its context is current, Textures and Meshes before their Device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace gfx {

class Device;
namespace detail {
struct GlAccess;
}

enum class TextureFormat {
  kRgba32F,   // four float32 channels; render target and shader input
  kRgba8,     // four 8-bit unorm channels written from the CPU; shader input
  kDepth32F,  // float32 depth; depth target only
  kR32Uint,   // one uint32 channel; render target and shader input (usampler2D, texelFetch only)
  kRg32Uint,  // two uint32 channels; as kR32Uint
  // A mesh's vertex data read as float32 RGBA texels (samplerBuffer,
  // texelFetch); shader input only, made by CreateVertexTexture.
  kVertexRgba32F,
};

enum class Filter { kLinear, kNearest };

// A 2-D texture with one mip level. Move-only; owns its GL object.
class Texture {
 public:
  Texture() = default;
  ~Texture();
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  bool valid() const { return name_ != 0; }
  // Texels a row; a vertex texture's texel count (its height is 1).
  int width() const { return width_; }
  int height() const { return height_; }
  TextureFormat format() const { return format_; }

  // Sampling filter for shader reads; new textures filter linearly and clamp
  // to the edge in both directions (integer textures are always nearest).
  // Data that must not be blended (packed identifiers) is read with
  // texelFetch, or from a kNearest texture. Not for vertex textures.
  void SetFilter(Filter filter);

 private:
  friend class Device;
  friend struct detail::GlAccess;
  void Release();

  Device* device_ = nullptr;
  std::uint32_t name_ = 0;
  int width_ = 0;
  int height_ = 0;
  TextureFormat format_ = TextureFormat::kRgba32F;
};

// One vertex element: a float32 vector of 1 to 4 components. The semantic is
// "POSITION" or "TEXTURE"; it fixes the shader attribute location:
// POSITION -> 0 (index must be 0), TEXTURE n -> 1 + n (n from 0 to 14).
struct VertexElement {
  std::string semantic;
  int semanticIndex = 0;
  int components = 0;
  int byteOffset = 0;
};

struct VertexLayout {
  std::vector<VertexElement> elements;
  int stride = 0;  // bytes from one vertex to the next
};

enum class IndexType { kNone, kUint16, kUint32 };
enum class Topology { kPointList, kLineList, kTriangleList };

// The most vertex bytes one mesh takes; larger geometry is drawn from
// several meshes.
inline constexpr std::size_t kMaxMeshBytes = std::size_t{1} << 30;

// Vertex buffer, optional index buffer and the layout binding them to
// attribute locations. Move-only; owns its GL objects.
class Mesh {
 public:
  Mesh() = default;
  ~Mesh();
  Mesh(Mesh&& other) noexcept;
  Mesh& operator=(Mesh&& other) noexcept;
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  bool valid() const { return vertexArray_ != 0; }
  int vertexCount() const { return vertexCount_; }
  int stride() const { return stride_; }
  int indexCount() const { return indexCount_; }
  IndexType indexType() const { return indexType_; }

  // Rewrites the vertex data in place. The byte size must equal the size the
  // mesh was created with; otherwise nothing changes and an error returns.
  core::Status UpdateVertices(std::span<const std::byte> vertices);
  // Rewrites whole vertices from `firstVertex` on; they must lie within the
  // mesh, or nothing changes and an error returns.
  core::Status UpdateVertices(std::span<const std::byte> vertices, int firstVertex);

 private:
  friend class Device;
  void Release();

  std::uint32_t vertexArray_ = 0;
  std::uint32_t vertexBuffer_ = 0;
  std::uint32_t indexBuffer_ = 0;
  std::size_t vertexBytes_ = 0;
  int vertexCount_ = 0;
  int stride_ = 0;
  int indexCount_ = 0;
  IndexType indexType_ = IndexType::kNone;
};

// A viewport in pixels of the bound targets, y measured from the TOP edge.
struct Viewport {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  float minDepth = 0.0f;
  float maxDepth = 1.0f;
  bool operator==(const Viewport&) const = default;
};

inline constexpr int kMaxColorTargets = 8;
inline constexpr int kUnboundInputUnits = 6;

// The targets bound for drawing: up to eight colour textures plus an optional
// depth texture, or the back buffer (the default framebuffer).
struct TargetSet {
  std::array<const Texture*, kMaxColorTargets> colors{};
  int colorCount = 0;
  const Texture* depth = nullptr;
  bool backBuffer = true;
};

class Device {
 public:
  // Wraps the context current on the calling thread (headless or a window's).
  // The back buffer is that context's default framebuffer, of the size given
  // (0 x 0 for a headless context). Fails when no 4.5 context is current.
  static core::Result<std::unique_ptr<Device>> CreateOnCurrentContext(int backBufferWidth, int backBufferHeight);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Records a new back-buffer size (window resize); used to place viewports
  // while the back buffer is bound.
  void SetBackBufferSize(int width, int height);
  int backBufferWidth() const { return backBufferWidth_; }
  int backBufferHeight() const { return backBufferHeight_; }

  // A width x height texture (1 to 16384 a side). `topRowFirst`, when not
  // empty, holds width * height pixels, row 0 at the top: 4 floats per pixel
  // for kRgba32F, 4 bytes for kRgba8, one uint32 for kR32Uint, two for
  // kRg32Uint; kDepth32F
  // takes no data (and kVertexRgba32F comes from CreateVertexTexture).
  // Contents without data are undefined until cleared or drawn.
  core::Result<Texture> CreateTexture(TextureFormat format, int width, int height,
                                      std::span<const std::byte> topRowFirst = {});
  // Replaces the whole contents of a kRgba32F, kRgba8 or integer texture,
  // row 0 at the top, in the same packing as CreateTexture.
  core::Status UploadTexture(Texture& texture, std::span<const std::byte> topRowFirst);

  // Reads a whole colour texture as width * height * 4 floats, pixel (x, y)
  // at index 4 * (y * width + x), row 0 at the top. kRgba8 texels come back
  // as 0..1, kR32Uint texels as (value, 0, 0, 1) and kRg32Uint ones as
  // (x, y, 0, 1), exact below 2^24. `out` is
  // resized; reusing it avoids an allocation per read.
  void ReadBack(const Texture& texture, std::vector<float>& out);
  std::vector<float> ReadBack(const Texture& texture);

  // Binds up to eight colour targets (in shader output order 0..7) and an
  // optional depth target; all must be the same size. Framebuffer objects
  // are cached per attachment set. Re-applies the current viewport.
  void SetTargets(std::span<const Texture* const> colors, const Texture* depth = nullptr);
  // Binds the back buffer (default framebuffer) and re-applies the viewport.
  void SetBackBufferTarget();
  const TargetSet& targets() const { return targets_; }
  void RestoreTargets(const TargetSet& targets);

  // Viewport in pixels of the bound targets, y from the top (see above).
  void SetViewport(const Viewport& viewport);
  const Viewport& viewport() const { return viewport_; }

  // Clears a whole texture, whatever is bound: float colour textures to
  // `rgba`, kR32Uint textures to `value`, depth textures to `depth`.
  void ClearColor(const Texture& texture, const std::array<float, 4>& rgba);
  void ClearUint(const Texture& texture, std::uint32_t value);
  void ClearDepth(const Texture& texture, float depth);
  // Clears the bound back buffer (colour only).
  void ClearBackBuffer(const std::array<float, 4>& rgba);

  // Unbinds texture units 0 to 5, so that a texture read by the last pass
  // can be bound as a target without a feedback loop.
  void UnbindInputs();

  // A mesh from CPU data. `vertices` holds whole vertices of layout.stride
  // bytes; `indices` holds 16- or 32-bit indices per `indexType` (empty and
  // kNone for none). Fails on a layout the fixed semantic mapping cannot
  // place or that reaches past the stride, on more than kMaxMeshBytes of
  // vertices, and when the device cannot allocate the buffer (its GL error
  // is checked).
  core::Result<Mesh> CreateMesh(const VertexLayout& layout, std::span<const std::byte> vertices,
                                IndexType indexType = IndexType::kNone, std::span<const std::byte> indices = {});
  // A mesh of `vertexCount` vertices without indices whose contents are
  // undefined until UpdateVertices writes them: large geometry is built and
  // written a run at a time, never whole on the CPU. Fails as CreateMesh.
  core::Result<Mesh> CreateMeshStorage(const VertexLayout& layout, std::size_t vertexCount);

  // The mesh's vertex data as a kVertexRgba32F texture: bytes 16 k to
  // 16 k + 15 of vertex v are texel v * stride / 16 + k. The stride must be a
  // multiple of 16. The texture shares the mesh's buffer, so it sees
  // UpdateVertices; it stays readable if the mesh goes first. Fails when the
  // device's buffer textures cannot hold that many texels.
  core::Result<Texture> CreateVertexTexture(const Mesh& mesh);
  // The same over the mesh's first `vertexCount` vertices only (at most the
  // mesh's own count), for a mesh kept for geometry smaller than it.
  core::Result<Texture> CreateVertexTexture(const Mesh& mesh, int vertexCount);
  // The most texels a vertex texture may hold on this device.
  std::size_t MaxVertexTextureTexels() const;

  // Draws `vertexCount` vertices from `firstVertex` with the program of the
  // last applied effect pass.
  void Draw(const Mesh& mesh, Topology topology, int vertexCount, int firstVertex = 0);
  // Draws `indexCount` indices from `firstIndex` of the mesh's index buffer.
  void DrawIndexed(const Mesh& mesh, Topology topology, int indexCount, int firstIndex = 0);

  // Runs the last applied compute pass on groupsX x groupsY x groupsZ work
  // groups (nothing for a count below 1). Later draws, texture reads, image
  // accesses and read-backs see what it wrote.
  void Dispatch(int groupsX, int groupsY = 1, int groupsZ = 1);

  // Finishes all queued GPU work (for timing; read-backs wait by themselves).
  void Finish();

 private:
  friend class Texture;
  Device(int backBufferWidth, int backBufferHeight);
  core::Result<Mesh> MakeMesh(const VertexLayout& layout, std::size_t vertexBytes, const void* vertices,
                              IndexType indexType, std::span<const std::byte> indices);
  void ForgetTexture(std::uint32_t name);
  void ApplyViewport();
  int TargetHeight() const;

  struct FramebufferCache;
  std::unique_ptr<FramebufferCache> framebuffers_;
  TargetSet targets_;
  Viewport viewport_;
  int backBufferWidth_ = 0;
  int backBufferHeight_ = 0;
};

// Saves the device's targets and viewport and restores them when it goes
// out of scope; every off-screen render wraps itself in one.
class TargetScope {
 public:
  explicit TargetScope(Device& device) : device_(device), targets_(device.targets()), viewport_(device.viewport()) {}
  ~TargetScope() {
    device_.RestoreTargets(targets_);
    device_.SetViewport(viewport_);
  }
  TargetScope(const TargetScope&) = delete;
  TargetScope& operator=(const TargetScope&) = delete;

 private:
  Device& device_;
  TargetSet targets_;
  Viewport viewport_;
};

// Byte view of a vector of plain values, for CreateTexture and CreateMesh.
template <typename T>
std::span<const std::byte> AsBytes(const std::vector<T>& values) {
  return std::as_bytes(std::span<const T>(values));
}

}  // namespace gfx
