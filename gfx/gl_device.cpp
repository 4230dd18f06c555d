// The device on OpenGL 4.5 with direct state access: textures, framebuffer
// objects, viewports, meshes, drawing and read-back.
#include <epoxy/gl.h>

#include <algorithm>
#include <cassert>
#include <map>
#include <string>

#include "core/diag.h"
#include "core/memory_budget.h"
#include "gfx/device.h"
#include "gfx/gl_access.h"

namespace gfx {

namespace {

constexpr int kMaxTextureSide = 16384;

// Shared by CreateTexture, which allocates storage with it, and GlAccess::InternalFormat, which
// reports it for an existing texture, so the two agree on the format.
GLenum InternalFormat(TextureFormat format) {
  switch (format) {
    case TextureFormat::kRgba32F: return GL_RGBA32F;
    case TextureFormat::kRgba8: return GL_RGBA8;
    case TextureFormat::kDepth32F: return GL_DEPTH_COMPONENT32F;
    case TextureFormat::kR32Uint: return GL_R32UI;
    case TextureFormat::kRg32Uint: return GL_RG32UI;
    case TextureFormat::kVertexRgba32F: return GL_RGBA32F;
  }
  // Reached when the value matches none of the enumerators; the cases above have no default, so a
  // compiler can still warn about a format that was added but not mapped.
  return GL_RGBA32F;
}

std::size_t BytesPerPixel(TextureFormat format) {
  if (format == TextureFormat::kRg32Uint) return 8;
  return format == TextureFormat::kRgba8 || format == TextureFormat::kR32Uint ? 4 : 16;
}

// Integer formats take a separate path in filtering, upload and read-back, because GL wants the
// _INTEGER transfer formats for them.
bool IsUint(TextureFormat format) { return format == TextureFormat::kR32Uint || format == TextureFormat::kRg32Uint; }

// Its callers are asserts, which vanish when NDEBUG is defined; the attribute keeps such a build
// free of an unused-function warning.
[[maybe_unused]] bool IsFloatColor(TextureFormat format) {
  return format == TextureFormat::kRgba32F || format == TextureFormat::kRgba8;
}

// The largest texture side: the layer's own limit, or the device's when lower.
int MaxTextureSide() {
  // Stays 0 if the query writes nothing, and the constant then serves as the limit. A device
  // reporting 8192 gives 8192, one reporting 32768 gives 16384.
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  return side > 0 ? std::min(side, kMaxTextureSide) : kMaxTextureSide;
}

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

GLenum GlTopology(Topology topology) {
  switch (topology) {
    case Topology::kPointList: return GL_POINTS;
    case Topology::kLineList: return GL_LINES;
    case Topology::kTriangleList: return GL_TRIANGLES;
  }
  return GL_TRIANGLES;
}

// GL keeps rows bottom first; the CPU side keeps them top first. The same
// swap converts in either direction.
std::vector<std::byte> FlipRows(std::span<const std::byte> pixels, std::size_t rowBytes, int rows) {
  // The source must hold rows * rowBytes bytes, which the caller checks first. With 4 rows, row 0
  // lands in row 3 and row 1 in row 2.
  std::vector<std::byte> flipped(pixels.size());
  for (int y = 0; y < rows; ++y) {
    std::copy_n(pixels.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes,
                flipped.data() + static_cast<std::size_t>(rows - 1 - y) * rowBytes);
  }
  return flipped;
}

}  // namespace

// ---------------------------------------------------------------- Texture

Texture::~Texture() { Release(); }

// The GL name has one owner at a time. Clearing the source makes its destructor return early, so
// the texture isn't deleted twice.
Texture::Texture(Texture&& other) noexcept
    : device_(other.device_), name_(other.name_), width_(other.width_), height_(other.height_), format_(other.format_) {
  other.name_ = 0;
  other.device_ = nullptr;
}

Texture& Texture::operator=(Texture&& other) noexcept {
  if (this != &other) {
    // The texture held until now has to go before its name is overwritten, or nothing would be
    // left to delete it by. The self-assignment test above keeps this from destroying the value
    // being moved.
    Release();
    device_ = other.device_;
    name_ = other.name_;
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
    other.name_ = 0;
    other.device_ = nullptr;
  }
  return *this;
}

// Safe to call repeatedly, as a zero name ends it at once. Since it calls back into the device,
// the device has to outlive its textures, and the GL context must be current.
void Texture::Release() {
  if (name_ == 0) return;
  // Cached framebuffers that still hold this texture must go first, or a
  // recycled texture name would render into a stale attachment.
  if (device_) device_->ForgetTexture(name_);
  // The name is cleared only after ForgetTexture has run, because that method compares it with the
  // names of the currently bound targets.
  const GLuint name = name_;
  glDeleteTextures(1, &name);
  name_ = 0;
  device_ = nullptr;
}

// Sets the filter on the texture object itself. Vertex textures are excluded because they are
// buffer textures, which have no filter state in GL.
void Texture::SetFilter(Filter filter) {
  assert(valid() && format_ != TextureFormat::kVertexRgba32F);
  // An integer texture filtered linearly is incomplete and reads as zero.
  if (IsUint(format_)) return;
  const GLint mode = filter == Filter::kNearest ? GL_NEAREST : GL_LINEAR;
  glTextureParameteri(name_, GL_TEXTURE_MIN_FILTER, mode);
  glTextureParameteri(name_, GL_TEXTURE_MAG_FILTER, mode);
}

// ---------------------------------------------------------------- Mesh

Mesh::~Mesh() { Release(); }

// Goes through the assignment, which first calls Release on this new object. The three GL names
// must therefore already be 0 from their member initialisers.
Mesh::Mesh(Mesh&& other) noexcept { *this = std::move(other); }

Mesh& Mesh::operator=(Mesh&& other) noexcept {
  if (this != &other) {
    Release();
    // The exchange leaves zeros in the source, so its Release deletes nothing. The sizes and
    // counts are merely copied and mean nothing in a moved-from mesh.
    vertexArray_ = std::exchange(other.vertexArray_, 0);
    vertexBuffer_ = std::exchange(other.vertexBuffer_, 0);
    indexBuffer_ = std::exchange(other.indexBuffer_, 0);
    vertexBytes_ = other.vertexBytes_;
    vertexCount_ = other.vertexCount_;
    stride_ = other.stride_;
    indexCount_ = other.indexCount_;
    indexType_ = other.indexType_;
  }
  return *this;
}

// Each name is tested separately because MakeMesh can give up after creating the vertex buffer
// alone, and because a mesh without indices has no index buffer.
void Mesh::Release() {
  if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
  if (vertexBuffer_ != 0) glDeleteBuffers(1, &vertexBuffer_);
  if (indexBuffer_ != 0) glDeleteBuffers(1, &indexBuffer_);
  vertexArray_ = vertexBuffer_ = indexBuffer_ = 0;
}

// Replaces the whole vertex content in place. The size must match exactly, since the buffer's
// storage is immutable in size; a different vertex count needs a new mesh.
core::Status Mesh::UpdateVertices(std::span<const std::byte> vertices) {
  assert(valid());
  if (vertices.size() != vertexBytes_) {
    return core::Error{"mesh update: " + std::to_string(vertices.size()) + " bytes of vertices given, the mesh holds " +
                       std::to_string(vertexBytes_)};
  }
  if (!vertices.empty()) {
    glNamedBufferSubData(vertexBuffer_, 0, static_cast<GLsizeiptr>(vertices.size()), vertices.data());
  }
  return core::Done{};
}

// Replaces a run of whole vertices. In a mesh of 100 vertices of 32 bytes, 640 bytes are 20
// vertices: they fit from vertex 80 but not from 81.
core::Status Mesh::UpdateVertices(std::span<const std::byte> vertices, int firstVertex) {
  assert(valid());
  const std::size_t stride = static_cast<std::size_t>(stride_);
  // The sign is tested first, because the cast to size_t below would turn a negative firstVertex
  // into a huge number. The stride is positive for meshes built by MakeMesh, whose callers reject
  // others, so the divisions are defined.
  if (firstVertex < 0 || vertices.size() % stride != 0 ||
      static_cast<std::size_t>(firstVertex) + vertices.size() / stride > static_cast<std::size_t>(vertexCount_)) {
    return core::Error{"mesh update: " + std::to_string(vertices.size()) + " bytes of vertices from vertex " +
                       std::to_string(firstVertex) + " do not fit a mesh of " + std::to_string(vertexCount_) + " " +
                       std::to_string(stride_) + "-byte vertices"};
  }
  if (!vertices.empty()) {
    glNamedBufferSubData(vertexBuffer_, static_cast<GLintptr>(static_cast<std::size_t>(firstVertex) * stride),
                         static_cast<GLsizeiptr>(vertices.size()), vertices.data());
  }
  return core::Done{};
}

// ---------------------------------------------------------------- Device

// Framebuffer objects keyed by their attachments: eight colour names (0 for
// unused) and the depth name.
struct Device::FramebufferCache {
  using Key = std::array<GLuint, kMaxColorTargets + 1>;
  // The value is the framebuffer's GL name. SetTargets fills entries as new combinations appear,
  // and ForgetTexture drops those that mention a deleted texture.
  std::map<Key, GLuint> framebuffers;

