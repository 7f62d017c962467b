// Delimited text files: save_text and load_text.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <fast_float/fast_float.h>

#include "core/strided.hpp"
#include "format/float_text.hpp"
#include "io/file.hpp"
#include "io/io.hpp"
#include "io/text_util.hpp"

namespace trevask::io {
namespace {

inline char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Only the token side is lowered, so word must be lower case: "InF" matches "inf", but a word
// "Inf" never would.
bool equals_nocase(const char* b, const char* e, const char* word) noexcept {
  const std::size_t n = std::strlen(word);
  if (static_cast<std::size_t>(e - b) != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (lower(b[i]) != word[i]) return false;
  return true;
}

inline bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

// One token, already trimmed: [+-]?(inf|infinity|nan|(d+(.d*)?|.d+)([eE][+-]?d+)?).
bool parse_value(const char* b, const char* e, double* out) noexcept {
  // The sign is taken once here for numbers, infinities and nans alike: "-inf" gives -HUGE_VAL and
  // "-1e3" gives -1000.
  bool neg = false;
  if (b < e && (*b == '+' || *b == '-')) neg = (*b++ == '-');
  if (b == e) return false;
  double v;
  if (digit(*b) || *b == '.') {
    // From a digit or a point, fast_float's decimal form is exactly ours
    // (digits, an optional point, at least one digit in all, an optional
    // exponent with at least one digit): the whole token must be consumed.
    auto r = fast_float::from_chars(b, e, v);
    // A trailing remainder rejects the token: "1e" parses as 1 and stops at 'e', so ptr != e and
    // nothing is stored.
    if (r.ec != std::errc() || r.ptr != e) return false;
  } else if (equals_nocase(b, e, "inf") || equals_nocase(b, e, "infinity")) {
    v = HUGE_VAL;
  } else if (equals_nocase(b, e, "nan")) {
    v = NAN;
  } else {
    return false;
  }
  *out = neg ? -v : v;
  return true;
}

// ASCII White_Space by byte.
constexpr auto kSpace = [] {
  std::array<bool, 256> t{};
  for (int c : {9, 10, 11, 12, 13, 32}) t[static_cast<std::size_t>(c)] = true;
  return t;
}();

// ORs every byte into one word, eight at a time, then tests each byte's high bit; an empty range
// counts as ASCII.
bool is_ascii(const char* p, const char* e) noexcept {
  std::uint64_t acc = 0;
  while (e - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    acc |= w;
    p += 8;
  }
  while (p < e) acc |= static_cast<unsigned char>(*p++);
  return (acc & 0x8080808080808080ull) == 0;
}

// Collects every line's values into one flat buffer. rows counts only lines that gave at least one
// value, first_len is the count of the first such line, and all_single stays true while every
// counted line gave exactly one.
struct TextReader {
  const char* delim = nullptr;  // null: runs of white space
  std::size_t dlen = 0;
  std::uint64_t skip = 0;
  std::uint64_t line_no = 0;
  Buffer values;
  std::size_t rows = 0, first_len = 0;
  bool all_single = true;

  // A token that does not parse adds nothing, so "1 x 2" counts two values.
  void token(const char* b, const char* e, std::size_t& n) {
    double v;
    if (parse_value(b, e, &v)) {
      values.push_back(v);
      ++n;
    }
  }

  void line(const char* b, const char* e) {
    // Skipped lines are dropped before the UTF-8 check, so they may hold any bytes; line_no counts
    // blank lines too.
    if (line_no++ < skip) return;
    const bool ascii = is_ascii(b, e);
    if (!ascii && !valid_utf8(b, e)) value_error("stream did not contain valid UTF-8");
    trim_space(b, e);
    if (b == e) return;
    std::size_t n = 0;
    // Pure ASCII lines split on the byte table alone; other lines need space_at to see multi-byte
    // White_Space such as U+00A0.
    if (!delim && ascii) {
      const char* p = b;
      while (p < e) {
        const char* s = p;
        while (p < e && !kSpace[static_cast<unsigned char>(*p)]) ++p;
        token(s, p, n);
        while (p < e && kSpace[static_cast<unsigned char>(*p)]) ++p;
      }
    } else if (!delim) {
      const char* p = b;
      while (p < e) {
        const char* s = p;
        while (p < e) {
          const auto c = static_cast<unsigned char>(*p);
          if (c < 0x80 ? ascii_space(c) : space_at(p, e) != 0) break;
          ++p;
        }
        token(s, p, n);
        while (p < e) {
          const auto c = static_cast<unsigned char>(*p);
          std::size_t k = c < 0x80 ? (ascii_space(c) ? 1 : 0) : space_at(p, e);
          if (!k) break;
          p += k;
        }
      }
    } else if (dlen == 0) {
      // An empty token at each end and one token per code point between.
      const char* p = b;
      while (p < e) {
        const auto c = static_cast<unsigned char>(*p);
        // The length comes from the lead byte alone, which the UTF-8 check above makes exact.
        std::size_t k = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        token(p, p + k, n);
        p += k;
      }
    } else {
      const char* p = b;
      for (;;) {
        // Each delimiter ends a token, and each token is trimmed: with ",", "1, ,2" gives "1", ""
        // and "2", and the empty one adds nothing.
        const char* hit = static_cast<const char*>(memmem(p, static_cast<std::size_t>(e - p), delim, dlen));
        const char* te = hit ? hit : e;
        const char* tb = p;
        trim_space(tb, te);
        token(tb, te, n);
        if (!hit) break;
        p = hit + dlen;
      }
    }
    // Lines with no values, whether blank or wholly unparsable, count as no row.
    if (!n) return;
    if (rows == 0) first_len = n;
    if (n != 1) all_single = false;
    ++rows;
  }
};

}  // namespace

void save_text(const std::string& path, const NdArray& x, std::string_view fmt, std::string_view delim,
               Interrupt& interrupt) {
  // Only the presence of %d or %i in fmt is used, to switch to integer output; the rest of fmt is
  // not read.
  const bool as_int = fmt.find("%d") != std::string_view::npos || fmt.find("%i") != std::string_view::npos;

  SaveFile f(path);
  Writer w(f.file());
  const std::size_t nd = x.ndim();
  const std::size_t n = x.size();
  // Empty shapes still mark their rows: (3, 0) writes three empty lines, an empty 1-D array one,
  // and other empty arrays nothing.
  if (nd == 2 && x.shape[1] == 0) {
    for (std::size_t i = 0; i < x.shape[0]; ++i) w.put('\n');
  } else if (nd == 1 && n == 0) {
    w.put('\n');
  } else if (n) {
    // Values per line: the columns for 2-D, all of them for 1-D, and one for any other rank. For
    // shape (2, 3), the delimiter follows two values of each row and a line feed the third.
    const std::size_t per_line = nd == 2 ? x.shape[1] : nd == 1 ? n : 1;
    std::size_t k = 0;
    auto emit = [&](double v) {
      char* o = w.reserve(format::kShortestPositionalMax + 1);
      std::size_t len;
      if (as_int)
        len = static_cast<std::size_t>(std::to_chars(o, o + 24, saturate_i64(v)).ptr - o);
      else
        len = format::format_shortest_positional(v, o);
      w.commit(len);
      if (++k == per_line) {
        k = 0;
        w.put('\n');
      } else if (!delim.empty()) {
        w.put(delim.data(), delim.size());
      }
    };
    Meter meter(interrupt);
    strided::for_each_metered(x, meter, emit);
  }
  w.flush();
  f.commit();
}

NdArray load_text(const std::string& path, std::optional<std::string_view> delim, std::uint64_t skip,
                  Interrupt& interrupt) {
  File f = File::open_read(path);
  Meter meter(interrupt);
  TextReader r;
  if (delim) {
    r.delim = delim->data();
    r.dlen = delim->size();
  }
  r.skip = skip;

  // Starts at 256 KiB and doubles whenever one line fills it, so a line of any length fits.
  std::vector<char> buf(std::size_t(1) << 18);
  std::size_t have = 0;
  for (;;) {
    const std::size_t got = f.read_some(buf.data() + have, buf.size() - have);
    const bool eof = got == 0;
    const std::size_t end = have + got;
    std::size_t start = 0;
    // only the new bytes can hold the next line feed
    std::size_t scan = have;
    for (;;) {
      const char* nl = static_cast<const char*>(std::memchr(buf.data() + scan, '\n', end - scan));
      if (!nl) break;
      const char* lb = buf.data() + start;
      const char* le = nl;
      // A CR before the LF is dropped, so CRLF files give the same lines as LF files.
      if (le > lb && le[-1] == '\r') --le;
      r.line(lb, le);
      meter.step(static_cast<std::size_t>(nl - lb) + 1);  // bytes
      start = static_cast<std::size_t>(nl - buf.data()) + 1;
      scan = start;
    }
    if (eof) {
      // A last line without a line feed is still read.
      if (start < end) r.line(buf.data() + start, buf.data() + end);
      break;
    }
    std::memmove(buf.data(), buf.data() + start, end - start);
    have = end - start;
    if (have == buf.size()) buf.resize(buf.size() * 2);
  }
  f.close();

  const std::size_t total = r.values.size();
  // With no counted rows the result is empty; if every row has one value, "1\n2\n3" loads as a
  // vector of three.
  if (r.rows == 0) return NdArray::vector(Buffer());
  if (r.all_single) return NdArray::vector(std::move(r.values));
  // The first row's width must hold for all: 2 rows of first_len 3 need 6 values, and a second row
  // of 2 (total 5) fails.
  if (total != r.rows * r.first_len) shape_error(ShapeErr::IncompatibleShape);
  return NdArray::from_shape_vec(Shape{r.rows, r.first_len}, std::move(r.values));
}

}  // namespace trevask::io
