// Inside gfx only: the GL object names behind the public handles.
#pragma once

#include <cstdint>

#include "gfx/device.h"

namespace gfx::detail {

struct GlAccess {
  static std::uint32_t Name(const Texture& texture) { return texture.name_; }
  // The GL internal format of the texture's storage (GL_RGBA32F, GL_R32UI...).
  static std::uint32_t InternalFormat(const Texture& texture);
};

}  // namespace gfx::detail