  // Deletes GL objects, so the context must still be current when the device is destroyed.
  ~FramebufferCache() {
    for (auto& [key, name] : framebuffers) glDeleteFramebuffers(1, &name);
  }
};

// Sets the context-wide state that the drawing methods rely on, and starts with the back buffer as
// target and a viewport covering all of it.
Device::Device(int backBufferWidth, int backBufferHeight)
    : framebuffers_(std::make_unique<FramebufferCache>()),
      backBufferWidth_(backBufferWidth),
      backBufferHeight_(backBufferHeight) {
  viewport_ = Viewport{0, 0, backBufferWidth, backBufferHeight, 0.0f, 1.0f};
  // Clip z from 0 to 1 like Direct3D, so depth values mean the same thing.
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  // Vertex shaders may set gl_PointSize for point lists.
  glEnable(GL_PROGRAM_POINT_SIZE);
  // Binds both the draw and the read framebuffer to the back buffer. Later target changes in this
  // class touch the draw binding alone.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ApplyViewport();
}

// Defined here rather than in the header because unique_ptr needs the complete FramebufferCache
// type to delete it.
Device::~Device() = default;

// The context must be made current by the caller and stay so while the device is used. The null
// test comes before the version test, since a version can be asked for only when there is a
// context.
core::Result<std::unique_ptr<Device>> Device::CreateOnCurrentContext(int backBufferWidth, int backBufferHeight) {
  const GLubyte* version = glGetString(GL_VERSION);
  if (version == nullptr) return core::Error{"GPU device: no OpenGL context is current"};
  // epoxy encodes the version as ten times the major number plus the minor, so 4.5 is 45.
  if (epoxy_gl_version() < 45) {
    return core::Error{std::string("GPU device: OpenGL 4.5 is needed, the context offers ") +
                       reinterpret_cast<const char*>(version)};
  }
  return std::unique_ptr<Device>(new Device(backBufferWidth, backBufferHeight));
}

void Device::SetBackBufferSize(int width, int height) {
  backBufferWidth_ = width;
  backBufferHeight_ = height;
  // The flipped y depends on the target's height, so a resize changes it even though viewport_
  // stays as set. When textures are bound, the new size takes effect at the next switch to the
  // back buffer.
  if (targets_.backBuffer) ApplyViewport();
}

// Checks everything before touching GL, then allocates one level of immutable storage and
// optionally fills it. Empty data leaves the content undefined until it is uploaded, cleared or
// rendered.
core::Result<Texture> Device::CreateTexture(TextureFormat format, int width, int height,
                                            std::span<const std::byte> topRowFirst) {
  const int maxSide = MaxTextureSide();
  if (width < 1 || height < 1 || width > maxSide || height > maxSide) {
    return core::Error{"texture: size " + SizeText(width, height) + " outside 1 to " + std::to_string(maxSide) +
                       " a side" + (maxSide < kMaxTextureSide ? " (the device's limit)" : "")};
  }
  if (format == TextureFormat::kDepth32F && !topRowFirst.empty()) {
    return core::Error{"texture: a depth texture takes no data"};
  }
  if (format == TextureFormat::kVertexRgba32F) {
    return core::Error{"texture: vertex textures are made from a mesh"};
  }
  // The side limit checked above bounds this product: 16384 * 16384 * 16 is 4 GiB, which needs a
  // 64-bit size_t. The first cast makes the whole multiplication run in that type instead of int.
  const std::size_t expected = static_cast<std::size_t>(width) * height * BytesPerPixel(format);
  if (!topRowFirst.empty() && topRowFirst.size() != expected) {
    return core::Error{"texture: " + std::to_string(topRowFirst.size()) + " bytes given, " + std::to_string(expected) +
                       " expected"};
  }
  // The storage, and for an upload its copy with the rows turned over.
  const core::Status fits =
      core::CheckMemory("a " + SizeText(width, height) + " texture", expected * (topRowFirst.empty() ? 1 : 2));
  if (!fits) return core::Error{"texture: " + fits.error()};
  Texture texture;
  GLuint name = 0;
  // GL errors stay recorded until read, so leftovers from earlier calls are drained here.
  // Otherwise the check below could blame this allocation for them.
  while (glGetError() != GL_NO_ERROR) {}
  glCreateTextures(GL_TEXTURE_2D, 1, &name);
  glTextureStorage2D(name, 1, InternalFormat(format), width, height);
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return core::Error{
        "texture: the device cannot hold a " + SizeText(width, height) + " texture (" +
        (error == GL_OUT_OF_MEMORY ? std::string("out of memory") : "GL error " + std::to_string(error)) + ")"};
  }
  // Neither filter uses mipmaps, in keeping with the single level. Integer textures must be
  // nearest, and SetFilter later leaves them that way.
  const GLint filter = IsUint(format) ? GL_NEAREST : GL_LINEAR;
  glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, filter);
  glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, filter);
  glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The handle is filled in before the upload because UploadTexture reads the size and format from
  // it. From here on it owns the GL name, so a failed upload frees the texture on return.
  texture.device_ = this;
  texture.name_ = name;
  texture.width_ = width;
  texture.height_ = height;
  texture.format_ = format;
  if (!topRowFirst.empty()) {
    core::Status uploaded = UploadTexture(texture, topRowFirst);
    if (!uploaded) return core::Error{uploaded.error()};
  }
  return texture;
}

