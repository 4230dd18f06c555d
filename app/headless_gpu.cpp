/*
 * Creates the context before the device, which is built on the current context; if the device
 * fails, returning destroys the local `gpu` and the context with it.
 */
#include "app/headless_gpu.h"

namespace app {

core::Result<HeadlessGpu> OpenHeadlessGpu() {
  core::Result<std::unique_ptr<gfx::HeadlessContext>> context = gfx::HeadlessContext::Create();
  if (!context) return core::Error{"No OpenGL 4.5 context: " + context.error()};
  HeadlessGpu gpu;
  gpu.context = std::move(context.value());
  core::Result<std::unique_ptr<gfx::Device>> device = gfx::Device::CreateOnCurrentContext(0, 0);
  if (!device) return core::Error{"No OpenGL device: " + device.error()};
  gpu.device = std::move(device.value());
  return gpu;
}

}  // namespace app
