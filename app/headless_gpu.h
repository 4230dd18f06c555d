// The GPU of the command-line tool: a headless OpenGL context and its device.
#pragma once

#include <memory>
#include <optional>

#include "gfx/device.h"
#include "gfx/headless_context.h"

namespace app {

struct HeadlessGpu {
  std::unique_ptr<gfx::HeadlessContext> context;  // first, so destroyed last
  std::unique_ptr<gfx::Device> device;
};

// Opens the context and the device; on failure sends an "(ERROR) : " line
// saying which and returns nothing.
std::optional<HeadlessGpu> OpenHeadlessGpu();

}  // namespace app
