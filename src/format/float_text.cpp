/*
 * Turns a double into shortest round-trip text with no exponent. std::to_chars in scientific form
 * supplies the digits and exponent, which are then placed around the decimal point and padded with
 * zeros; the two wrappers format into a stack buffer.
 */
#include "format/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace trevask::format {

std::size_t format_shortest_positional(double v, char* out) noexcept {
  if (std::isnan(v)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  char* o = out;
  // signbit also catches -0.0 and -inf, so both get their '-' before the zero and inf branches
  // return.
  if (std::signbit(v)) {
    *o++ = '-';
    v = -v;
  }
  if (std::isinf(v)) {
    std::memcpy(o, "inf", 3);
    return static_cast<std::size_t>(o + 3 - out);
  }
  if (v == 0.0) {
    *o++ = '0';
    return static_cast<std::size_t>(o - out);
  }
  // Shortest digits and exponent: "d[.ddd]e[+-]xx".
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  char digits[20];
  int n = 0;
  // Mantissa digits are gathered without the point: "1.25e-03" gives "125", n = 3.
  while (p < end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int e = 0;
  bool neg = false;
  if (p < end) {
    ++p;
    if (*p == '-' || *p == '+') neg = (*p++ == '-');
    while (p < end) e = e * 10 + (*p++ - '0');
  }
  if (neg) e = -e;
  const int k = e + 1;  // digits before the point
  // k = e + 1: for 1.25e-3, e = -3 and k = -2, giving "0." + "00" + "125".
  if (k <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<std::size_t>(-k));
    o += -k;
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
  } else if (k >= n) {
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
    std::memset(o, '0', static_cast<std::size_t>(k - n));
    o += k - n;
  } else {
    // 12.5: digits "125", e = 1, k = 2, giving "12" "." "5".
    std::memcpy(o, digits, static_cast<std::size_t>(k));
    o += k;
    *o++ = '.';
    std::memcpy(o, digits + k, static_cast<std::size_t>(n - k));
    o += n - k;
  }
  return static_cast<std::size_t>(o - out);
}

void append_shortest_positional(std::string& s, double v) {
  char buf[kShortestPositionalMax];
  s.append(buf, format_shortest_positional(v, buf));
}

std::string shortest_positional_text(double x) {
  std::string s;
  append_shortest_positional(s, x);
  return s;
}

}  // namespace trevask::format
