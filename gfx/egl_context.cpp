// The headless context on Mesa's surfaceless EGL platform.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gfx/headless_context.h"

namespace gfx {

// Every headless context of the process shares the one surfaceless display,
// and eglTerminate ends all of its contexts at once: the display is
// terminated only with the last context.
int& LiveDisplayUsers() {
  static int users = 0;
  return users;
}

// Owns one share of the display and at most one context. Create fills it step by step, and the
// destructor copes with each partly built state, so an early return there needs no cleanup of its
// own.
struct HeadlessContext::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  std::string renderer;
  std::string version;

  ~Impl() {
    // A display that is set here must have been counted in LiveDisplayUsers; Create keeps to that
    // by resetting the field when initialization fails.
    if (display == EGL_NO_DISPLAY) return;
    // Released first, because EGL puts off destroying a context for as long as it is current.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (--LiveDisplayUsers() == 0) eglTerminate(display);
  }
};

namespace {

// Call it straight after the failing step: eglGetError reports only the latest EGL call on this
// thread and resets the code.
core::Error EglFailure(const char* step) {
  char code[32];
  std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
  return core::Error{std::string("headless OpenGL context: ") + step + " failed (EGL error " + code + ")"};
}

// Matches whole names in a space-separated list, so a longer name that merely begins with the
// wanted one does not count. A null list, which eglQueryString returns on failure, has no
// extensions.
bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool startOk = p == list || p[-1] == ' ';
    const bool endOk = p[length] == ' ' || p[length] == '\0';
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace

HeadlessContext::HeadlessContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as unique_ptr needs that to delete it.
HeadlessContext::~HeadlessContext() = default;

core::Result<std::unique_ptr<HeadlessContext>> HeadlessContext::Create() {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") ||
      !HasExtension(clientExtensions, "EGL_EXT_platform_base")) {
    return core::Error{
        "headless OpenGL context: EGL has no surfaceless platform (EGL_MESA_platform_surfaceless); "
        "install libegl-mesa0"};
  }
  auto impl = std::make_unique<Impl>();
  impl->display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (impl->display == EGL_NO_DISPLAY) return EglFailure("eglGetPlatformDisplayEXT");
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(impl->display, &major, &minor)) {
    // The user count has not been raised yet, so clearing the display keeps the destructor from
    // lowering it.
    impl->display = EGL_NO_DISPLAY;
    return EglFailure("eglInitialize");
  }
  // From here on every return, failed or not, is balanced by the decrement in Impl's destructor.
  ++LiveDisplayUsers();
  const char* displayExtensions = eglQueryString(impl->display, EGL_EXTENSIONS);
  if (!HasExtension(displayExtensions, "EGL_KHR_no_config_context") ||
      !HasExtension(displayExtensions, "EGL_KHR_surfaceless_context")) {
    return core::Error{
        "headless OpenGL context: the EGL display cannot make a context without "
        "config or surface"};
  }
  // eglCreateContext makes a context for the API bound to the thread, which is OpenGL ES by
  // default, so this must come first.
  if (!eglBindAPI(EGL_OPENGL_API)) return EglFailure("eglBindAPI(EGL_OPENGL_API)");

  const EGLint attributes[] = {
      EGL_CONTEXT_MAJOR_VERSION,           4,       EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  impl->context = eglCreateContext(impl->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (impl->context == EGL_NO_CONTEXT) {
    return EglFailure("creating an OpenGL 4.5 core context");
  }
  // The version and string queries below need a current context. It stays current on the calling
  // thread when Create succeeds.
  if (!eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->context)) {
    return EglFailure("eglMakeCurrent");
  }
  // epoxy packs the version as major * 10 + minor, so 4.5 is 45; a result of 33 is printed as
  // "3.3".
  if (epoxy_gl_version() < 45) {
    return core::Error{"headless OpenGL context: the driver offers OpenGL " + std::to_string(epoxy_gl_version() / 10) +
                       "." + std::to_string(epoxy_gl_version() % 10) + ", 4.5 is needed"};
  }
  impl->renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  impl->version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return std::unique_ptr<HeadlessContext>(new HeadlessContext(std::move(impl)));
}

void HeadlessContext::MakeCurrent() { eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context); }

const std::string& HeadlessContext::renderer() const { return impl_->renderer; }
const std::string& HeadlessContext::version() const { return impl_->version; }

}  // namespace gfx
