// The window on GLFW: context creation, the main loop, and the routing of
// input to the message handler, the keyboard handler, the dialogs and the
// pointer tracker.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diag.h"
#include "platform/gl_back_buffer.h"
#include "platform/imgui_interface.h"
#include "platform/window.h"

namespace platform {

namespace {

std::string g_lastGlfwError;

void RecordGlfwError(int code, const char* description) {
  g_lastGlfwError = std::string(description != nullptr ? description : "unknown error") + " (GLFW error " +
                    std::to_string(code) + ")";
}

Key MapKey(int key) {
  if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) return static_cast<Key>(static_cast<int>(Key::k0) + (key - GLFW_KEY_0));
  if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return static_cast<Key>(static_cast<int>(Key::kA) + (key - GLFW_KEY_A));
  switch (key) {
    case GLFW_KEY_ESCAPE: return Key::kEscape;
    case GLFW_KEY_ENTER: return Key::kEnter;
    case GLFW_KEY_KP_ENTER: return Key::kEnter;
    case GLFW_KEY_SPACE: return Key::kSpace;
    case GLFW_KEY_TAB: return Key::kTab;
    case GLFW_KEY_BACKSPACE: return Key::kBackspace;
    case GLFW_KEY_DELETE: return Key::kDelete;
    case GLFW_KEY_LEFT: return Key::kLeft;
    case GLFW_KEY_RIGHT: return Key::kRight;
    case GLFW_KEY_UP: return Key::kUp;
    case GLFW_KEY_DOWN: return Key::kDown;
    case GLFW_KEY_F1: return Key::kF1;
    default: return Key::kOther;
  }
}

bool MapButton(int glfwButton, MouseButton& out) {
  switch (glfwButton) {
    case GLFW_MOUSE_BUTTON_LEFT: out = MouseButton::kLeft; return true;
    case GLFW_MOUSE_BUTTON_RIGHT: out = MouseButton::kRight; return true;
    case GLFW_MOUSE_BUTTON_MIDDLE: out = MouseButton::kMiddle; return true;
    default: return false;
  }
}

}  // namespace

struct Window::Impl {
  GLFWwindow* window = nullptr;
  std::unique_ptr<detail::ImguiInterface> ui;
  std::vector<Dialog*> dialogs;
  // The left button as the dialogs see it: held only for a press that landed
  // on a control (or on a message box), latched so a click shorter than one
  // frame still reaches them.
  bool uiLeftHeld = false;
  bool uiLeftJustPressed = false;
  // Where that press happened: a frame that comes after the pointer moved
  // on shows the interface the press at its own place.
  double uiPressX = 0.0, uiPressY = 0.0;
  // A press released before its frame: the frame after it (the release's)
  // is shown the press's place too, so the click lands where it was made.
  bool uiReleaseAtPress = false;
  // The interface still has work for the next frame even when idle: a press
  // and its release came between two frames, so it was shown the press and
  // owes the release a frame; or a control's event waits for its handler.
  bool frameOwed = false;
  bool createdCalled = false;
  bool resizedCalled = false;
  // Something arrived since the last wait: input, a resize, an exposure or
  // a Wake().
  bool eventSeen = false;

  static Window& Of(GLFWwindow* w) { return *static_cast<Window*>(glfwGetWindowUserPointer(w)); }

