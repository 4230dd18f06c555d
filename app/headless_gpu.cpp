#include "app/headless_gpu.h"

#include "core/diag.h"

namespace app {

std::optional<HeadlessGpu> OpenHeadlessGpu() {
  core::Result<std::unique_ptr<gfx::HeadlessContext>> context = gfx::HeadlessContext::Create();
  if (!context) {
    core::Diag("(ERROR) : No OpenGL 4.5 context: %s\n", context.error().c_str());
    return std::nullopt;
  }
  HeadlessGpu gpu;
  gpu.context = std::move(context.value());
  core::Result<std::unique_ptr<gfx::Device>> device = gfx::Device::CreateOnCurrentContext(0, 0);
  if (!device) {
    core::Diag("(ERROR) : No OpenGL device: %s\n", device.error().c_str());
    return std::nullopt;
  }
  gpu.device = std::move(device.value());
  return gpu;
}

}  // namespace app
