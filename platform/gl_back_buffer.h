// Inside platform only: the few GL queries the window needs beyond gfx.
#pragma once

#include <string>

#include "gfx/image_file.h"

namespace platform::detail {

// The default framebuffer's back buffer as RGBA8, row 0 at the top. Leaves
// the framebuffer bindings as they were.
gfx::ImageRgba8 ReadBackBufferRgba8(int width, int height);

// GL_RENDERER of the current context.
std::string RendererName();

}  // namespace platform::detail
