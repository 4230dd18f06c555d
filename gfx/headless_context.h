// An OpenGL 4.5 core context without a window, for tests and the command-line
// tool. It has no default framebuffer: everything renders into textures.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"

namespace gfx {

class HeadlessContext {
 public:
  // Opens the Mesa surfaceless EGL display, creates a 4.5 core context with
  // no config and no surface and makes it current on the calling thread.
  // Fails with a message naming the step when EGL, the surfaceless platform
  // or a 4.5 core context is not available.
  static core::Result<std::unique_ptr<HeadlessContext>> Create();

  // Releases the context and the display; GL objects made on it are gone.
  ~HeadlessContext();
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

  // Makes this context current on the calling thread again.
  void MakeCurrent();

  // GL_RENDERER and GL_VERSION, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)" and
  // "4.5 (Core Profile) Mesa 22.3.6".
  const std::string& renderer() const;
  const std::string& version() const;

 private:
  struct Impl;
  explicit HeadlessContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace gfx