// Replaces the whole image. The data must be tightly packed, top row first, and of exactly the
// texture's size; empty data is refused here, unlike in CreateTexture.
core::Status Device::UploadTexture(Texture& texture, std::span<const std::byte> topRowFirst) {
  assert(texture.valid());
  if (texture.format_ == TextureFormat::kDepth32F || texture.format_ == TextureFormat::kVertexRgba32F) {
    return core::Error{"texture upload: a depth or vertex texture takes no data"};
  }
  const std::size_t rowBytes = static_cast<std::size_t>(texture.width_) * BytesPerPixel(texture.format_);
  const std::size_t expected = rowBytes * texture.height_;
  if (topRowFirst.size() != expected) {
    return core::Error{"texture upload: " + std::to_string(topRowFirst.size()) + " bytes given, " +
                       std::to_string(expected) + " expected"};
  }
  const std::vector<std::byte> bottomFirst = FlipRows(topRowFirst, rowBytes, texture.height_);
  // The alignment is context state that other code may have changed. At 8, a kRgba8 row 3 pixels
  // wide would be read in steps of 16 bytes although it occupies 12, skewing each row after the
  // first.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Integer texels must be sent with an integer transfer format; GL rejects GL_RGBA or GL_RED for
  // them with an error and would store nothing.
  if (IsUint(texture.format_)) {
    glTextureSubImage2D(texture.name_, 0, 0, 0, texture.width_, texture.height_,
                        texture.format_ == TextureFormat::kR32Uint ? GL_RED_INTEGER : GL_RG_INTEGER, GL_UNSIGNED_INT,
                        bottomFirst.data());
  } else {
    glTextureSubImage2D(texture.name_, 0, 0, 0, texture.width_, texture.height_, GL_RGBA,
                        texture.format_ == TextureFormat::kRgba8 ? GL_UNSIGNED_BYTE : GL_FLOAT, bottomFirst.data());
  }
  return core::Done{};
}

