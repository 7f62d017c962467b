/*
 * Builds the version 1.0 NPY prefix that saves write and parses the shape out of header text when
 * images are read; le_to_doubles copies little-endian element bytes into doubles. The dictionary
 * always names '<f8' and C order, so only the shape varies, and the prefix is padded to a multiple
 * of 64 bytes. Shape parsing is lenient: comma-separated pieces that read as unsigned integers are
 * kept, all others ignored.
 */
#include "io/npy/header.hpp"

#include <bit>
#include <charconv>
#include <cstring>

#include "core/errors.hpp"
#include "io/text_util.hpp"

namespace trevask::io {

static_assert(std::endian::native == std::endian::little, "element images assume a little-endian host");

void le_to_doubles(const void* src, double* dst, std::size_t n) noexcept {
  if (n) std::memcpy(dst, src, n * sizeof(double));
}

std::string npy_prefix(std::span<const std::size_t> shape) {
  std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (";
  char num[24];
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) dict += ", ";
    auto r = std::to_chars(num, num + sizeof num, shape[i]);
    dict.append(num, r.ptr);
  }
  if (shape.size() == 1) dict += ',';
  dict += "), }";
  // Shape (2, 3) gives a 59-byte dictionary: (10 + 59 + 1 + 63) / 64 * 64 - 10 = 118, a 128-byte
  // prefix.
  const std::size_t hl = (10 + dict.size() + 1 + 63) / 64 * 64 - 10;
  // The limit is that of the two-byte little-endian length field written below.
  if (hl > 0xFFFF) value_error("array has too many dimensions for NPY format version 1.0");
  std::string out;
  out.reserve(10 + hl);
  out.append(kNpyMagic, 6);
  out += '\x01';
  out += '\x00';
  out += static_cast<char>(hl & 0xFF);
  out += static_cast<char>(hl >> 8);
  out += dict;
  out.append(hl - dict.size() - 1, ' ');
  out += '\n';
  return out;
}

namespace {

// A piece kept by the shape rule: "+"? digits, below 2^64.
bool parse_dim(const char* b, const char* e, std::size_t* out) {
  if (b < e && *b == '+') ++b;
  if (b == e) return false;
  std::uint64_t v = 0;
  for (; b < e; ++b) {
    if (*b < '0' || *b > '9') return false;
    // An overflowing piece is rejected, so a value past 2^64 - 1 drops that dimension.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, std::uint64_t(*b - '0'), &v)) return false;
  }
  *out = v;
  return true;
}

}  // namespace

Shape parse_npy_shape(std::string_view t) {
  Shape dims;
  const std::size_t pos = t.find("shape");
  if (pos == std::string_view::npos || pos + 6 > t.size()) return dims;
  if (static_cast<unsigned char>(t[pos + 5]) >= 0x80) return dims;  // a multi-byte character: no clean slice
  const std::string_view rest = t.substr(pos + 6);
  const std::size_t lp = rest.find('('), rp = rest.find(')');
  if (lp == std::string_view::npos || rp == std::string_view::npos || rp < lp) return dims;
  const char* b = rest.data() + lp + 1;
  const char* e = rest.data() + rp;
  trim_space(b, e);
  if (b == e) return dims;
  for (const char* p = b;;) {
    const char* c = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(e - p)));
    const char* pe = c ? c : e;
    const char* tb = p;
    const char* te = pe;
    trim_space(tb, te);
    std::size_t d;
    // A piece failing parse_dim, such as the empty one after a trailing comma or "3L", is dropped,
    // so there can be fewer dimensions than comma-separated pieces.
    if (parse_dim(tb, te, &d)) dims.push_back(d);
    if (!c) break;
    p = c + 1;
  }
  return dims;
}

}  // namespace trevask::io
