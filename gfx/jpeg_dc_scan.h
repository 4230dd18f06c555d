// A walk through a JPEG's entropy-coded data that follows the DC
// coefficients the way the packaged decoder does, so that a file whose DC
// predictions run out of range is refused before the decoder sees it.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace gfx {

// The largest DC coefficient magnitude accepted. An 8-bit JPEG's DC
// coefficients lie within +-2048; at this bound neither the prediction sum
// nor its product with any 16-bit quantizer or progressive shift overflows
// the decoder's int.
inline constexpr int kMaxJpegDcMagnitude = 32767;

// Why `bytes` must not reach the decoder: a DC coefficient past
// kMaxJpegDcMagnitude, or a scan using a Huffman table the file never
// defines. Nothing for a file that is fine, that is no JPEG, or that the
// decoder refuses on its own before any such coefficient.
std::optional<std::string> JpegDcProblem(std::span<const unsigned char> bytes);

}  // namespace gfx