// Delivers four floats per pixel, top row first, whatever the format: kRgba8 arrives as 0 to 1,
// and missing integer channels become 0 with alpha 1. The call waits for pending GPU work on the
// texture.
void Device::ReadBack(const Texture& texture, std::vector<float>& out) {
  assert(texture.valid() && texture.format_ != TextureFormat::kDepth32F &&
         texture.format_ != TextureFormat::kVertexRgba32F);
  const std::size_t rowFloats = static_cast<std::size_t>(texture.width_) * 4;
  // A vector already at the right size needs no new memory, so a caller that passes the same one
  // again for equal-sized textures skips the budget check and the allocation.
  if (out.size() != rowFloats * texture.height_) {
    core::RequireMemory("a read-back of " + SizeText(texture.width_, texture.height_),
                        rowFloats * texture.height_ * sizeof(float));
  }
  out.resize(rowFloats * texture.height_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (IsUint(texture.format_)) {
    const std::size_t channels = texture.format_ == TextureFormat::kR32Uint ? 1 : 2;
    // Integers can't be fetched as floats directly, so they pass through this temporary, tightly
    // packed with one or two values a pixel.
    std::vector<std::uint32_t> values(static_cast<std::size_t>(texture.width_) * texture.height_ * channels);
    glGetTextureImage(texture.name_, 0, channels == 1 ? GL_RED_INTEGER : GL_RG_INTEGER, GL_UNSIGNED_INT,
                      static_cast<GLsizei>(values.size() * sizeof(std::uint32_t)), values.data());
    for (std::size_t i = 0; i < values.size() / channels; ++i) {
      // For kRg32Uint, pixel 1 takes values 2 and 3 and writes floats 4 to 7. A float holds
      // integers exactly up to 16777216; above that, neighbouring values can collapse, so 16777217
      // reads as 16777216.
      out[4 * i] = static_cast<float>(values[channels * i]);
      out[4 * i + 1] = channels == 2 ? static_cast<float>(values[channels * i + 1]) : 0.0f;
      out[4 * i + 2] = 0.0f;
      out[4 * i + 3] = 1.0f;
    }
  } else {
    glGetTextureImage(texture.name_, 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(out.size() * sizeof(float)),
                      out.data());
  }
  // Turns the rows over in place, working from both ends inwards. With 5 rows it swaps 0 with 4
  // and 1 with 3, and the middle row stays where it is.
  for (int y = 0, other = texture.height_ - 1; y < other; ++y, --other) {
    std::swap_ranges(out.begin() + static_cast<std::ptrdiff_t>(y * rowFloats),
                     out.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowFloats),
                     out.begin() + static_cast<std::ptrdiff_t>(other * rowFloats));
  }
}

