// Text forms of arrays: the four element styles (integer bit patterns,
// integral, float, complex), the nested bracket layout with column
// alignment, the bodies of `repr`/`str` of ndarray, of the eight `_format_*`
// functions and of `binary_repr`.
//
// Every element is formatted once with std::to_chars into a stack buffer;
// the layout is written into one growing char buffer (TextBuf), which the
// entry point turns into a str once. The nested layout follows the core's
// odometer over the outer axes, so any rank prints without recursion. The
// elements and rows written are reported to the call's Interrupt: the text of
// a huge array takes seconds.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "core/interrupt.hpp"
#include "core/numeric.hpp"
#include "core/strided.hpp"
#include "format/float_text.hpp"
#include "format/format.hpp"

namespace trevask::format {

namespace {

// Room for the longest element text: 5e-324 positionally is 326 characters,
// -1.8e308 with 8 decimals 319.
constexpr std::size_t kMaxText = 400;

// ---------------------------------------------------------------------------
// Number pieces. Each writes at `out` (at least kMaxText free characters)
// and gives the number of characters written.

inline std::size_t put_lit(char* out, std::string_view s) noexcept {
  std::memcpy(out, s.data(), s.size());
  return s.size();
}

inline std::size_t put_i64(char* out, std::int64_t v) noexcept {
  return static_cast<std::size_t>(std::to_chars(out, out + kMaxText, v).ptr - out);
}

// x is whole and |x| < 1e16: its exact value as a signed 64-bit integer.
// Gives false when x is not such a number.
inline bool small_whole(double x, std::int64_t* v) noexcept {
  if (!(std::fabs(x) < 1e16)) return false;
  const std::int64_t i = static_cast<std::int64_t>(x);
  if (static_cast<double>(i) != x) return false;
  *v = i;
  return true;
}

// x with p digits after the point (correctly rounded).
inline std::size_t put_fixed(char* out, double x, int p) noexcept {
  return static_cast<std::size_t>(std::to_chars(out, out + kMaxText, x, std::chars_format::fixed, p).ptr - out);
}

// sign, then |k| / 10^p, ".", the p digits of |k| mod 10^p (|k| < 2^53):
// the fixed form of a value known to round to k / 10^p.
inline std::size_t put_scaled(char* out, bool negative, double k, int p) noexcept {
  char* w = out;
  if (negative) *w++ = '-';
  std::uint64_t m = static_cast<std::uint64_t>(std::fabs(k));
  std::uint64_t scale = 1;
  for (int i = 0; i < p; ++i) scale *= 10;
  w = std::to_chars(w, out + kMaxText, m / scale).ptr;
  *w++ = '.';
  std::uint64_t frac = m % scale;
  for (int i = p; i-- > 0;) {
    w[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  return static_cast<std::size_t>(w + p - out);
}

// One digit, ".", 10 digits, "e", the exponent without "+" or leading zeros.
std::size_t put_exponent10(char* out, double x) noexcept {
  char* end = std::to_chars(out, out + kMaxText, x, std::chars_format::scientific, 10).ptr;
  char* e = static_cast<char*>(std::memchr(out, 'e', static_cast<std::size_t>(end - out)));
  if (!e) return static_cast<std::size_t>(end - out);
  char* w = e + 1;
  const char* r = e + 1;
  if (*r == '+') {
    ++r;
  } else if (*r == '-') {
    *w++ = '-';
    ++r;
  }
  while (r + 1 < end && *r == '0') ++r;
  while (r < end) *w++ = *r++;
  return static_cast<std::size_t>(w - out);
}

// The shortest digits that read back as x, laid out positionally (no
// exponent): 1e20 gives 21 digits, 5e-324 "0." + 323 zeros + "5", -0.0 "-0".
inline std::size_t put_shortest_positional(char* out, double x) noexcept {
  static_assert(kMaxText >= kShortestPositionalMax);
  return format_shortest_positional(x, out);
}

// ---------------------------------------------------------------------------
// The four element styles.

// The 64 bits read as a signed 64-bit integer.
struct IntStyle {
  static std::size_t text(double x, char* out) noexcept { return put_i64(out, std::bit_cast<std::int64_t>(x)); }
  static std::size_t scalar_text(double x, char* out) noexcept { return text(x, out); }
};

// Whole numbers below 1e16 as integers, else 8 decimals with the trailing
// zeros and point removed.
struct IntValStyle {
  static std::size_t text(double x, char* out) noexcept {
    std::int64_t v;
    if (small_whole(x, &v)) return put_i64(out, v);
    if (std::isnan(x)) return put_lit(out, "nan");
    if (std::isinf(x)) return put_lit(out, x > 0 ? "inf" : "-inf");
    std::size_t n = 0;
    // x * 1e8 is within |y| * 2^-53 of the exact product: when y is farther
    // than that from a half, the exact value rounds to the same integer and
    // the digits follow from it; otherwise the exact formatting decides.
    const double y = x * 1e8;
    if (std::fabs(y) < 0x1p52) {
      const double t = static_cast<double>(static_cast<std::int64_t>(y));
      const double f = std::fabs(y - t);
      if (std::fabs(f - 0.5) > std::fabs(y) * 0x1p-50 + 0x1p-1000)
        n = put_scaled(out, x < 0, f > 0.5 ? t + std::copysign(1.0, y) : t, 8);
    }
    if (n == 0) n = put_fixed(out, x, 8);
    while (n > 0 && out[n - 1] == '0') --n;
    while (n > 0 && out[n - 1] == '.') --n;
    return n;
  }
  // A 0-d array prints its shortest decimal.
  static std::size_t scalar_text(double x, char* out) noexcept {
    if (std::isnan(x)) return put_lit(out, "NaN");
    if (std::isinf(x)) return put_lit(out, x > 0 ? "inf" : "-inf");
    return put_shortest_positional(out, x);
  }
};

// Rounded to 10 decimals (halves away from zero); tiny values and values of
// 1e10 and more in exponent form.
struct FloatStyle {
  static std::size_t text(double x, char* out) noexcept {
    if (std::isnan(x)) return put_lit(out, "nan");
    if (std::isinf(x)) return put_lit(out, x > 0 ? "inf" : "-inf");
    if (x != 0.0 && std::fabs(x) < 1e-10) return put_exponent10(out, x);
    const double y = x * 1e10;
    const double k = std::isfinite(y) ? std::round(y) : 0.0;
    const double r = std::isfinite(y) ? k / 1e10 : x;
    std::int64_t v;
    if (small_whole(r, &v)) return put_i64(out, v);
    if (std::fabs(r) < 1e10) {
      // below 2^19 the spacing of doubles is under 1e-10, so r's 10-decimal
      // form is exactly the rounded integer y scaled down
      std::size_t n = std::fabs(r) < 0x1p19 ? put_scaled(out, r < 0, k, 10) : put_fixed(out, r, 10);
      while (n > 0 && out[n - 1] == '0') --n;
      return n;
    }
    return put_exponent10(out, r);
  }
  static std::size_t scalar_text(double x, char* out) noexcept { return text(x, out); }
};

// The element as the real part of a complex number.
struct ComplexStyle {
  static std::size_t text(double x, char* out) noexcept {
    std::int64_t v;
    std::size_t n;
    if (small_whole(x, &v)) {
      n = put_i64(out, v);
      return n + put_lit(out + n, ".+0.j");
    }
    if (std::isnan(x)) return put_lit(out, "nan+nanj");
    if (std::isinf(x)) return put_lit(out, x > 0 ? "inf+0.j" : "-inf+0.j");
    n = put_shortest_positional(out, x);
    return n + put_lit(out + n, "+0.j");
  }
  static std::size_t scalar_text(double x, char* out) noexcept { return text(x, out); }
};

// ---------------------------------------------------------------------------
// The nested layout.

// Arrays with an axis of length 0: the axes before the first empty one form
// a grid of "[]" leaves.
void layout_empty(const Shape& shape, std::string_view prefix, std::string_view suffix, TextBuf& out) {
  std::size_t z = 0;
  while (shape[z] != 0) ++z;
  if (z == 0) {
    out.put(prefix);
    out.put("[]");
    out.put(suffix);
    return;
  }
  // exact length: brackets of every depth up to the leaves, separators "\n "
  std::size_t total = prefix.size() + suffix.size();
  std::size_t level = 1;  // sub-arrays at the current depth
  for (std::size_t j = 0; j < z; ++j) {
    total = alloc_add(total, alloc_mul(level, 2));
    total = alloc_add(total, alloc_mul(alloc_mul(level, shape[j] - 1), 2));
    level = alloc_mul(level, shape[j]);
  }
  total = alloc_add(total, alloc_mul(level, 2));
  out.reserve_exact(total);

  out.put(prefix);
  out.put_n('[', z);
  strided::Cursor<0> leaves(std::span<const std::size_t>(shape.data(), z));
  for (std::size_t leaf = 0; leaf < level; ++leaf) {
    if (leaf) {
      // every axis that wraps closes and reopens
      leaves.next();
      const std::size_t wraps = leaves.wrapped();
      out.put_n(']', wraps);
      out.put("\n ");
      out.put_n('[', wraps);
    }
    out.put("[]");
  }
  out.put_n(']', z);
  out.put(suffix);
}

template <class Style>
TextBuf format_array(const NdArray& a, std::string_view prefix, std::string_view suffix, Interrupt& interrupt) {
  TextBuf out;
  const std::size_t nd = a.ndim();
  const double* first = a.first();
  if (nd == 0) {
    out.put(prefix);
    out.advance(Style::scalar_text(first[0], out.room(kMaxText)));
    out.put(suffix);
    return out;
  }
  const std::size_t count = a.size();
  if (count == 0) {
    layout_empty(a.shape, prefix, suffix, out);
    return out;
  }
  if (nd == 1) {
    // no alignment: every text straight into the result
    out.put(prefix);
    out.put('[');
    const std::ptrdiff_t st = a.strides[0];
    Meter meter(interrupt);
    in_blocks(count, meter, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        char* w = out.room(kMaxText + 1);
        std::size_t n = 0;
        if (i) w[n++] = ' ';
        n += Style::text(first[static_cast<std::ptrdiff_t>(i) * st], w + n);
        out.advance(n);
      }
    });
    out.put(']');
    out.put(suffix);
    return out;
  }

  // Two or more axes: format every element once into an arena, keeping the
  // lengths; the width is the longest text.
  TextBuf arena;
  std::vector<std::uint16_t> lens(count);
  std::size_t width = 0;
  Meter meter(interrupt);
  {
    std::size_t i = 0;
    auto one = [&](double x) {
      char* w = arena.room(kMaxText);
      const std::size_t n = Style::text(x, w);
      arena.advance(n);
      lens[i++] = static_cast<std::uint16_t>(n);
      if (n > width) width = n;
    };
    strided::for_each_metered(a, meter, one);
  }

  // exact length
  const Shape& shape = a.shape;
  std::size_t total = alloc_add(prefix.size() + suffix.size(), alloc_mul(count, width));
  std::size_t level = 1;
  for (std::size_t j = 0; j < nd; ++j) {
    total = alloc_add(total, alloc_mul(level, 2));
    total = alloc_add(total, alloc_mul(alloc_mul(level, shape[j] - 1), j + 1 == nd ? 1 : 2));
    level *= shape[j];
  }
  out.reserve_exact(total);

  out.put(prefix);
  out.put_n('[', nd);
  const std::size_t row = shape[nd - 1];
  const std::size_t rows = count / row;
  strided::Cursor<0> outer(std::span<const std::size_t>(shape.data(), nd - 1));
  const char* src = arena.data();
  std::size_t e = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) {
      // the row closes; every outer axis that wraps closes and reopens too
      outer.next();
      const std::size_t wraps = 1 + outer.wrapped();
      out.put_n(']', wraps);
      out.put("\n ");
      out.put_n('[', wraps);
    }
    char* w = out.room(row * (width + 1));
    for (std::size_t j = 0; j < row; ++j, ++e) {
      if (j) *w++ = ' ';
      const std::size_t n = lens[e];
      std::memset(w, ' ', width - n);
      w += width - n;
      std::memcpy(w, src, n);
      w += n;
      src += n;
    }
    out.advance(row * (width + 1) - 1);
    meter.step(row);
  }
  out.put_n(']', nd);
  out.put(suffix);
  return out;
}

