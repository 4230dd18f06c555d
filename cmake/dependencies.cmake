# Every system package is found here, and only here.

if(TESSALINE_TESTS)
  find_package(GTest REQUIRED)
  # The GUI tests read the screen of the X server they drive.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
if(TESSALINE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# GPU and images: OpenGL through libepoxy, EGL for the headless context,
# stb for decoding and PNG writing, libtiff for float TIFF files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)

# The window: GLFW, and Dear ImGui for the dialogs (Debian's static library
# already holds its GLFW and OpenGL 3 backends).
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