std::vector<float> Device::ReadBack(const Texture& texture) {
  std::vector<float> out;
  ReadBack(texture, out);
  return out;
}

// Binds textures as draw targets, building a framebuffer the first time a combination is seen.
// targets_ keeps the pointers, not copies, so each Texture object must stay alive at its address
// while it is bound. All attachments share one size.
void Device::SetTargets(std::span<const Texture* const> colors, const Texture* depth) {
  assert(colors.size() <= kMaxColorTargets);
  assert(!colors.empty() || depth != nullptr);
  // Starts as all zeros, so unused slots compare equal. The position counts: the same textures in
  // another order make another framebuffer, as each slot is a separate shader output.
  FramebufferCache::Key key{};
  TargetSet next;
  next.backBuffer = false;
  next.colorCount = static_cast<int>(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    assert(colors[i] && colors[i]->valid() && (IsFloatColor(colors[i]->format_) || IsUint(colors[i]->format_)));
    assert(colors[i]->width_ == colors[0]->width_ && colors[i]->height_ == colors[0]->height_);
    next.colors[i] = colors[i];
    key[i] = colors[i]->name_;
  }
  if (depth) {
    assert(depth->valid() && depth->format_ == TextureFormat::kDepth32F);
    assert(colors.empty() || (depth->width_ == colors[0]->width_ && depth->height_ == colors[0]->height_));
    next.depth = depth;
    key[kMaxColorTargets] = depth->name_;
  }

  // Indexing inserts 0 for a new key, and 0 means not built yet. The reference writes the created
  // name straight into the cache.
  GLuint& framebuffer = framebuffers_->framebuffers[key];
  if (framebuffer == 0) {
    glCreateFramebuffers(1, &framebuffer);
    GLenum drawBuffers[kMaxColorTargets];
    for (std::size_t i = 0; i < colors.size(); ++i) {
      // The key already holds the GL names in attachment order, so it doubles as the attachment
      // list. Level 0 is the one CreateTexture allocates.
      glNamedFramebufferTexture(framebuffer, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i), key[i], 0);
      drawBuffers[i] = static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i);
    }
    if (depth) glNamedFramebufferTexture(framebuffer, GL_DEPTH_ATTACHMENT, key[kMaxColorTargets], 0);
    if (colors.empty()) {
      // A depth-only pass has no colour attachment to write to, and the draw buffer is switched
      // off to say so.
      glNamedFramebufferDrawBuffer(framebuffer, GL_NONE);
    } else {
      glNamedFramebufferDrawBuffers(framebuffer, static_cast<GLsizei>(colors.size()), drawBuffers);
    }
    // Checked when the framebuffer is built, not when it is reused. An incomplete one is reported
    // but still cached and bound, and GL refuses to draw to it.
    const GLenum status = glCheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      core::Diag("(ERROR) : gfx::Device::SetTargets() - framebuffer incomplete (0x%04x).\n", status);
    }
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  // targets_ must be updated before ApplyViewport, which takes the new target's height from it.
  targets_ = next;
  ApplyViewport();
}

void Device::SetBackBufferTarget() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Relies on a default TargetSet describing the back buffer; SetTargets clears that flag
  // explicitly.
  targets_ = TargetSet{};
  ApplyViewport();
}

// Puts back a set saved earlier. The textures it points to must still exist, since SetTargets
// reads their names and sizes again.
void Device::RestoreTargets(const TargetSet& targets) {
  if (targets.backBuffer) {
    SetBackBufferTarget();
  } else {
    SetTargets(std::span<const Texture* const>(targets.colors.data(), targets.colorCount), targets.depth);
  }
}

void Device::SetViewport(const Viewport& viewport) {
  // Kept in top-down coordinates so that it can be converted again whenever the target or the back
  // buffer's height changes.
  viewport_ = viewport;
  ApplyViewport();
}

// The first colour target can speak for all, because SetTargets requires equal sizes. Depth
// supplies the height when there is no colour target.
int Device::TargetHeight() const {
  if (targets_.backBuffer) return backBufferHeight_;
  if (targets_.colorCount > 0) return targets_.colors[0]->height();
  return targets_.depth ? targets_.depth->height() : 0;
}

void Device::ApplyViewport() {
  // Viewports come with y from the top; GL counts from the bottom.
  const int glY = TargetHeight() - (viewport_.y + viewport_.height);
  glViewport(viewport_.x, glY, viewport_.width, viewport_.height);
  glDepthRangef(viewport_.minDepth, viewport_.maxDepth);
}