constexpr std::string_view kPrefix = "trevask.ndarray(";

}  // namespace

TextBuf array_repr(const NdArray& a, Interrupt& interrupt) {
  return format_array<IntValStyle>(a, kPrefix, ") dtype=float64", interrupt);
}

TextBuf array_str(const NdArray& a, Interrupt& interrupt) { return format_array<IntValStyle>(a, {}, {}, interrupt); }

TextBuf format_elements(const NdArray& a, ElementStyle style, bool repr, Interrupt& interrupt) {
  const std::string_view prefix = repr ? kPrefix : std::string_view{};
  switch (style) {
    case ElementStyle::Int:
      return format_array<IntStyle>(a, prefix, repr ? ") dtype=int64" : "", interrupt);
    case ElementStyle::IntVal:
      return format_array<IntValStyle>(a, prefix, repr ? ") dtype=int64" : "", interrupt);
    case ElementStyle::Float:
      return format_array<FloatStyle>(a, prefix, repr ? ") dtype=float64" : "", interrupt);
    case ElementStyle::Complex:
      break;
  }
  return format_array<ComplexStyle>(a, prefix, repr ? ") dtype=complex128" : "", interrupt);
}

// ---------------------------------------------------------------------------
// binary_repr

TextBuf binary_repr(std::int64_t num, std::optional<std::uint64_t> width_arg) {
  const bool auto_width = !width_arg;
  const std::uint64_t width = auto_width ? 0 : *width_arg;
  if (width > 65535) value_error("width must not exceed 65535");

  // magnitude in unsigned arithmetic (-2^63 included) and its bit length
  const std::uint64_t mag = num < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(num) : std::uint64_t(num);
  const std::size_t bits = mag == 0 ? 1 : static_cast<std::size_t>(std::bit_width(mag));
  std::size_t w = auto_width ? bits : static_cast<std::size_t>(width);

  TextBuf out;
  if (num < 0) {
    // v = num + 2^w, exactly; a width below the bit length counts as the
    // bit length (the two's complement must stay non-negative)
    if (w < bits) w = bits;
    if (w >= 64) {
      // (w - 64) ones, then the 64-bit two's-complement pattern
      out.put_n('1', w - 64);
      const std::uint64_t v = static_cast<std::uint64_t>(num);
      char* d = out.room(64);
      for (int i = 0; i < 64; ++i) d[i] = static_cast<char>('0' + ((v >> (63 - i)) & 1u));
      out.advance(64);
      return out;
    }
    const std::uint64_t v = (std::uint64_t(1) << w) - mag;
    const std::size_t vb = v == 0 ? 1 : static_cast<std::size_t>(std::bit_width(v));
    out.put_n('0', w > vb ? w - vb : 0);
    char* d = out.room(vb);
    for (std::size_t i = 0; i < vb; ++i) d[i] = static_cast<char>('0' + ((v >> (vb - 1 - i)) & 1u));
    out.advance(vb);
    return out;
  }
  out.put_n('0', w > bits ? w - bits : 0);
  char* d = out.room(bits);
  for (std::size_t i = 0; i < bits; ++i) d[i] = static_cast<char>('0' + ((mag >> (bits - 1 - i)) & 1u));
  out.advance(bits);
  return out;
}

}  // namespace trevask::format
