// Member decoders of the zip reader over zlib, libbz2, liblzma and libzstd,
// and the one table of the methods the reader decodes.
#include <bzlib.h>
#include <cerrno>
#include <cstring>
#include <lzma.h>
#include <new>
#include <unistd.h>
#include <utility>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "core/errors.hpp"
#include "io/file.hpp"
#include "io/zip/decoders.hpp"
#include "io/zip/ppmd.hpp"

namespace trevask::io {

bool Source::fill() {
  if (left_ == 0) return false;
  const std::size_t n = left_ < kChunk ? static_cast<std::size_t>(left_) : kChunk;
  if (cache_.holds(pos_, n)) {
    p = cache_.data + (pos_ - cache_.pos);  // no copy
    e = p + n;
    pos_ += n;
    left_ -= n;
    return true;
  }
  if (!buf_) buf_.reset(new std::uint8_t[kChunk]);
  pread_exact(fd_, buf_.get(), n, pos_);
  pos_ += n;
  left_ -= n;
  p = buf_.get();
  e = p + n;
  return true;
}

std::size_t Source::read_direct(std::uint8_t* out, std::size_t n) {
  if (n > left_) n = static_cast<std::size_t>(left_);
  if (n) read_at(fd_, cache_, out, n, pos_);
  pos_ += n;
  left_ -= n;
  return n;
}

namespace {

[[noreturn]] void corrupt() { value_error(kCorrupt); }

constexpr std::uint64_t kMemLimit = std::uint64_t(256) << 20;

class Stored final : public Decoder {
 public:
  explicit Stored(Source& s) : s_(s) {}
  std::size_t read(std::uint8_t* out, std::size_t cap) override { return s_.read_direct(out, cap); }

 private:
  Source& s_;
};

// What one call of a decoding library came to: on, the end of the stream, or
// no way on (the library says so itself).
enum class Step { kOn, kEnd, kStuck };

// The decoders over a streaming library: one output pump, the library behind
// a Codec, which says where its output goes (out, out_left), whether it still
// holds input (in_empty), takes the member's bytes (give) and makes one call
// (step(more); more is false once the member's bytes are used up). A codec
// owns its library stream and lives only inside its Pump, which is never
// copied. A read fills at most kMaxOut bytes (32-bit counts in zlib and
// libbz2) and hands the library the member's bytes as it uses them up. With
// the input used up, the library may still hold output from a call that
// stopped at the end of its window, so calls go on until one makes no
// progress: then the output so far is returned (the next read finds the
// end), or, with none, the input ended before the stream did.
template <class Codec>
class Pump final : public Decoder {
 public:
  template <class... A>
  explicit Pump(Source& s, A&&... a) : s_(s), c_(s, std::forward<A>(a)...) {}
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;
  std::size_t read(std::uint8_t* out, std::size_t cap) override {
    if (done_) return 0;
    const std::size_t want = cap < Codec::kMaxOut ? cap : Codec::kMaxOut;
    c_.out(out, want);
    while (c_.out_left()) {
      bool more = true;
      if (c_.in_empty()) {
        more = s_.p != s_.e || s_.fill();
        if (more) {
          c_.give(s_.p, static_cast<std::size_t>(s_.e - s_.p));
          s_.p = s_.e;
        }
      }
      const std::size_t before = c_.out_left();
      const Step r = c_.step(more);
      if (r == Step::kEnd) {
        done_ = true;
        break;
      }
      if (r == Step::kStuck || (!more && c_.out_left() == before)) {
        if (c_.out_left() != want) break;  // return what we have; the next read finds the end
        corrupt();                         // input used up before the end of the stream
      }
    }
    return want - c_.out_left();
  }

