// Member decoders of the zip reader over zlib, libbz2, liblzma and libzstd,
// and the one table of the methods the reader decodes.
#include <bzlib.h>
#include <cerrno>
#include <cstring>
#include <lzma.h>
#include <new>
#include <unistd.h>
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

class Inflate final : public Decoder {
 public:
  explicit Inflate(Source& s) : s_(s) {
    std::memset(&z_, 0, sizeof z_);
    const int r = inflateInit2(&z_, -15);
    if (r == Z_MEM_ERROR) throw std::bad_alloc();
    if (r != Z_OK) internal_failure("inflateInit2");
  }
  ~Inflate() override { inflateEnd(&z_); }
  std::size_t read(std::uint8_t* out, std::size_t cap) override {
    if (done_) return 0;
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(cap > (1u << 30) ? (1u << 30) : cap);
    const uInt want = z_.avail_out;
    while (z_.avail_out) {
      // With the input used up, zlib may still hold output from a call that
      // stopped at the end of the window: one more call with no input drains it.
      const bool more = s_.p != s_.e || s_.fill();
      z_.next_in = const_cast<Bytef*>(s_.p);
      z_.avail_in = static_cast<uInt>(s_.e - s_.p);
      const uInt before = z_.avail_out;
      const int r = inflate(&z_, Z_NO_FLUSH);
      s_.p = s_.e - z_.avail_in;
      if (r == Z_STREAM_END) {
        done_ = true;
        break;
      }
      if (r == Z_MEM_ERROR) throw std::bad_alloc();
      if (r != Z_OK && r != Z_BUF_ERROR) corrupt();
      if (!more && z_.avail_out == before) {
        if (z_.avail_out != want) break;  // return what we have; the next call finds the end
        corrupt();                        // input used up before the end of the stream
      }
    }
    return want - z_.avail_out;
  }

 private:
  Source& s_;
  z_stream z_;
  bool done_ = false;
};

class Bunzip final : public Decoder {
 public:
  explicit Bunzip(Source& s) : s_(s) {
    std::memset(&b_, 0, sizeof b_);
    const int r = BZ2_bzDecompressInit(&b_, 0, 0);
    if (r == BZ_MEM_ERROR) throw std::bad_alloc();
    if (r != BZ_OK) internal_failure("BZ2_bzDecompressInit");
  }
  ~Bunzip() override { BZ2_bzDecompressEnd(&b_); }
  std::size_t read(std::uint8_t* out, std::size_t cap) override {
    if (done_) return 0;
    b_.next_out = reinterpret_cast<char*>(out);
    b_.avail_out = static_cast<unsigned>(cap > (1u << 30) ? (1u << 30) : cap);
    const unsigned want = b_.avail_out;
    while (b_.avail_out) {
      bool more = true;
      if (b_.avail_in == 0) {
        more = s_.p != s_.e || s_.fill();  // used up: one more call drains held output
        b_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(s_.p));
        b_.avail_in = static_cast<unsigned>(s_.e - s_.p);
        s_.p = s_.e;
      }
      const unsigned before = b_.avail_out;
      const int r = BZ2_bzDecompress(&b_);
      if (r == BZ_STREAM_END) {
        done_ = true;
        break;
      }
      if (r == BZ_MEM_ERROR) throw std::bad_alloc();
      if (r != BZ_OK) corrupt();
      if (!more && b_.avail_out == before) {
        if (b_.avail_out != want) break;
        corrupt();
      }
    }
    return want - b_.avail_out;
  }

 private:
  Source& s_;
  bz_stream b_;
  bool done_ = false;
};

