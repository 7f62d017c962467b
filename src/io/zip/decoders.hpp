// Streaming pieces of the zip reader: the member's compressed bytes read in
// pieces from the file, the decoders that turn them into output, and the one
// table of the compression methods the reader decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/file.hpp"

namespace trevask::io {

inline constexpr const char* kCorrupt = "invalid Zip archive: corrupt compressed data";
inline constexpr const char* kTooMuchMemory = "unsupported Zip archive: compressed data needs too much memory to decode";

// The compressed bytes of one member, read in pieces.
class Source {
 public:
  static constexpr std::size_t kChunk = std::size_t(1) << 18;
  Source(int fd, std::uint64_t pos, std::uint64_t len, Cache c = {}) : fd_(fd), pos_(pos), left_(len), cache_(c) {}
  // Makes bytes available; false when the member's bytes are used up.
  bool fill();
  const std::uint8_t* p = nullptr;  // available bytes [p, e)
  const std::uint8_t* e = nullptr;
  std::uint64_t left() const noexcept { return left_; }  // not yet buffered
  // Reads straight into out (only when nothing is buffered); the count read.
  std::size_t read_direct(std::uint8_t* out, std::size_t n);

 private:
  int fd_;
  std::uint64_t pos_, left_;
  Cache cache_;
  std::unique_ptr<std::uint8_t[]> buf_;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Up to cap bytes of output; 0 only at the end of the stream. Corrupt or
  // truncated input throws kCorrupt.
  virtual std::size_t read(std::uint8_t* out, std::size_t cap) = 0;
};

// A compression method the reader decodes: its number in the entry headers
// and the decoder over a member's source (usize: the declared uncompressed
// size; flags: the entry's general-purpose flags).
struct Method {
  std::uint16_t id;
  std::unique_ptr<Decoder> (*make)(Source& src, std::uint64_t usize, std::uint16_t flags);
};

// The row of method `id` in the one method table (decoders.cpp), or nullptr
// when the reader does not decode it.
const Method* find_method(unsigned id) noexcept;

// The decoders defined in files of their own.
std::unique_ptr<Decoder> make_inflate64(Source& src);

}  // namespace trevask::io
