// The GPU of the command-line tool: a headless OpenGL context and its device.
#pragma once

#include <memory>

#include "core/result.h"
#include "gfx/device.h"
#include "gfx/headless_context.h"

namespace app {

struct HeadlessGpu {
  std::unique_ptr<gfx::HeadlessContext> context;  // first, so destroyed last
  std::unique_ptr<gfx::Device> device;
};

// Opens the context and the device; on failure says which could not be made
// and why: "No OpenGL 4.5 context: ..." or "No OpenGL device: ...".
core::Result<HeadlessGpu> OpenHeadlessGpu();

}  // namespace app
