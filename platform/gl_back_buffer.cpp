/*
 * Reads the back buffer into a top-down image and fetches the renderer name; both functions need a
 * GL context current on the calling thread.
 */
#include "platform/gl_back_buffer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

namespace platform::detail {

gfx::ImageRgba8 ReadBackBufferRgba8(int width, int height) {
  gfx::ImageRgba8 image;
  if (width <= 0 || height <= 0) return image;
  image.width = width;
  image.height = height;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> bottomUp(rowBytes * static_cast<std::size_t>(height));

  GLint readFramebuffer = 0;
  GLint readBuffer = 0;
  GLint packAlignment = 4;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // The read buffer setting belongs to the bound framebuffer, so it is queried after binding 0 and
  // restored before the old binding returns.
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  glReadBuffer(GL_BACK);
  // With an alignment of 8, a 3-pixel row of 12 bytes would be padded to 16 and the read would
  // overrun the vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  glReadBuffer(static_cast<GLenum>(readBuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));

  // GL returns the bottom row first.
  image.pixels.resize(bottomUp.size());
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * rowBytes,
                bottomUp.data() + static_cast<std::size_t>(height - 1 - y) * rowBytes, rowBytes);
  }
  return image;
}

std::string RendererName() {
  // glGetString returns null on an error, and a std::string must not be built from null.
  const GLubyte* name = glGetString(GL_RENDERER);
  return name != nullptr ? reinterpret_cast<const char*>(name) : std::string();
}

}  // namespace platform::detail
