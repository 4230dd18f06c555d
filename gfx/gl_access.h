// Inside gfx only: the GL object names behind the public handles.
#pragma once

#include <cstdint>

#include "gfx/device.h"

namespace gfx::detail {

struct GlAccess {
  static std::uint32_t Name(const Texture& texture) { return texture.name_; }
};

}  // namespace gfx::detail