 private:
  Source& s_;
  Codec c_;
  bool done_ = false;
};

class Inflate {
 public:
  static constexpr std::size_t kMaxOut = std::size_t(1) << 30;
  explicit Inflate(Source&) {
    std::memset(&z_, 0, sizeof z_);
    const int r = inflateInit2(&z_, -15);
    if (r == Z_MEM_ERROR) throw std::bad_alloc();
    if (r != Z_OK) internal_failure("inflateInit2");
  }
  ~Inflate() { inflateEnd(&z_); }
  void out(std::uint8_t* p, std::size_t n) {
    z_.next_out = p;
    z_.avail_out = static_cast<uInt>(n);
  }
  std::size_t out_left() const { return z_.avail_out; }
  bool in_empty() const { return z_.avail_in == 0; }
  void give(const std::uint8_t* p, std::size_t n) {
    z_.next_in = const_cast<Bytef*>(p);
    z_.avail_in = static_cast<uInt>(n);
  }
  Step step(bool) {
    const int r = inflate(&z_, Z_NO_FLUSH);
    if (r == Z_STREAM_END) return Step::kEnd;
    if (r == Z_MEM_ERROR) throw std::bad_alloc();
    if (r != Z_OK && r != Z_BUF_ERROR) corrupt();
    return Step::kOn;
  }

 private:
  z_stream z_;
};

class Bunzip {
 public:
  static constexpr std::size_t kMaxOut = std::size_t(1) << 30;
  explicit Bunzip(Source&) {
    std::memset(&b_, 0, sizeof b_);
    const int r = BZ2_bzDecompressInit(&b_, 0, 0);
    if (r == BZ_MEM_ERROR) throw std::bad_alloc();
    if (r != BZ_OK) internal_failure("BZ2_bzDecompressInit");
  }
  ~Bunzip() { BZ2_bzDecompressEnd(&b_); }
  void out(std::uint8_t* p, std::size_t n) {
    b_.next_out = reinterpret_cast<char*>(p);
    b_.avail_out = static_cast<unsigned>(n);
  }
  std::size_t out_left() const { return b_.avail_out; }
  bool in_empty() const { return b_.avail_in == 0; }
  void give(const std::uint8_t* p, std::size_t n) {
    b_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(p));
    b_.avail_in = static_cast<unsigned>(n);
  }
  Step step(bool) {
    const int r = BZ2_bzDecompress(&b_);
    if (r == BZ_STREAM_END) return Step::kEnd;
    if (r == BZ_MEM_ERROR) throw std::bad_alloc();
    if (r != BZ_OK) corrupt();
    return Step::kOn;
  }

 private:
  bz_stream b_;
};

// liblzma: the .lzma-alone decoder (zip method 14, header rebuilt) or the
// .xz stream decoder (method 95).
class Unlzma {
 public:
  static constexpr std::size_t kMaxOut = ~std::size_t(0);
  Unlzma(Source& s, bool xz, std::uint64_t usize, bool end_marker) {
    lzma_ret r;
    if (xz) {
      r = lzma_stream_decoder(&z_, kMemLimit, 0);
    } else {
      // zip: 2 version bytes, a 2-byte properties size (5), the properties
      std::uint8_t zh[9];
      std::size_t got = 0;
      while (got < 9) {
        if (s.p == s.e && !s.fill()) corrupt();
        std::size_t k = static_cast<std::size_t>(s.e - s.p);
        if (k > 9 - got) k = 9 - got;
        std::memcpy(zh + got, s.p, k);
        s.p += k;
        got += k;
      }
      if (zh[2] != 5 || zh[3] != 0) corrupt();
      std::memcpy(head_, zh + 4, 5);
      const std::uint64_t size = end_marker ? ~std::uint64_t(0) : usize;
      for (int i = 0; i < 8; ++i) head_[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
      r = lzma_alone_decoder(&z_, kMemLimit);
    }
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r != LZMA_OK) internal_failure("lzma decoder init");
    if (!xz) give(head_, sizeof head_);  // the .lzma-alone header goes in first
  }
  ~Unlzma() { lzma_end(&z_); }
  void out(std::uint8_t* p, std::size_t n) {
    z_.next_out = p;
    z_.avail_out = n;
  }
  std::size_t out_left() const { return z_.avail_out; }
  bool in_empty() const { return z_.avail_in == 0; }
  void give(const std::uint8_t* p, std::size_t n) {
    z_.next_in = p;
    z_.avail_in = n;
  }
  Step step(bool more) {
    const lzma_ret r = lzma_code(&z_, more ? LZMA_RUN : LZMA_FINISH);
    if (r == LZMA_STREAM_END) return Step::kEnd;
    if (r == LZMA_OK) return Step::kOn;
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r == LZMA_MEMLIMIT_ERROR) value_error(kTooMuchMemory);
    if (r == LZMA_BUF_ERROR) return Step::kStuck;
    corrupt();
  }

