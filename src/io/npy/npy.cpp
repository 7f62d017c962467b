// NPY files: save_npy and load_npy.
#include <cstring>

#include "core/strided.hpp"
#include "io/file.hpp"
#include "io/io.hpp"
#include "io/npy/header.hpp"
#include "io/text_util.hpp"

namespace trevask::io {

void save_npy(const std::string& path, const NdArray& x, Interrupt& interrupt) {
  const std::string prefix = npy_prefix(x.shape);  // before the file is touched
  SaveFile f(path);
  Writer w(f.file());
  Meter meter(interrupt);
  w.put(prefix.data(), prefix.size());
  const std::size_t n = x.size();
  if (n) {
    if (x.is_row_major()) {
      w.put(x.first(), n * sizeof(double), &meter);
    } else {
      strided::for_each_metered(x, meter, [&](double v) {
        std::memcpy(w.reserve(8), &v, 8);
        w.commit(8);
      });
    }
  }
  w.flush();
  f.commit();  // the target replaced (or written in place): done, whatever arrives from here on
}

NdArray load_npy(const std::string& path, Interrupt& interrupt) {
  Meter meter(interrupt);
  File file = File::open_read(path);
  Reader f(file);
  unsigned char head[12];
  f.read_exact(head, 6);
  if (std::memcmp(head, kNpyMagic, 6) != 0) value_error("Not a valid .npy file");
  f.read_exact(head + 6, 4);
  const std::size_t width = npy_hl_width(head);
  if (width == 4) f.read_exact(head + 10, 2);
  const std::size_t hl = npy_read_hl(head + 8, width);
  const std::int64_t left = f.remaining();  // -1 unless a regular file
  if (left >= 0 && static_cast<std::uint64_t>(left) < hl) value_error(kFillBuffer);
  std::string raw;
  {
    // Read in pieces so that a stream never drives a large allocation up front.
    std::size_t got = 0;
    while (got < hl) {
      std::size_t step = hl - got;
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
    if (count > rest / 8) value_error(kFillBuffer);
    data = Buffer::uninit(count);
    f.read_exact(data.data(), count * 8, &meter);
  } else {
    // A stream: grow as the data arrives.
    std::size_t cap = 0, got = 0;
    while (got < count) {
      if (got == cap) {
        std::size_t want = cap ? cap * 2 : (std::size_t(1) << 14);
        if (want > count) want = count;
        data.reserve(want);
        cap = want;
      }
      f.read_exact(data.data() + got, (cap - got) * 8, &meter);
      got = cap;
    }
    data.set_size(count);
  }
  return NdArray::from_shape_vec(Shape(shape), std::move(data));
}

}  // namespace trevask::io
