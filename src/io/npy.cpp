// NPY files: save_npy and load_npy.
#include "io/npy.hpp"
#include "py/entry_points.hpp"

#include <bit>
#include <charconv>
#include <cstring>

#include "py/python.hpp"
#include "io/file.hpp"
#include "io/text_util.hpp"

namespace trevask {
namespace io {

// Elements are copied byte for byte between doubles and the '<f8' image, which is little-endian,
// so a big-endian host fails at compile time.
static_assert(std::endian::native == std::endian::little, "element images assume a little-endian host");

void le_to_doubles(const void* src, double* dst, std::size_t n) noexcept {
  // The guard keeps an empty copy from handing memcpy pointers, which it requires to be valid even
  // for zero bytes.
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
  // A one-dimensional shape needs the trailing comma to read as a tuple, as in (3,); a 0-d shape
  // writes ().
  if (shape.size() == 1) dict += ',';
  dict += "), }";
  // HL pads the dictionary and its newline so that the 10 fixed bytes plus HL are a multiple of
  // 64: for shape (3,) the dictionary is 57 bytes, (10 + 57 + 1 + 63) / 64 * 64 - 10 = 118, and 60
  // spaces precede the newline.
  const std::size_t hl = (10 + dict.size() + 1 + 63) / 64 * 64 - 10;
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
    // Either overflow rejects the piece, so digits past 2^64 - 1 drop that dimension rather than
    // wrapping.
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
  // The first '(' and the first ')' after "shape" bound the dimensions; an empty span such as "()"
  // gives the 0-d shape.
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
    // Pieces that are not plain digits are left out without an error, so "(3,)" splits into "3"
    // and an empty piece and gives {3}.
    if (parse_dim(tb, te, &d)) dims.push_back(d);
    if (!c) break;
    p = c + 1;
  }
  return dims;
}

}  // namespace io

using namespace io;

PyObject* fn_save_npy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"save_npy", {"filename", "a"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    const NdArray& x = a.array(1);
    const std::string prefix = npy_prefix(x.shape);  // before the file is touched
    SaveFile f(path);
    Writer w(f.file());
    w.put(prefix.data(), prefix.size());
    const std::size_t n = x.size();
    if (n) {
      // A row-major array is one contiguous run written by a single put; any other layout is
      // walked offset by offset, 8 bytes at a time.
      if (x.is_row_major()) {
        w.put(x.first(), n * sizeof(double));
      } else {
        const double* first = x.first();
        for_each_offset(x.shape, x.strides, [&](std::ptrdiff_t off) {
          std::memcpy(w.reserve(8), first + off, 8);
          w.commit(8);
        });
      }
    }
    // The buffered tail must reach the file before commit closes it and, for a temporary file,
    // renames it.
    w.flush();
    f.commit();
    return py_none();
  });
}

PyObject* fn_load_npy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"load_npy", {"filename"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    File file = File::open_read(path);
    Reader f(file);
    unsigned char head[12];
    f.read_exact(head, 6);
    if (std::memcmp(head, kNpyMagic, 6) != 0) value_error("Not a valid .npy file");
    f.read_exact(head + 6, 4);
    const std::size_t width = npy_hl_width(head);
    // Only versions 2 and 3 carry a 4-byte length at bytes 8-11, so the two extra bytes are read
    // only then.
    if (width == 4) f.read_exact(head + 10, 2);
    const std::size_t hl = npy_read_hl(head + 8, width);
    const std::int64_t left = f.remaining();  // -1 unless a regular file
    // A regular file too short for its declared header fails here, before any allocation for it.
    if (left >= 0 && static_cast<std::uint64_t>(left) < hl) value_error(kFillBuffer);
    std::string raw;
    {
      // Read in pieces so that a stream never drives a large allocation up front.
      std::size_t got = 0;
      while (got < hl) {
        std::size_t step = hl - got;
        // Only a stream is capped at 1 MiB per piece; a regular file has already shown it holds
        // all hl bytes.
        if (left < 0 && step > (std::size_t(1) << 20)) step = std::size_t(1) << 20;
        raw.resize(got + step);
        f.read_exact(raw.data() + got, step);
        got += step;
      }
    }
    const Shape shape = parse_npy_shape(utf8_lossy(raw));
    const std::size_t count = checked_count(shape);
    Buffer data;
    if (left >= 0) {
      const std::uint64_t rest = static_cast<std::uint64_t>(left) - hl;
      // Comparing count with rest / 8, not count * 8 with rest, keeps a huge count from
      // overflowing the check.
      if (count > rest / 8) value_error(kFillBuffer);
      data = Buffer::uninit(count);
      f.read_exact(data.data(), count * 8);
    } else {
      // A stream: grow as the data arrives.
      std::size_t cap = 0, got = 0;
      while (got < count) {
        if (got == cap) {
          // Capacity in elements starts at 2^14 and doubles, clipped to count: 50000 elements take
          // steps of 16384, 32768 and 50000, each read filling only the added part.
          std::size_t want = cap ? cap * 2 : (std::size_t(1) << 14);
          if (want > count) want = count;
          data.reserve(want);
          cap = want;
        }
        f.read_exact(data.data() + got, (cap - got) * 8);
        got = cap;
      }
      data.set_size(count);
    }
    return wrap(NdArray::from_shape_vec(Shape(shape), std::move(data)));
  });
}

}  // namespace trevask