  static void Seen(GLFWwindow* w) { Of(w).impl_->eventSeen = true; }
  static void OnMouseButton(GLFWwindow* w, int button, int action, int /*mods*/) {
    Seen(w);
    MouseButton mapped;
    if (MapButton(button, mapped)) Of(w).HandleMouseButton(mapped, action == GLFW_PRESS);
  }
  static void OnCursorPos(GLFWwindow* w, double x, double y) {
    Seen(w);
    Of(w).HandlePointer(x, y);
  }
  static void OnScroll(GLFWwindow* w, double /*dx*/, double dy) {
    Seen(w);
    Of(w).HandleWheel(dy);
  }
  static void OnKey(GLFWwindow* w, int key, int /*scancode*/, int action, int mods) {
    Seen(w);
    const KeyModifiers modifiers{(mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0,
                                 (mods & GLFW_MOD_ALT) != 0};
    Of(w).HandleKey(MapKey(key), action != GLFW_RELEASE, action == GLFW_REPEAT, modifiers);
  }
  static void OnChar(GLFWwindow* w, unsigned int codepoint) {
    Seen(w);
    Of(w).HandleChar(codepoint);
  }
  static void OnDrop(GLFWwindow* w, int count, const char** paths) {
    Seen(w);
    Window& window = Of(w);
    if (!window.handlers_.filesDropped) return;
    window.handlers_.filesDropped(std::vector<std::string>(paths, paths + count));
  }
  static void OnFramebufferSize(GLFWwindow* w, int width, int height) {
    Seen(w);
    Of(w).HandleFramebufferSize(width, height);
  }
  static void OnRefresh(GLFWwindow* w) { Seen(w); }
  // The message handler may refuse a close by consuming it.
  static void OnClose(GLFWwindow* w) {
    Message m;
    m.kind = Message::Kind::kClose;
    if (Of(w).Offer(m)) glfwSetWindowShouldClose(w, GLFW_FALSE);
  }
};

Window::Window() : impl_(std::make_unique<Impl>()) {}

core::Result<std::unique_ptr<Window>> Window::Create(const WindowOptions& options) {
  glfwSetErrorCallback(RecordGlfwError);
  g_lastGlfwError.clear();
  if (glfwInit() != GLFW_TRUE) {
    return core::Error{"window: cannot initialise GLFW: " + g_lastGlfwError};
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_SAMPLES, 0);
  GLFWwindow* handle = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (handle == nullptr) {
    const std::string reason = g_lastGlfwError;
    glfwTerminate();
    return core::Error{"window: cannot create a " + std::to_string(options.width) + " x " +
                       std::to_string(options.height) + " window with an OpenGL 4.5 core context: " + reason};
  }
  std::unique_ptr<Window> made(new Window());
  Impl& impl = *made->impl_;
  impl.window = handle;
  glfwSetWindowUserPointer(handle, made.get());
  glfwMakeContextCurrent(handle);
  glfwSwapInterval(1);
  glfwSetMouseButtonCallback(handle, Impl::OnMouseButton);
  glfwSetCursorPosCallback(handle, Impl::OnCursorPos);
  glfwSetScrollCallback(handle, Impl::OnScroll);
  glfwSetKeyCallback(handle, Impl::OnKey);
  glfwSetCharCallback(handle, Impl::OnChar);
  glfwSetDropCallback(handle, Impl::OnDrop);
  glfwSetFramebufferSizeCallback(handle, Impl::OnFramebufferSize);
  glfwSetWindowCloseCallback(handle, Impl::OnClose);
  glfwSetWindowRefreshCallback(handle, Impl::OnRefresh);

  glfwGetFramebufferSize(handle, &made->backBufferWidth_, &made->backBufferHeight_);
  made->pointer_.SetWindowSize(made->backBufferWidth_, made->backBufferHeight_);
  double cx = 0.0;
  double cy = 0.0;
  glfwGetCursorPos(handle, &cx, &cy);
  made->pointer_.OnPointerMoved(cx, cy);
  impl.ui = std::make_unique<detail::ImguiInterface>();
  made->renderer_ = detail::RendererName();
  made->startTime_ = glfwGetTime();
  made->lastFrameTime_ = made->startTime_;
  made->statsStart_ = made->startTime_;
  made->UpdateFrameStats(made->startTime_);
  made->statsFrames_ = 0;
  return made;
}

Window::~Window() {
  if (impl_->window == nullptr) return;
  glfwMakeContextCurrent(impl_->window);
  DestroyDevice();
  impl_->ui.reset();
  glfwDestroyWindow(impl_->window);
  glfwTerminate();
}

void Window::SetHandlers(WindowHandlers handlers) { handlers_ = std::move(handlers); }

void Window::AddDialog(Dialog* dialog) {
  if (std::find(impl_->dialogs.begin(), impl_->dialogs.end(), dialog) == impl_->dialogs.end()) {
    impl_->dialogs.push_back(dialog);
  }
}

core::Status Window::CreateDevice() {
  if (device_ != nullptr) return core::Done{};
  glfwMakeContextCurrent(impl_->window);
  auto device = gfx::Device::CreateOnCurrentContext(backBufferWidth_, backBufferHeight_);
  if (!device) {
    creationFailed_ = true;
    return core::Error{"window: " + device.error()};
  }
  device_ = std::move(device.value());
  if (!impl_->ui->CreateDeviceObjects()) {
    creationFailed_ = true;
    return core::Error{"window: cannot create the interface's GPU objects (shaders, font texture)"};
  }
  impl_->createdCalled = true;
  if (handlers_.deviceCreated) {
    core::Status created = handlers_.deviceCreated(*device_, backBufferWidth_, backBufferHeight_);
    if (!created) {
      creationFailed_ = true;
      return created;
    }
  }
  impl_->resizedCalled = true;
  if (handlers_.swapChainResized) {
    core::Status resized = handlers_.swapChainResized(*device_, backBufferWidth_, backBufferHeight_);
    if (!resized) {
      creationFailed_ = true;
      return resized;
    }
  }
  deviceReady_ = true;
  creationFailed_ = false;
  return core::Done{};
}

void Window::DestroyDevice() {
  // The destroyed step also follows a failed creation, so the shell can let
  // go of what it made before the failure while the context is current.
  if (impl_->resizedCalled && handlers_.swapChainReleasing) handlers_.swapChainReleasing();
  if (impl_->createdCalled && handlers_.deviceDestroyed) handlers_.deviceDestroyed();
  impl_->resizedCalled = false;
  impl_->createdCalled = false;
  deviceReady_ = false;
  impl_->ui->DestroyDeviceObjects();
  device_.reset();
}

core::Status Window::RecreateDevice() {
  glfwMakeContextCurrent(impl_->window);
  DestroyDevice();
  return CreateDevice();
}

int Window::Run() {
  if (device_ == nullptr && !creationFailed_) {
    core::Status created = CreateDevice();
    if (!created) core::Diag("(ERROR) : %s\n", created.error().c_str());
  }
  if (device_ == nullptr) return 1;  // nothing to draw a message box with
  while (RunFrame()) {
    // After a failed creation the window only shows its message boxes; the
    // last one's OK ends the program.
    if (creationFailed_ && !isMessageBoxOpen()) break;
  }
  const int exitCode = creationFailed_ ? 1 : 0;
  DestroyDevice();
  return exitCode;
}

bool Window::RunFrame() {
  glfwMakeContextCurrent(impl_->window);
  if (idle_ && !impl_->frameOwed) {
    impl_->eventSeen = false;
    glfwWaitEventsTimeout(idleTimeout_);
    if (!impl_->eventSeen && !idleDraws_) return !shouldClose();
  } else {
    impl_->frameOwed = false;
    glfwPollEvents();
  }
  if (shouldClose()) return false;
  ApplyPendingResize();

  const double now = glfwGetTime();
  const float elapsed = static_cast<float>(now - lastFrameTime_);
  lastFrameTime_ = now;

  if (impl_->ui->hasDeviceObjects()) {
    int windowW = 0;
    int windowH = 0;
    glfwGetWindowSize(impl_->window, &windowW, &windowH);
    detail::FrameInput input;
    input.displayWidth = windowW;
    input.displayHeight = windowH;
    input.framebufferScaleX = windowW > 0 ? static_cast<float>(backBufferWidth_) / static_cast<float>(windowW) : 1.0f;
    input.framebufferScaleY = windowH > 0 ? static_cast<float>(backBufferHeight_) / static_cast<float>(windowH) : 1.0f;
    input.elapsedSeconds = elapsed;
    const bool atPress = impl_->uiLeftJustPressed || impl_->uiReleaseAtPress;
    input.pointerX = atPress ? impl_->uiPressX : pointer_.pointerX();
    input.pointerY = atPress ? impl_->uiPressY : pointer_.pointerY();
    impl_->uiReleaseAtPress = impl_->uiLeftJustPressed && !impl_->uiLeftHeld;
    input.leftDown = impl_->uiLeftHeld || impl_->uiLeftJustPressed;
    impl_->frameOwed = impl_->uiLeftJustPressed && !impl_->uiLeftHeld;
    impl_->uiLeftJustPressed = false;
    // A window whose device creation failed shows its message boxes only:
    // the panels would drive a shell that is not there.
    const std::vector<Dialog*> dialogs = creationFailed_ ? std::vector<Dialog*>{} : impl_->dialogs;
    impl_->ui->BeginFrame(input, dialogs);
    for (Dialog* dialog : dialogs) dialog->DispatchEvents();
  }

  if (deviceReady_) {
    pointer_.FrameMove();
    if (handlers_.frameMove) handlers_.frameMove(now - startTime_, elapsed);
  }
  if (deviceReady_ && handlers_.frameRender) {
    handlers_.frameRender(*device_, now - startTime_, elapsed);
  } else if (device_ != nullptr) {
    device_->SetBackBufferTarget();
    device_->SetViewport({0, 0, backBufferWidth_, backBufferHeight_});
    device_->ClearBackBuffer({0.0f, 0.0f, 0.0f, 1.0f});
  }
  if (impl_->ui->frameOpen()) DrawInterface();
  for (const Dialog* dialog : impl_->dialogs) impl_->frameOwed = impl_->frameOwed || dialog->hasPendingEvents();
  impl_->ui->DiscardFrame();

  if (screenshot_ && device_ != nullptr) {
    auto done = std::move(screenshot_);
    screenshot_ = nullptr;
    done(detail::ReadBackBufferRgba8(backBufferWidth_, backBufferHeight_));
  }
  if (handlers_.frameShown) handlers_.frameShown();
  glfwSwapBuffers(impl_->window);
  UpdateFrameStats(glfwGetTime());
  return !shouldClose();
}

void Window::RequestClose() { glfwSetWindowShouldClose(impl_->window, GLFW_TRUE); }

bool Window::shouldClose() const { return glfwWindowShouldClose(impl_->window) == GLFW_TRUE; }

void Window::SetIdle(bool idle, double timeoutSeconds, bool drawWithoutEvents) {
  idle_ = idle;
  idleTimeout_ = timeoutSeconds;
  idleDraws_ = drawWithoutEvents;
}

void Window::Wake() {
  impl_->eventSeen = true;
  glfwPostEmptyEvent();
}

void Window::RequestSize(int width, int height) { glfwSetWindowSize(impl_->window, width, height); }

void Window::SetTitle(const std::string& title) { glfwSetWindowTitle(impl_->window, title.c_str()); }

std::array<int, 2> Window::screenPosition() const {
  std::array<int, 2> pos{0, 0};
  glfwGetWindowPos(impl_->window, &pos[0], &pos[1]);
  return pos;
}

void Window::DrawText(int x, int y, const Rgba& color, std::string_view text) { impl_->ui->AddText(x, y, color, text); }

void Window::FillRect(int x, int y, int width, int height, const Rgba& color) {
  impl_->ui->AddRect(x, y, width, height, color);
}

void Window::DrawTable(std::string_view title, const std::vector<std::array<std::string_view, 2>>& rows) {
  impl_->ui->AddTable(title, rows);
}

void Window::DrawInterface() {
  if (device_ == nullptr || !impl_->ui->frameOpen()) return;
  gfx::TargetScope keep(*device_);
  device_->SetBackBufferTarget();
  impl_->ui->RenderFrame();
}

void Window::ShowMessageBox(std::string_view title, std::string_view text) {
  core::Diag("(ERROR) : %.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(text.size()),
             text.data());
  impl_->ui->QueueMessageBox(title, text);
}

bool Window::isMessageBoxOpen() const { return impl_->ui->messageBoxOpen(); }

void Window::RequestScreenshot(std::function<void(const gfx::ImageRgba8&)> done) { screenshot_ = std::move(done); }

bool Window::Offer(const Message& message) { return handlers_.message && handlers_.message(message); }

void Window::HandleMouseButton(MouseButton button, bool pressed) {
  Message m;
  m.kind = Message::Kind::kMouseButton;
  m.button = button;
  m.pressed = pressed;
  m.x = pointer_.pointerX();
  m.y = pointer_.pointerY();
  if (Offer(m)) return;
  if (!pressed) {
    // Releases go everywhere: whoever took the press sees it end.
    if (button == MouseButton::kLeft) impl_->uiLeftHeld = false;
    pointer_.OnButton(button, false);
    return;
  }
  if (isMessageBoxOpen()) {
    // The modal box takes every press, wherever it lands.
    if (button == MouseButton::kLeft) {
      impl_->uiLeftHeld = impl_->uiLeftJustPressed = true;
      impl_->uiPressX = m.x;
      impl_->uiPressY = m.y;
    }
    return;
  }
  if (button == MouseButton::kLeft) {
    for (const Dialog* dialog : impl_->dialogs) {
      if (dialog->ControlAt(m.x, m.y) >= 0) {
        impl_->uiLeftHeld = impl_->uiLeftJustPressed = true;
        impl_->uiPressX = m.x;
        impl_->uiPressY = m.y;
        return;
      }
    }
  }
  pointer_.OnButton(button, true);
}

void Window::HandlePointer(double x, double y) {
  Message m;
  m.kind = Message::Kind::kPointerMoved;
  m.x = x;
  m.y = y;
  // The position is tracked even for a consumed move, so that the next
  // press lands where the pointer really is.
  pointer_.OnPointerMoved(x, y);
  Offer(m);
}

void Window::HandleWheel(double notches) {
  Message m;
  m.kind = Message::Kind::kWheel;
  m.wheel = notches;
  m.x = pointer_.pointerX();
  m.y = pointer_.pointerY();
  if (Offer(m) || isMessageBoxOpen()) return;
  pointer_.OnWheel(notches);
}

void Window::HandleKey(Key key, bool pressed, bool repeat, KeyModifiers modifiers) {
  Message m;
  m.kind = Message::Kind::kKey;
  m.key = key;
  m.modifiers = modifiers;
  m.pressed = pressed;
  if (Offer(m)) return;
  if (isMessageBoxOpen()) {
    if (pressed && !repeat && (key == Key::kEnter || key == Key::kEscape || key == Key::kSpace)) {
      impl_->ui->CloseMessageBox();
    }
    return;
  }
  // A text field with the focus takes the keys that type or edit text, so
  // that typing "w" zooms nothing; F1, Esc and the Control and Alt
  // shortcuts go on as usual, but Ctrl+V pastes into the field.
  for (Dialog* dialog : impl_->dialogs) {
    if (dialog->focusedField() < 0) continue;
    if (modifiers.control && !modifiers.alt && key == Key::kV) {
      const char* clipboard = pressed ? glfwGetClipboardString(impl_->window) : nullptr;
      if (clipboard != nullptr) dialog->TypeText(clipboard);
      return;
    }
    if (modifiers.control || modifiers.alt || key == Key::kEscape || key == Key::kF1) break;
    if (pressed) dialog->PressEditKey(key);
    return;
  }
  // The shell sees every key before the dialogs' hotkeys.
  if (handlers_.keyboard) handlers_.keyboard(key, pressed, modifiers);
  // Control and Alt make shortcuts of the shell's (Ctrl+Z is no "Z").
  if (!pressed || repeat || modifiers.control || modifiers.alt) return;
  for (Dialog* dialog : impl_->dialogs) {
    if (dialog->PressHotkey(key)) break;
  }
}

void Window::HandleChar(unsigned int codepoint) {
  if (isMessageBoxOpen() || codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) return;
  std::string text;
  if (codepoint < 0x80) {
    text.push_back(static_cast<char>(codepoint));
  } else if (codepoint < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (codepoint >> 6)));
    text.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
  } else if (codepoint < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (codepoint >> 12)));
    text.push_back(static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (codepoint >> 18)));
    text.push_back(static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
  }
  for (Dialog* dialog : impl_->dialogs) {
    if (dialog->TypeText(text)) return;
  }
}

