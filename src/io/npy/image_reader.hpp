// An NPY image decoded as its bytes arrive (an NPZ member streaming out of
// its decoder): the header into a small buffer, the elements straight into
// the result's storage, everything after them dropped.
//
// The reader is a small state machine driven by window()/advance():
//
//   Head     collecting the header, in three parts, each asking for exactly
//            the bytes it still needs (so no element byte lands in the header):
//              Prefix  the first 10 bytes: magic, version, a 2-byte length.
//                      Not the magic: not an image (-> Discard).
//              Length  versions 2 and 3 only: 2 more bytes of a 4-byte length
//                      (bytes 8-11); every other version keeps bytes 8-9.
//              Text    the header text (HL bytes), then the shape is parsed
//                      and the element storage taken (-> Elems, or straight
//                      to Discard when the array has no elements).
//            A Length or Text part that would reach past the image's
//            declared size means the data is not an image (-> Discard).
//   Elems    count * 8 bytes written in place into the element buffer
//            (-> Discard once all are in).
//   Discard  bytes consumed into a scratch piece and dropped: the rest of a
//            member that is not an image, bytes after the elements, and the
//            rest after a shape that failed or that the declared size cannot
//            hold (both reported only by finish()).
//
// finish() then gives: a shape error (the dimensions overflow) as
// "ShapeError/Overflow..."; not an image, or data that ended inside the
// header: false (the member is skipped); elements missing at the end:
// "failed to fill whole buffer"; else the array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/ndarray.hpp"

namespace trevask::io {

class NpyImageReader {
 public:
  // `size`: the image's declared length in bytes.
  explicit NpyImageReader(std::uint64_t size) : limit_(size) {}

  // Where the next bytes go, and at most how many (*cap, at least 1).
  std::uint8_t* window(std::size_t* cap);
  // n bytes (n <= the last window's cap) were written at the last window; 0
  // at the end of the data.
  void advance(std::size_t n);
  // At the end of the data: the array (true), or false when the data was
  // not an NPY image. Errors as described above.
  bool finish(NdArray* out);

 private:
  static constexpr std::size_t kPiece = std::size_t(1) << 18;
  enum class St { Head, Elems, Discard };
  enum class Part { Prefix, Length, Text };

  void header_step();
  void expect(std::uint64_t total);
  void header_complete();
  void skip();

  std::uint64_t limit_;
  St state_ = St::Head;
  Part part_ = Part::Prefix;
  std::string head_;            // the header bytes so far
  std::uint64_t want_ = 10;     // head_'s length when the current part is complete
  std::size_t width_ = 2;       // of the length field
  std::uint64_t hl_ = 0;        // the header text's length
  std::size_t last_cap_ = 0;
  bool is_npy_ = true;
  bool pending_ = false;        // a shape error, raised by finish()
  std::string pending_msg_;
  Shape shape_;
  std::size_t count_ = 0;
  Buffer data_;
  std::uint64_t elem_bytes_ = 0, elem_got_ = 0;
  std::unique_ptr<std::uint8_t[]> scratch_;
};

}  // namespace trevask::io
