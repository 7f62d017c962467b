// The NPY image's header: as written (version 1.0), and the lenient rules by
// which NPY files and NPZ members are read (only the length field and the
// shape are looked at).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/ndarray.hpp"

namespace trevask::io {

inline constexpr char kNpyMagic[6] = {'\x93', 'N', 'U', 'M', 'P', 'Y'};

// The image up to the first element: magic, version 1.0, HL, dictionary
// text, padding and newline (a multiple of 64 bytes). Headers beyond the
// 16-bit length field raise "array has too many dimensions ...".
std::string npy_prefix(std::span<const std::size_t> shape);

// Shape from header text (valid UTF-8); an empty shape means 0-d.
Shape parse_npy_shape(std::string_view text);

// The header length field of an image whose first 8 bytes are given:
// versions 2 and 3 use a 4-byte field at bytes 8-11, every other version a
// 2-byte field at bytes 8-9. Returns the width of the field (2 or 4).
inline std::size_t npy_hl_width(const unsigned char* first8) noexcept {
  return (first8[6] == 2 || first8[6] == 3) ? 4 : 2;
}
inline std::uint32_t npy_read_hl(const unsigned char* p, std::size_t width) noexcept {
  std::uint32_t v = p[0] | (std::uint32_t(p[1]) << 8);
  if (width == 4) v |= (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
  return v;
}

// Copies n little-endian binary64 values from bytes to doubles.
void le_to_doubles(const void* src, double* dst, std::size_t n) noexcept;

}  // namespace trevask::io