// Clears the texture directly, so it need not be bound as a target, and the current targets and
// viewport play no part. ClearUint and ClearDepth work the same way.
void Device::ClearColor(const Texture& texture, const std::array<float, 4>& rgba) {
  assert(texture.valid() && IsFloatColor(texture.format_));
  glClearTexImage(texture.name_, 0, GL_RGBA, GL_FLOAT, rgba.data());
}

void Device::ClearUint(const Texture& texture, std::uint32_t value) {
  // Limited to one channel because a single value is passed; GL would read two for kRg32Uint.
  assert(texture.valid() && texture.format_ == TextureFormat::kR32Uint);
  glClearTexImage(texture.name_, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &value);
}

void Device::ClearDepth(const Texture& texture, float depth) {
  assert(texture.valid() && texture.format_ == TextureFormat::kDepth32F);
  glClearTexImage(texture.name_, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
}

void Device::ClearBackBuffer(const std::array<float, 4>& rgba) {
  // Addresses framebuffer 0 by name, so the back buffer is cleared even while textures are the
  // targets, and the binding stays as it is.
  glClearNamedFramebufferfv(0, GL_COLOR, 0, rgba.data());
}

// Binding 0 detaches every kind of texture from the unit. A texture still bound as an input while
// it is rendered to would form a feedback loop, whose results GL leaves undefined.
void Device::UnbindInputs() {
  for (GLuint unit = 0; unit < kUnboundInputUnits; ++unit) glBindTextureUnit(unit, 0);
}

// Called by Texture::Release before the GL texture is deleted. The name must not be 0, because 0
// marks the unused slots in the keys and would match nearly every cached framebuffer.
void Device::ForgetTexture(std::uint32_t name) {
  bool wasBound = false;
  // Answered before anything is erased, and while the texture being released still carries its
  // name, so the comparison can succeed.
  for (int i = 0; i < targets_.colorCount; ++i) wasBound |= targets_.colors[i]->name_ == name;
  wasBound |= targets_.depth && targets_.depth->name_ == name;

  auto& cache = framebuffers_->framebuffers;
  for (auto it = cache.begin(); it != cache.end();) {
    if (std::find(it->first.begin(), it->first.end(), name) != it->first.end()) {
      glDeleteFramebuffers(1, &it->second);
      // erase returns the next entry, so the loop must not advance again in this branch.
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
  // Deleting the bound framebuffer already makes GL fall back to the back buffer; this brings
  // targets_ and the viewport in line and drops the pointer to the dying texture.
  if (wasBound) SetBackBufferTarget();
}

core::Result<Mesh> Device::CreateMesh(const VertexLayout& layout, std::span<const std::byte> vertices,
                                      IndexType indexType, std::span<const std::byte> indices) {
  // Must precede the remainder below, which would otherwise divide by zero.
  if (layout.stride <= 0) return core::Error{"mesh: vertex stride must be positive"};
  if (vertices.size() % static_cast<std::size_t>(layout.stride) != 0) {
    return core::Error{"mesh: " + std::to_string(vertices.size()) + " bytes of vertices is not a whole number of " +
                       std::to_string(layout.stride) + "-byte vertices"};
  }
  // An empty span becomes a null pointer, which matters in MakeMesh: it allocates at least one
  // vertex and must not read that much from nothing.
  return MakeMesh(layout, vertices.size(), vertices.empty() ? nullptr : vertices.data(), indexType, indices);
}

// Makes a mesh with uninitialised vertices and no indices, to be filled through UpdateVertices.
core::Result<Mesh> Device::CreateMeshStorage(const VertexLayout& layout, std::size_t vertexCount) {
  if (layout.stride <= 0) return core::Error{"mesh: vertex stride must be positive"};
  // Dividing the limit instead of multiplying the count keeps a huge vertexCount from wrapping
  // around and passing the test.
  if (vertexCount > kMaxMeshBytes / static_cast<std::size_t>(layout.stride)) {
    return core::Error{"mesh: " + std::to_string(vertexCount) + " vertices, more than one buffer takes (" +
                       std::to_string(kMaxMeshBytes) + " bytes)"};
  }
  return MakeMesh(layout, vertexCount * static_cast<std::size_t>(layout.stride), nullptr, IndexType::kNone, {});
}

// Common end of CreateMesh and CreateMeshStorage, which guarantee a positive stride and a whole
// number of vertices. The layout is validated in full before any GL object exists.
core::Result<Mesh> Device::MakeMesh(const VertexLayout& layout, std::size_t vertexBytes, const void* vertexData,
                                    IndexType indexType, std::span<const std::byte> indices) {
  std::array<bool, 16> used{};
  // Holds pointers into layout.elements, which is fine because they are used only within this
  // call.
  std::vector<std::pair<GLuint, const VertexElement*>> attributes;
  for (const VertexElement& element : layout.elements) {
    int location = -1;
    // These locations are the contract with the vertex shaders: POSITION 0 is location 0, TEXTURE
    // 0 is 1, and TEXTURE 14 is 15, the last of the 16 slots.
    if (element.semantic == "POSITION" && element.semanticIndex == 0) {
      location = 0;
    } else if (element.semantic == "TEXTURE" && element.semanticIndex >= 0 && element.semanticIndex < 15) {
      location = 1 + element.semanticIndex;
    }
    if (location < 0) {
      return core::Error{"mesh: vertex element " + element.semantic + " " + std::to_string(element.semanticIndex) +
                         " has no attribute location (POSITION 0 or TEXTURE 0 to 14)"};
    }
    if (used[location]) {
      return core::Error{"mesh: vertex element " + element.semantic + " " + std::to_string(element.semanticIndex) +
                         " appears twice"};
    }
    used[location] = true;
    // Components are 4-byte floats. Three of them at byte 12 end at 24, which fits a stride of 24
    // but not one of 20.
    if (element.components < 1 || element.components > 4 || element.byteOffset < 0 ||
        element.byteOffset + 4 * element.components > layout.stride) {
      return core::Error{"mesh: vertex element " + element.semantic + " " + std::to_string(element.semanticIndex) +
                         " (" + std::to_string(element.components) + " floats at byte " +
                         std::to_string(element.byteOffset) + ") does not fit a vertex of " +
                         std::to_string(layout.stride) + " bytes"};
    }
    attributes.emplace_back(static_cast<GLuint>(location), &element);
  }
  const std::size_t indexSize = indexType == IndexType::kUint16 ? 2 : indexType == IndexType::kUint32 ? 4 : 0;
  if (indexSize == 0 && !indices.empty()) return core::Error{"mesh: indices given without an index type"};
  if (indexSize != 0 && indices.size() % indexSize != 0) {
    return core::Error{"mesh: index data is not a whole number of indices"};
  }

  // One buffer holds what a GLsizeiptr and the vertex count's int can say;
  // larger geometry is split by its owner.
  if (vertexBytes > kMaxMeshBytes) {
    return core::Error{"mesh: " + std::to_string(vertexBytes) + " bytes of vertices, more than one buffer takes (" +
                       std::to_string(kMaxMeshBytes) + ")"};
  }
  // The device keeps a copy of the vertices (in memory, on a software renderer).
  if (const core::Status fits = core::CheckMemory("a mesh of " + std::to_string(vertexBytes) + " bytes", vertexBytes);
      !fits) {
    return core::Error{"mesh: " + fits.error()};
  }
  // From here the mesh owns whatever is created, so returning an error destroys it and frees the
  // vertex buffer.
  Mesh mesh;
  mesh.vertexBytes_ = vertexBytes;
  mesh.vertexCount_ = static_cast<int>(vertexBytes / static_cast<std::size_t>(layout.stride));
  mesh.stride_ = layout.stride;
  mesh.indexType_ = indexType;
  mesh.indexCount_ = indexSize ? static_cast<int>(indices.size() / indexSize) : 0;

  // Buffers cannot be empty; a mesh without vertices (no curves yet) still
  // gets a minimal one so it can be drawn with zero vertices.
  while (glGetError() != GL_NO_ERROR) {}
  glCreateBuffers(1, &mesh.vertexBuffer_);
  // With no vertices, vertexData is null and one stride of undefined content is reserved, while
  // vertexCount_ stays 0. GL_DYNAMIC_STORAGE_BIT is what permits UpdateVertices to write later.
  glNamedBufferStorage(mesh.vertexBuffer_, static_cast<GLsizeiptr>(std::max<std::size_t>(vertexBytes, layout.stride)),
                       vertexData, GL_DYNAMIC_STORAGE_BIT);
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    return core::Error{
        "mesh: the device cannot hold " + std::to_string(vertexBytes) + " bytes of vertices (" +
        (error == GL_OUT_OF_MEMORY ? std::string("out of memory") : "GL error " + std::to_string(error)) + ")"};
  }
  glCreateVertexArrays(1, &mesh.vertexArray_);
  // One interleaved buffer sits at binding 0, and each attribute below reads from it at its own
  // byte offset.
  glVertexArrayVertexBuffer(mesh.vertexArray_, 0, mesh.vertexBuffer_, 0, layout.stride);
  for (const auto& [location, element] : attributes) {
    glEnableVertexArrayAttrib(mesh.vertexArray_, location);
    glVertexArrayAttribFormat(mesh.vertexArray_, location, element->components, GL_FLOAT, GL_FALSE,
                              static_cast<GLuint>(element->byteOffset));
    glVertexArrayAttribBinding(mesh.vertexArray_, location, 0);
  }
  if (indexSize != 0) {
    glCreateBuffers(1, &mesh.indexBuffer_);
    // No flags, so the indices can't be changed by glNamedBufferSubData afterwards. The 4-byte
    // minimum avoids an empty buffer, which GL rejects.
    glNamedBufferStorage(mesh.indexBuffer_, static_cast<GLsizeiptr>(std::max<std::size_t>(indices.size(), 4)),
                         indices.empty() ? nullptr : indices.data(), 0);
    // The vertex array remembers the index buffer, so DrawIndexed needs to bind nothing else.
    glVertexArrayElementBuffer(mesh.vertexArray_, mesh.indexBuffer_);
  }
  return mesh;
}

core::Result<Texture> Device::CreateVertexTexture(const Mesh& mesh) {
  assert(mesh.valid());
  return CreateVertexTexture(mesh, mesh.vertexCount_);
}

// Exposes the first vertexCount vertices to shaders as a row of RGBA float texels. Nothing is
// copied: the texture reads the mesh's own buffer, so later UpdateVertices calls show through it.
core::Result<Texture> Device::CreateVertexTexture(const Mesh& mesh, int vertexCount) {
  assert(mesh.valid() && vertexCount >= 0 && vertexCount <= mesh.vertexCount_);
  if (mesh.stride_ % 16 != 0) {
    return core::Error{"vertex texture: a " + std::to_string(mesh.stride_) +
                       "-byte vertex is not a whole number of 16-byte texels"};
  }
  // At least one texel, as the buffer always holds one vertex.
  const std::size_t texels =
      std::max<std::size_t>(static_cast<std::size_t>(vertexCount) * static_cast<std::size_t>(mesh.stride_),
                            static_cast<std::size_t>(mesh.stride_)) /
      16;
  if (texels > MaxVertexTextureTexels()) {
    return core::Error{"vertex texture: " + std::to_string(texels) + " texels, more than the device's " +
                       std::to_string(MaxVertexTextureTexels())};
  }
  Texture texture;
  GLuint name = 0;
  glCreateTextures(GL_TEXTURE_BUFFER, 1, &name);
  glTextureBufferRange(name, GL_RGBA32F, mesh.vertexBuffer_, 0, static_cast<GLsizeiptr>(texels * 16));
  texture.device_ = this;
  texture.name_ = name;
  texture.width_ = static_cast<int>(texels);
  texture.height_ = 1;
  texture.format_ = TextureFormat::kVertexRgba32F;
  return texture;
}

std::size_t Device::MaxVertexTextureTexels() const {
  GLint limit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &limit);
  return static_cast<std::size_t>(std::max(limit, 0));
}

// Uses whatever program, targets and inputs are current. The count is relative to firstVertex, and
// a zero count leaves all GL state alone.
void Device::Draw(const Mesh& mesh, Topology topology, int vertexCount, int firstVertex) {
  assert(mesh.valid() && firstVertex >= 0 && firstVertex + vertexCount <= mesh.vertexCount_);
  if (vertexCount <= 0) return;
  glBindVertexArray(mesh.vertexArray_);
  glDrawArrays(GlTopology(topology), firstVertex, vertexCount);
}

void Device::DrawIndexed(const Mesh& mesh, Topology topology, int indexCount, int firstIndex) {
  assert(mesh.valid() && mesh.indexType_ != IndexType::kNone);
  assert(firstIndex >= 0 && firstIndex + indexCount <= mesh.indexCount_);
  if (indexCount <= 0) return;
  const std::size_t indexSize = mesh.indexType_ == IndexType::kUint16 ? 2 : 4;
  glBindVertexArray(mesh.vertexArray_);
  glDrawElements(GlTopology(topology), indexCount,
                 mesh.indexType_ == IndexType::kUint16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                 reinterpret_cast<const void*>(static_cast<std::uintptr_t>(firstIndex) * indexSize));
}

void Device::Dispatch(int groupsX, int groupsY, int groupsZ) {
  // Negative counts must stop here, as the casts below would turn them into enormous unsigned
  // ones.
  if (groupsX <= 0 || groupsY <= 0 || groupsZ <= 0) return;
  glDispatchCompute(static_cast<GLuint>(groupsX), static_cast<GLuint>(groupsY), static_cast<GLuint>(groupsZ));
  // Shader writes to images and storage buffers aren't ordered with later commands by themselves.
  // The barrier covers every kind of use, so a following draw, dispatch or read-back sees the
  // results.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

void Device::Finish() { glFinish(); }

// The gfx:: prefix is needed: inside this member the plain name would find
// GlAccess::InternalFormat itself, which takes a Texture, not a format.
std::uint32_t detail::GlAccess::InternalFormat(const Texture& texture) { return gfx::InternalFormat(texture.format_); }

}  // namespace gfx