 private:
  lzma_stream z_ = LZMA_STREAM_INIT;
  std::uint8_t head_[13];
};

class Unzstd {
 public:
  static constexpr std::size_t kMaxOut = ~std::size_t(0);
  explicit Unzstd(Source&) : d_(ZSTD_createDCtx()) {
    if (!d_) throw std::bad_alloc();
    ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, 27);
  }
  ~Unzstd() { ZSTD_freeDCtx(d_); }
  void out(std::uint8_t* p, std::size_t n) { out_ = ZSTD_outBuffer{p, n, 0}; }
  std::size_t out_left() const { return out_.size - out_.pos; }
  bool in_empty() const { return in_.pos == in_.size; }
  void give(const std::uint8_t* p, std::size_t n) { in_ = ZSTD_inBuffer{p, n, 0}; }
  Step step(bool more) {
    // the input used up with every frame complete: the end (frames may follow
    // one another, so only then)
    if (!more && pending_ == 0) return Step::kEnd;
    const std::size_t r = ZSTD_decompressStream(d_, &out_, &in_);
    if (ZSTD_isError(r)) {
      const ZSTD_ErrorCode c = ZSTD_getErrorCode(r);
      if (c == ZSTD_error_frameParameter_windowTooLarge) value_error(kTooMuchMemory);
      if (c == ZSTD_error_memory_allocation) throw std::bad_alloc();
      corrupt();
    }
    pending_ = r;
    return !more && r == 0 ? Step::kEnd : Step::kOn;
  }

 private:
  ZSTD_DCtx* d_;
  ZSTD_outBuffer out_{nullptr, 0, 0};
  ZSTD_inBuffer in_{nullptr, 0, 0};
  std::size_t pending_ = 0;  // what the last call said is still to come; 0 at a frame's end
};

}  // namespace

namespace {

template <class D>
std::unique_ptr<Decoder> plain(Source& src, std::uint64_t, std::uint16_t) {
  return std::make_unique<D>(src);
}

// The methods the reader decodes, by their number in the entry headers. A
// member of any other method fails the load ("compression method not
// supported: N"), whatever its name.
constexpr Method kMethods[] = {
    {0, plain<Stored>},    // stored
    {8, plain<Pump<Inflate>>},   // Deflate
    {9, [](Source& src, std::uint64_t, std::uint16_t) { return make_inflate64(src); }},  // Deflate64
    {12, plain<Pump<Bunzip>>},  // BZIP2
    // LZMA; flag bit 1: the stream ends in an end marker rather than at the declared size
    {14, [](Source& src, std::uint64_t usize, std::uint16_t flags) -> std::unique_ptr<Decoder> {
       return std::make_unique<Pump<Unlzma>>(src, false, usize, (flags & 2) != 0);
     }},
    {93, plain<Pump<Unzstd>>},  // Zstandard
    {95, [](Source& src, std::uint64_t usize, std::uint16_t) -> std::unique_ptr<Decoder> {  // XZ
       return std::make_unique<Pump<Unlzma>>(src, true, usize, false);
     }},
    {98, [](Source& src, std::uint64_t usize, std::uint16_t) { return make_ppmd(src, usize); }},  // PPMd
};

}  // namespace

const Method* find_method(unsigned id) noexcept {
  for (const Method& m : kMethods)
    if (m.id == id) return &m;
  return nullptr;
}

}  // namespace trevask::io