// liblzma: the .lzma-alone decoder (zip method 14, header rebuilt) or the
// .xz stream decoder (method 95).
class Unlzma final : public Decoder {
 public:
  Unlzma(Source& s, bool xz, std::uint64_t usize, bool end_marker) : s_(s) {
    lzma_ret r;
    if (xz) {
      r = lzma_stream_decoder(&z_, kMemLimit, 0);
    } else {
      // zip: 2 version bytes, a 2-byte properties size (5), the properties
      std::uint8_t zh[9];
      std::size_t got = 0;
      while (got < 9) {
        if (s_.p == s_.e && !s_.fill()) corrupt();
        std::size_t k = static_cast<std::size_t>(s_.e - s_.p);
        if (k > 9 - got) k = 9 - got;
        std::memcpy(zh + got, s_.p, k);
        s_.p += k;
        got += k;
      }
      if (zh[2] != 5 || zh[3] != 0) corrupt();
      std::memcpy(head_, zh + 4, 5);
      const std::uint64_t size = end_marker ? ~std::uint64_t(0) : usize;
      for (int i = 0; i < 8; ++i) head_[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
      head_left_ = 13;
      r = lzma_alone_decoder(&z_, kMemLimit);
    }
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r != LZMA_OK) internal_failure("lzma decoder init");
  }
  ~Unlzma() override { lzma_end(&z_); }
  std::size_t read(std::uint8_t* out, std::size_t cap) override {
    if (done_) return 0;
    z_.next_out = out;
    z_.avail_out = cap;
    while (z_.avail_out) {
      lzma_action act = LZMA_RUN;
      if (z_.avail_in == 0) {
        if (head_left_) {
          z_.next_in = head_ + (13 - head_left_);
          z_.avail_in = head_left_;
          head_left_ = 0;
        } else if (s_.p != s_.e || s_.fill()) {
          z_.next_in = s_.p;
          z_.avail_in = static_cast<std::size_t>(s_.e - s_.p);
          s_.p = s_.e;
        } else {
          act = LZMA_FINISH;
        }
      }
      const lzma_ret r = lzma_code(&z_, act);
      if (r == LZMA_STREAM_END) {
        done_ = true;
        break;
      }
      if (r == LZMA_OK) continue;
      if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
      if (r == LZMA_MEMLIMIT_ERROR) value_error(kTooMuchMemory);
      if (r == LZMA_BUF_ERROR && z_.avail_out != cap) break;
      corrupt();
    }
    return cap - z_.avail_out;
  }

 private:
  Source& s_;
  lzma_stream z_ = LZMA_STREAM_INIT;
  std::uint8_t head_[13];
  std::size_t head_left_ = 0;
  bool done_ = false;
};

class Unzstd final : public Decoder {
 public:
  explicit Unzstd(Source& s) : s_(s), d_(ZSTD_createDCtx()) {
    if (!d_) throw std::bad_alloc();
    ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, 27);
  }
  ~Unzstd() override { ZSTD_freeDCtx(d_); }
  std::size_t read(std::uint8_t* out, std::size_t cap) override {
    ZSTD_outBuffer ob{out, cap, 0};
    while (ob.pos < ob.size) {
      bool more = true;
      if (in_.pos == in_.size) {
        if (s_.p == s_.e && !s_.fill()) {
          if (pending_ == 0) break;  // every frame complete: the end
          more = false;              // inside a frame: one more call drains held output
        } else {
          in_ = ZSTD_inBuffer{s_.p, static_cast<std::size_t>(s_.e - s_.p), 0};
          s_.p = s_.e;
        }
      }
      const std::size_t before = ob.pos;
      const std::size_t r = ZSTD_decompressStream(d_, &ob, &in_);
      if (ZSTD_isError(r)) {
        const ZSTD_ErrorCode c = ZSTD_getErrorCode(r);
        if (c == ZSTD_error_frameParameter_windowTooLarge) value_error(kTooMuchMemory);
        if (c == ZSTD_error_memory_allocation) throw std::bad_alloc();
        corrupt();
      }
      pending_ = r;
      if (!more && ob.pos == before && pending_ != 0) {
        if (ob.pos) break;
        corrupt();
      }
    }
    return ob.pos;
  }

 private:
  Source& s_;
  ZSTD_DCtx* d_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  std::size_t pending_ = 0;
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
    {8, plain<Inflate>},   // Deflate
    {9, [](Source& src, std::uint64_t, std::uint16_t) { return make_inflate64(src); }},  // Deflate64
    {12, plain<Bunzip>},  // BZIP2
    // LZMA; flag bit 1: the stream ends in an end marker rather than at the declared size
    {14, [](Source& src, std::uint64_t usize, std::uint16_t flags) -> std::unique_ptr<Decoder> {
       return std::make_unique<Unlzma>(src, false, usize, (flags & 2) != 0);
     }},
    {93, plain<Unzstd>},  // Zstandard
    {95, [](Source& src, std::uint64_t usize, std::uint16_t) -> std::unique_ptr<Decoder> {  // XZ
       return std::make_unique<Unlzma>(src, true, usize, false);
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
