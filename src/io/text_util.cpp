#include "io/text_util.hpp"

#include <cstring>

namespace trevask::io {

namespace {

// Length of the valid UTF-8 sequence at p, or 0 when the bytes there do not
// start one. *bad gets the length of the maximal invalid prefix (>= 1).
std::size_t utf8_seq(const unsigned char* p, const unsigned char* end, std::size_t* bad) noexcept {
  const unsigned c = p[0];
  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (p + i >= end) break;
    const unsigned b = p[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  if (i == need + 1) return i;
  *bad = i;
  return 0;
}

}  // namespace

bool valid_utf8(const char* s, const char* e) noexcept {
  auto p = reinterpret_cast<const unsigned char*>(s);
  auto end = reinterpret_cast<const unsigned char*>(e);
  while (p < end) {
    // ASCII fast path, eight bytes at a time
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t bad = 0;
    std::size_t k = utf8_seq(p, end, &bad);
    if (!k) return false;
    p += k;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    std::size_t bad = 0;
    std::size_t k = utf8_seq(p, end, &bad);
    if (k) {
      out.append(reinterpret_cast<const char*>(p), k);
      p += k;
    } else {
      out.append("\xEF\xBF\xBD");
      p += bad;
    }
  }
  return out;
}

}  // namespace trevask::io
