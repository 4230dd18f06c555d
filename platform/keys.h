// Keys and mouse buttons as the rest of the program sees them: a small enum
// of our own, independent of the windowing library's codes.
#pragma once

namespace platform {

// The keys the program acts on or offers as hotkeys. Digits are those of the
// main keyboard row, never the keypad's. Anything else arrives as kOther.
enum class Key {
  kOther,
  k0,
  k1,
  k2,
  k3,
  k4,
  k5,
  k6,
  k7,
  k8,
  k9,
  kA,
  kB,
  kC,
  kD,
  kE,
  kF,
  kG,
  kH,
  kI,
  kJ,
  kK,
  kL,
  kM,
  kN,
  kO,
  kP,
  kQ,
  kR,
  kS,
  kT,
  kU,
  kV,
  kW,
  kX,
  kY,
  kZ,
  kEscape,
  kEnter,
  kSpace,
  kTab,
  kBackspace,
  kDelete,
  kLeft,
  kRight,
  kUp,
  kDown,
  kF1,
};

// The modifier keys held with a key.
struct KeyModifiers {
  bool control = false;
  bool shift = false;
  bool alt = false;
};

// "No hotkey" for the dialog operations.
inline constexpr Key kNoHotkey = Key::kOther;

enum class MouseButton { kLeft, kRight, kMiddle };
inline constexpr int kMouseButtonCount = 3;

}  // namespace platform
