// Reads what the X server shows, for GUI tests that look at a window from
// outside the program (needs libX11; the display from x_display.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gfx/image_file.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x_display {

namespace detail {

// The first window, depth first from `root`, whose name starts with `prefix`.
inline ::Window FindWindowNamed(::Display* display, ::Window root, const std::string& prefix) {
  char* name = nullptr;
  if (XFetchName(display, root, &name) != 0 && name != nullptr) {
    const bool match = std::string(name).rfind(prefix, 0) == 0;
    XFree(name);
    if (match) return root;
  }
  ::Window parent = 0, rootReturn = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i) found = FindWindowNamed(display, children[i], prefix);
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace detail

// What the top-level window whose title starts with `prefix` shows, as
// RGBA8 with row 0 at the top; nothing when there is no such window or it
// cannot be read. With `region`, only that rectangle of the window (in
// window pixels), which is quick enough to watch a window frame by frame.
struct Region {
  int x = 0, y = 0, width = 0, height = 0;
};
inline std::optional<gfx::ImageRgba8> CaptureWindow(const std::string& prefix,
                                                    const std::optional<Region>& region = std::nullopt) {
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  std::optional<gfx::ImageRgba8> out;
  const ::Window window = detail::FindWindowNamed(display, DefaultRootWindow(display), prefix);
  XWindowAttributes attributes{};
  if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0) {
    const Region r = region.value_or(Region{0, 0, attributes.width, attributes.height});
    const int width = r.width, height = r.height;
    XImage* image = XGetImage(display, window, r.x, r.y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image != nullptr) {
      gfx::ImageRgba8 rgba;
      rgba.width = width;
      rgba.height = height;
      rgba.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
      const auto channel = [](unsigned long pixel, unsigned long mask) {
        return static_cast<uint8_t>((pixel & mask) >> __builtin_ctzl(mask));
      };
      for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
          const unsigned long pixel = XGetPixel(image, column, row);
          uint8_t* p = &rgba.pixels[(static_cast<size_t>(row) * static_cast<size_t>(width) + column) * 4];
          p[0] = channel(pixel, image->red_mask);
          p[1] = channel(pixel, image->green_mask);
          p[2] = channel(pixel, image->blue_mask);
          p[3] = 255;
        }
      }
      out = std::move(rgba);
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  return out;
}

}  // namespace x_display

// Xlib's macros would rename words of the program's own headers included
// after this one (core::Status among them).
#undef Status
#undef Bool
#undef None
#undef True
#undef False
#undef Always
#undef Success
