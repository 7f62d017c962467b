// Raw bytes to floats.
#include "io/io.hpp"
#include "io/npy/header.hpp"

namespace trevask::io {

NdArray bytes_to_floats(std::span<const char> bytes, std::optional<std::int64_t> count) {
  // Eight bytes per value, with a trailing remainder dropped: 20 bytes give 2.
  std::size_t m = bytes.size() / 8;
  // A count caps it only when non-negative and smaller; otherwise all whole values are read.
  if (count && *count >= 0 && static_cast<std::uint64_t>(*count) < m) m = static_cast<std::size_t>(*count);
  Buffer b = Buffer::uninit(m);
  le_to_doubles(bytes.data(), b.data(), m);
  return NdArray::vector(std::move(b));
}

}  // namespace trevask::io