void Window::HandleFramebufferSize(int width, int height) {
  Message m;
  m.kind = Message::Kind::kResized;
  m.x = width;
  m.y = height;
  Offer(m);
  pendingWidth_ = width;
  pendingHeight_ = height;
  resizePending_ = true;
}

void Window::ApplyPendingResize() {
  if (!resizePending_) return;
  // A minimised window has a 0 x 0 framebuffer; keep the old size until it
  // comes back.
  if (pendingWidth_ <= 0 || pendingHeight_ <= 0) return;
  resizePending_ = false;
  if (pendingWidth_ == backBufferWidth_ && pendingHeight_ == backBufferHeight_) return;
  backBufferWidth_ = pendingWidth_;
  backBufferHeight_ = pendingHeight_;
  pointer_.SetWindowSize(backBufferWidth_, backBufferHeight_);
  if (device_ == nullptr) return;
  device_->SetBackBufferSize(backBufferWidth_, backBufferHeight_);
  if (!deviceReady_) return;
  if (handlers_.swapChainReleasing) handlers_.swapChainReleasing();
  if (handlers_.swapChainResized) {
    core::Status resized = handlers_.swapChainResized(*device_, backBufferWidth_, backBufferHeight_);
    if (!resized) core::Diag("(ERROR) : swap-chain resize failed: %s\n", resized.error().c_str());
  }
}

void Window::UpdateFrameStats(double now) {
  ++statsFrames_;
  const double span = now - statsStart_;
  // Averaged over about a second; the first estimate comes after a few
  // frames so that the line never shows a rate of zero for long.
  const bool firstEstimate = fps_ == 0.0f && statsFrames_ >= 4 && span > 0.0;
  if (span >= 1.0 || firstEstimate) {
    fps_ = static_cast<float>(statsFrames_ / span);
    statsStart_ = now;
    statsFrames_ = 0;
  }
  char line[256];
  std::snprintf(line, sizeof line, "%0.2f fps (%dx%d), %s", static_cast<double>(fps_), backBufferWidth_,
                backBufferHeight_, renderer_.c_str());
  frameStats_ = line;
}

void ShowErrorBox(Window* window, std::string_view text) {
  if (window != nullptr) {
    window->ShowMessageBox("Error", text);
    return;
  }
  core::Diag("(ERROR) : Error: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace platform
