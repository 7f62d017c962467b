// Unicode White_Space over UTF-8 bytes, UTF-8 checks and lossy decoding,
// shared by the NPY header parser and the text reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trevask::io {

inline bool ascii_space(unsigned char c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of the White_Space code point starting at p (0 if none). Valid UTF-8.
inline std::size_t space_at(const char* p, const char* end) noexcept {
  const auto c = static_cast<unsigned char>(*p);
  if (c < 0x80) return ascii_space(c) ? 1 : 0;
  const std::size_t left = static_cast<std::size_t>(end - p);
  const auto b1 = left > 1 ? static_cast<unsigned char>(p[1]) : 0;
  if (c == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  const auto b2 = static_cast<unsigned char>(p[2]);
  if (c == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
  if (c == 0xE2) {
    if (b1 == 0x80) return (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) && b2 >= 0x80 ? 3 : 0;
    if (b1 == 0x81) return b2 == 0x9F ? 3 : 0;
    return 0;
  }
  if (c == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
  return 0;
}

// Length of the White_Space code point ending at end (0 if none). Valid UTF-8.
inline std::size_t space_before(const char* begin, const char* end) noexcept {
  const auto c = static_cast<unsigned char>(end[-1]);
  if (c < 0x80) return ascii_space(c) ? 1 : 0;
  if (end - begin >= 2 && static_cast<unsigned char>(end[-2]) == 0xC2) return space_at(end - 2, end);
  if (end - begin >= 3) return space_at(end - 3, end) == 3 ? 3 : 0;
  return 0;
}

inline void trim_space(const char*& b, const char*& e) noexcept {
  while (b < e) {
    std::size_t k = space_at(b, e);
    if (!k) break;
    b += k;
  }
  while (e > b) {
    std::size_t k = space_before(b, e);
    if (!k) break;
    e -= k;
  }
}

// Whether [p, end) is valid UTF-8.
bool valid_utf8(const char* p, const char* end) noexcept;

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace trevask::io
