// NPZ archives: our own small zip reader and writer. Members are NPY images.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>
#include <zlib.h>

#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "io/crc32.hpp"
#include "io/file.hpp"
#include "io/npy.hpp"
#include "io/text_util.hpp"
#include "io/zip_stream.hpp"

namespace trevask {
namespace io {
namespace {

inline constexpr const char* kInvalid = "invalid Zip archive: ";
inline constexpr const char* kUnsupported = "unsupported Zip archive: ";
[[noreturn]] void invalid(const char* what) { value_error(std::string(kInvalid) + what); }
[[noreturn]] void unsupported(const char* what) { value_error(std::string(kUnsupported) + what); }
[[noreturn]] void bad_checksum() { value_error("Invalid checksum"); }

// A file error while reading or writing the archive's own records (end
// record, central directory, local headers) reads "i/o error: ...".
void prefix_io(Error& e) { e.msg.insert(0, "i/o error: "); }
template <class F>
void archive_io(F&& f) {
  try {
    f();
  } catch (Error& e) {
    prefix_io(e);
    throw;
  }
}

constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50, kZip64LocSig = 0x07064b50;

inline std::uint16_t u16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t u32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t u64(const std::uint8_t* p) noexcept { return u32(p) | (std::uint64_t(u32(p + 4)) << 32); }
inline void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

inline bool ends_with_npy(std::string_view s) noexcept { return s.size() >= 4 && s.substr(s.size() - 4) == ".npy"; }

// ---------------------------------------------------------------------------
// Reader

struct Entry {
  std::uint16_t flags, method;
  std::uint32_t crc;
  std::uint64_t csize, usize, offset;
  std::string name;  // raw bytes
};

// Code page 437, bytes 0x80-0xFF.
constexpr std::uint16_t kCp437[128] = {
    0xc7,   0xfc,   0xe9,   0xe2,   0xe4,   0xe0,   0xe5,   0xe7,   0xea,   0xeb,   0xe8,   0xef,   0xee,
    0xec,   0xc4,   0xc5,   0xc9,   0xe6,   0xc6,   0xf4,   0xf6,   0xf2,   0xfb,   0xf9,   0xff,   0xd6,
    0xdc,   0xa2,   0xa3,   0xa5,   0x20a7, 0x192,  0xe1,   0xed,   0xf3,   0xfa,   0xf1,   0xd1,   0xaa,
    0xba,   0xbf,   0x2310, 0xac,   0xbd,   0xbc,   0xa1,   0xab,   0xbb,   0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514,
    0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c,
    0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x3b1,  0xdf,   0x393,  0x3c0,  0x3a3,  0x3c3,  0xb5,   0x3c4,
    0x3a6,  0x398,  0x3a9,  0x3b4,  0x221e, 0x3c6,  0x3b5,  0x2229, 0x2261, 0xb1,   0x2265, 0x2264, 0x2320,
    0x2321, 0xf7,   0x2248, 0xb0,   0x2219, 0xb7,   0x221a, 0x207f, 0xb2,   0x25a0, 0xa0};

std::string cp437_to_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() * 2);
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
      continue;
    }
    const unsigned u = kCp437[c - 0x80];
    if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

struct Archive {
  int fd;
  std::uint64_t size;
  std::uint64_t cd_start;
  std::vector<Entry> entries;
  std::vector<std::uint8_t> tail;  // the last bytes of the file (all of a small one)
  Cache cache;
};

Archive open_archive(int fd) {
  Archive ar{fd, 0, 0, {}, {}, {}};
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) archive_io([] { os_error(errno); });
  ar.size = static_cast<std::uint64_t>(end);
  // the end record: a backward scan of the last 22 + 65535 bytes
  const std::uint64_t tail_len = ar.size < 65557 ? ar.size : 65557;
  std::vector<std::uint8_t>& tail = ar.tail;
  tail.resize(tail_len);
  const std::uint64_t tail_pos = ar.size - tail_len;
  if (tail_len) archive_io([&] { pread_exact(fd, tail.data(), tail_len, tail_pos); });
  ar.cache = Cache{tail.data(), tail_pos, tail_len};
  std::int64_t found = -1, exact = -1;
  for (std::int64_t i = static_cast<std::int64_t>(tail_len) - 22; i >= 0; --i) {
    if (u32(&tail[i]) != kEndSig) continue;
    if (found < 0) found = i;
    if (static_cast<std::uint64_t>(i) + 22 + u16(&tail[i + 20]) == tail_len) {
      exact = i;
      break;
    }
  }
  if (exact >= 0) found = exact;
  if (found < 0) invalid("Could not find EOCD");
  const std::uint8_t* e = &tail[found];
  const std::uint64_t eocd_pos = tail_pos + static_cast<std::uint64_t>(found);
  std::uint64_t disk = u16(e + 4), cd_disk = u16(e + 6), n = u16(e + 10);
  std::uint64_t cd_size = u32(e + 12), cd_off = u32(e + 16);
  std::uint64_t cd_limit = eocd_pos;
  // Zip64: a locator right before the end record
  if (eocd_pos >= 20) {
    std::uint8_t loc[20];
    archive_io([&] { read_at(fd, ar.cache, loc, 20, eocd_pos - 20); });
    if (u32(loc) == kZip64LocSig) {
      const std::uint64_t z_off = u64(loc + 8);
      if (u32(loc + 4) != 0 || u32(loc + 16) > 1) unsupported("Support for multi-disk files is not implemented");
      if (z_off > eocd_pos - 20 || eocd_pos - 20 - z_off < 56) invalid("Invalid Zip64 end of central directory record");
      std::uint8_t z[56];
      archive_io([&] { read_at(fd, ar.cache, z, 56, z_off); });
      if (u32(z) != kZip64EndSig) invalid("Invalid Zip64 end of central directory record");
      disk = u32(z + 16);
      cd_disk = u32(z + 20);
      n = u64(z + 32);
      cd_size = u64(z + 40);
      cd_off = u64(z + 48);
      cd_limit = z_off;
    }
  }
  if (disk != 0 || cd_disk != 0) unsupported("Support for multi-disk files is not implemented");
  if (cd_off > cd_limit || cd_size > cd_limit - cd_off) invalid("Invalid central directory size or offset");
  ar.cd_start = cd_off;
  std::vector<std::uint8_t> cd(cd_size);
  if (cd_size) archive_io([&] { read_at(fd, ar.cache, cd.data(), cd_size, cd_off); });
  // at least 46 bytes per entry: the count cannot drive a large reservation
  ar.entries.reserve(n < cd_size / 46 ? n : cd_size / 46);
  std::size_t p = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (cd_size - p < 46 || u32(&cd[p]) != kCentralSig) invalid("Invalid central directory file header");
    const std::uint8_t* h = &cd[p];
    Entry en;
    en.flags = u16(h + 8);
    en.method = u16(h + 10);
    en.crc = u32(h + 16);
    en.csize = u32(h + 20);
    en.usize = u32(h + 24);
    const std::size_t nl = u16(h + 28), xl = u16(h + 30), cl = u16(h + 32);
    const unsigned edisk = u16(h + 34);
    en.offset = u32(h + 42);
    if (cd_size - p - 46 < nl + xl + cl) invalid("Invalid central directory file header");
    en.name.assign(reinterpret_cast<const char*>(h + 46), nl);
    // Zip64 extra field: only the fields whose 32-bit slots are saturated, in order
    const std::uint8_t* x = h + 46 + nl;
    const std::uint8_t* xe = x + xl;
    const bool need64 = en.usize == 0xFFFFFFFF || en.csize == 0xFFFFFFFF || en.offset == 0xFFFFFFFF || edisk == 0xFFFF;
    while (need64 && xe - x >= 4) {
      const unsigned id = u16(x), len = u16(x + 2);
      if (static_cast<std::size_t>(xe - x - 4) < len) break;
      if (id == 0x0001) {
        const std::uint8_t* f = x + 4;
        const std::uint8_t* fe = f + len;
        auto take = [&](std::uint64_t& v) {
          if (fe - f < 8) invalid("Invalid Zip64 extra field");
          v = u64(f);
          f += 8;
        };
        if (en.usize == 0xFFFFFFFF) take(en.usize);
        if (en.csize == 0xFFFFFFFF) take(en.csize);
        if (en.offset == 0xFFFFFFFF) take(en.offset);
        break;
      }
      x += 4 + len;
    }
    ar.entries.push_back(std::move(en));
    p += 46 + nl + xl + cl;
  }
  return ar;
}

// Output of one member: CRC and size checks, and the NPY image decoded as it
// arrives (header into a small buffer, elements straight into the result).
class NpySink {
 public:
  explicit NpySink(std::uint64_t usize) : limit_(usize) {}

  // Where the decoder writes next, and how much it may write.
  std::uint8_t* window(std::size_t* cap) {
    switch (state_) {
      case St::Head: {
        std::size_t need = static_cast<std::size_t>(want_ - head_.size());
        if (need > kPiece) need = kPiece;
        const std::size_t at = head_.size();
        head_.resize(at + need);
        *cap = need;
        return reinterpret_cast<std::uint8_t*>(head_.data() + at);
      }
      case St::Elems: {
        std::uint64_t left = elem_bytes_ - elem_got_;
        *cap = left > kPiece ? kPiece : static_cast<std::size_t>(left);
        return reinterpret_cast<std::uint8_t*>(data_.data()) + elem_got_;
      }
      case St::Discard:
        break;
    }
    if (!scratch_) scratch_.reset(new std::uint8_t[kPiece]);
    *cap = kPiece;
    return scratch_.get();
  }

  void advance(const std::uint8_t* p, std::size_t n) {
    total_ += n;
    if (total_ > limit_) bad_checksum();
    crc_ = crc32_update(crc_, p, n);
    switch (state_) {
      case St::Head:
        head_.resize(head_.size() - (last_cap_ - n));
        if (head_.size() == want_) header_step();
        break;
      case St::Elems:
        elem_got_ += n;
        if (elem_got_ == elem_bytes_) state_ = St::Discard;
        break;
      case St::Discard:
        break;
    }
  }
  void set_last_cap(std::size_t c) noexcept { last_cap_ = c; }

  // At the end of the stream: checks, then the array (false: not an NPY image).
  bool finish(std::uint32_t crc, NdArray* out) {
    if (total_ != limit_ || crc_ != crc) bad_checksum();
    if (pending_) value_error(pending_msg_);
    if (!is_npy_) return false;
    if (state_ == St::Head) {
      // the data ended inside the header (or inside the first 10 bytes)
      return false;
    }
    if (elem_got_ != elem_bytes_) value_error(kFillBuffer);
    data_.set_size(count_);
    *out = NdArray::from_shape_vec(std::move(shape_), std::move(data_));
    return true;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t(1) << 18;
  enum class St { Head, Elems, Discard };

  void header_step() {
    if (head_.size() == 10 && phase_ == 0) {
      const auto* h = reinterpret_cast<const std::uint8_t*>(head_.data());
      if (std::memcmp(h, kNpyMagic, 6) != 0) return skip();
      width_ = npy_hl_width(h);
      if (width_ == 4) {
        phase_ = 1;
        want_ = 12;
        if (want_ > limit_) return skip();
        return;
      }
      phase_ = 1;
    }
    if (phase_ == 1) {
      const auto* h = reinterpret_cast<const std::uint8_t*>(head_.data());
      hl_ = npy_read_hl(h + 8, width_);
      phase_ = 2;
      want_ = 8 + width_ + hl_;
      if (want_ > limit_) return skip();  // shorter than its header: not an image
      if (head_.size() < want_) return;
    }
    // the header is complete
    const std::size_t start = 8 + width_;
    shape_ = parse_npy_shape(utf8_lossy(std::string_view(head_).substr(start, hl_)));
    try {
      count_ = checked_count(shape_);
    } catch (const Error& e) {
      pending_ = true;
      pending_msg_ = e.msg;
      state_ = St::Discard;
      return;
    }
    head_.clear();
    head_.shrink_to_fit();
    // pre-size only when the declared size holds every element
    const std::uint64_t avail = limit_ - want_;
    if (count_ > avail / 8) {
      elem_bytes_ = 1;  // never reached: ends in "failed to fill whole buffer"
      elem_got_ = 0;
      state_ = St::Discard;
      return;
    }
    data_ = Buffer::uninit(count_);
    elem_bytes_ = std::uint64_t(count_) * 8;
    elem_got_ = 0;
    state_ = elem_bytes_ ? St::Elems : St::Discard;
  }
  void skip() {
    is_npy_ = false;
    state_ = St::Discard;
    head_.clear();
    head_.shrink_to_fit();
  }

  std::uint64_t limit_, total_ = 0;
  std::uint32_t crc_ = 0;
  St state_ = St::Head;
  int phase_ = 0;
  std::string head_;
  std::uint64_t want_ = 10;
  std::size_t width_ = 2;
  std::uint64_t hl_ = 0;
  std::size_t last_cap_ = 0;
  bool is_npy_ = true;
  bool pending_ = false;
  std::string pending_msg_;
  Shape shape_;
  std::size_t count_ = 0;
  Buffer data_;
  std::uint64_t elem_bytes_ = 0, elem_got_ = 0;
  std::unique_ptr<std::uint8_t[]> scratch_;
};

bool supported_method(unsigned m) { return m == 0 || m == 8 || m == 9 || m == 12 || m == 14 || m == 93 || m == 95 || m == 98; }

struct Loaded {
  std::string name;  // UTF-8
  NdArray array;
};

std::vector<Loaded> read_npz(int fd) {
  Archive ar = open_archive(fd);
  std::vector<Loaded> out;
  for (const Entry& en : ar.entries) {
    std::uint8_t lh[30];
    if (en.offset > ar.size || ar.size - en.offset < 30) invalid("Invalid local file header");
    archive_io([&] { read_at(fd, ar.cache, lh, 30, en.offset); });
    if (u32(lh) != kLocalSig) invalid("Invalid local file header");
    if (en.flags & 1) unsupported("Password required to decrypt file");
    if (!supported_method(en.method)) value_error("compression method not supported: " + std::to_string(en.method));
    if (!ends_with_npy(en.name)) continue;
    const std::uint64_t data = en.offset + 30 + u16(lh + 26) + u16(lh + 28);
    if (data > ar.size || en.csize > ar.size - data) invalid("Member data out of range");
    Source src(fd, data, en.csize, ar.cache);
    std::unique_ptr<Decoder> dec = make_decoder(en.method, src, en.usize, en.flags);
    NpySink sink(en.usize);
    for (;;) {
      std::size_t cap = 0;
      std::uint8_t* w = sink.window(&cap);
      sink.set_last_cap(cap);
      const std::size_t n = dec->read(w, cap);
      if (n == 0) {
        sink.advance(w, 0);
        break;
      }
      sink.advance(w, n);
    }
    dec.reset();
    NdArray arr;
    if (!sink.finish(en.crc, &arr)) continue;
    std::string name = (en.flags & 0x800) ? utf8_lossy(en.name) : cp437_to_utf8(en.name);
    while (ends_with_npy(name)) name.resize(name.size() - 4);
    out.push_back(Loaded{std::move(name), std::move(arr)});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Writer

struct CentralEntry {
  std::string name;
  std::uint16_t flags;
  std::uint32_t crc;
  std::uint32_t size;
  std::uint64_t offset;
};

class ZipWriter {
 public:
  ZipWriter(File& f, std::uint16_t time, std::uint16_t date) : f_(f), w_(f), time_(time), date_(date) {}

  bool has(const std::string& name) const { return names_.count(name) != 0; }

  // One stored member holding prefix + the array's elements.
  void member(const std::string& name, const std::string& prefix, const NdArray& a) {
    const std::size_t n = a.size();
    const std::uint64_t size = prefix.size() + std::uint64_t(n) * 8;
    if (size >= (std::uint64_t(1) << 32)) value_error("Large file option has not been set");
    // first pass: the CRC
    std::uint32_t crc = crc32_update(0, prefix.data(), prefix.size());
    const bool dense = a.is_row_major();
    const double* first = a.first();
    if (n) {
      if (dense) {
        crc = crc32_update(crc, first, n * 8);
      } else {
        double tmp[4096];
        std::size_t k = 0;
        for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) {
          tmp[k++] = first[off];
          if (k == 4096) {
            crc = crc32_update(crc, tmp, sizeof tmp);
            k = 0;
          }
        });
        crc = crc32_update(crc, tmp, k * 8);
      }
    }
    const bool utf8 = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const std::uint16_t flags = utf8 ? 0x0800 : 0;
    const std::uint64_t offset = pos_;
    cur_data_ = offset + 30 + name.size();
    cur_end_ = cur_data_ + size;
    std::string h;
    put32(h, kLocalSig);
    put16(h, 10);
    put16(h, flags);
    put16(h, 0);
    put16(h, time_);
    put16(h, date_);
    put32(h, crc);
    put32(h, static_cast<std::uint32_t>(size));
    put32(h, static_cast<std::uint32_t>(size));
    put16(h, static_cast<unsigned>(name.size()));
    put16(h, 0);
    h += name;
    classify_io([&] {
      put(h.data(), h.size());
      put(prefix.data(), prefix.size());
      if (n) {
        if (dense) {
          put(first, n * 8);
        } else {
          for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) {
            std::memcpy(w_.reserve(8), first + off, 8);
            w_.commit(8);
          });
          pos_ += std::uint64_t(n) * 8;
        }
      }
    });
    names_.insert(name);
    entries_.push_back(CentralEntry{name, flags, crc, static_cast<std::uint32_t>(size), offset});
  }

  // The central directory and the end record(s) of the completed members.
  void finish() {
    classify_io([&] { write_directory(); });
  }

 private:
  void write_directory() {
    w_.flush();
    // after a failure part-way, the next byte lands where the file now ends
    // (a pipe or terminal has no position: the count of bytes given holds)
    const off_t at = ::lseek(f_.fd(), 0, SEEK_CUR);
    if (at >= 0)
      pos_ = static_cast<std::uint64_t>(at);
    else if (errno != ESPIPE)
      os_error(errno);
    while (!entries_.empty() && entries_.back().offset + 30 + entries_.back().name.size() + entries_.back().size > pos_)
      entries_.pop_back();
    const std::uint64_t cd_off = pos_;
    std::string h;
    for (const CentralEntry& e : entries_) {
      h.clear();
      const bool big = e.offset >= 0xFFFFFFFF;
      put32(h, kCentralSig);
      put16(h, big ? 0x032D : 0x030A);
      put16(h, big ? 45 : 10);
      put16(h, e.flags);
      put16(h, 0);
      put16(h, time_);
      put16(h, date_);
      put32(h, e.crc);
      put32(h, e.size);
      put32(h, e.size);
      put16(h, static_cast<unsigned>(e.name.size()));
      put16(h, big ? 12 : 0);
      put16(h, 0);
      put16(h, 0);
      put16(h, 0);
      put32(h, 0x81A40000u);
      put32(h, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.offset));
      h += e.name;
      if (big) {
        put16(h, 0x0001);
        put16(h, 8);
        put64(h, e.offset);
      }
      put(h.data(), h.size());
    }
    const std::uint64_t cd_size = pos_ - cd_off;
    const std::uint64_t count = entries_.size();
    const bool z64 = count > 0xFFFF || cd_off >= 0xFFFFFFFF || cd_size >= 0xFFFFFFFF;
    h.clear();
    if (z64) {
      const std::uint64_t z_off = pos_;
      put32(h, kZip64EndSig);
      put64(h, 44);
      put16(h, 0x032D);
      put16(h, 45);
      put32(h, 0);
      put32(h, 0);
      put64(h, count);
      put64(h, count);
      put64(h, cd_size);
      put64(h, cd_off);
      put32(h, kZip64LocSig);
      put32(h, 0);
      put64(h, z_off);
      put32(h, 1);
    }
    put32(h, kEndSig);
    put16(h, 0);
    put16(h, 0);
    put16(h, count > 0xFFFF ? 0xFFFF : static_cast<unsigned>(count));
    put16(h, count > 0xFFFF ? 0xFFFF : static_cast<unsigned>(count));
    put32(h, cd_size >= 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_size));
    put32(h, cd_off >= 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_off));
    put16(h, 0);
    put(h.data(), h.size());
    w_.flush();
  }

  // A file error inside a member's data (its NPY image) reads as the bare
  // error text; anywhere else (local headers, central directory, end records) as
  // "i/o error: ...". The writer buffers, so the place is where the file
  // stopped growing.
  template <class F>
  void classify_io(F&& f) {
    try {
      f();
    } catch (Error& e) {
      const off_t at = ::lseek(f_.fd(), 0, SEEK_CUR);
      if (at < 0 || !in_member_data(static_cast<std::uint64_t>(at))) prefix_io(e);
      throw;
    }
  }
  bool in_member_data(std::uint64_t at) const noexcept {
    if (at >= cur_data_ && at < cur_end_) return true;
    for (const CentralEntry& e : entries_) {
      const std::uint64_t b = e.offset + 30 + e.name.size();
      if (at >= b && at < b + e.size) return true;
    }
    return false;
  }

  void put(const void* p, std::size_t n) {
    w_.put(p, n);
    pos_ += n;
  }

  File& f_;
  Writer w_;
  std::uint16_t time_, date_;
  std::uint64_t pos_ = 0;
  std::unordered_set<std::string> names_;
  std::vector<CentralEntry> entries_;
  std::uint64_t cur_data_ = 0, cur_end_ = 0;  // the data of the member being written
};

void dos_time_now(std::uint16_t* time, std::uint16_t* date) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  if (!gmtime_r(&now, &t) || t.tm_year + 1900 < 1980 || t.tm_year + 1900 > 2107) {
    *time = 0;
    *date = 0x0021;
    return;
  }
  *time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec >> 1));
  *date = static_cast<std::uint16_t>(((t.tm_year + 1900 - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

}  // namespace
}  // namespace io

using namespace io;

PyObject* fn_savez_npz(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"savez_npz", {"filename", "arrays", "names"}, 3};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    PyObject* arrays = a[1];
    PyObject* names = a[2];
    if (!PyList_Check(arrays)) type_mismatch(arrays, "list");
    if (!PyList_Check(names)) type_mismatch(names, "list");
    if (PyList_Size(arrays) != PyList_Size(names)) value_error("arrays and names length mismatch");
    SaveFile f(path);
    std::uint16_t time, date;
    dos_time_now(&time, &date);
    ZipWriter zw(f.file(), time, date);
    try {
      for (Py_ssize_t i = 0; i < PyList_Size(arrays) && i < PyList_Size(names); ++i) {
        PyRef item = PyRef::borrow(PyList_GetItem(arrays, i));
        ArrayObject* ao = to_ndarray(item.get());
        ReadBorrow hold(ao->access);
        PyRef nm = PyRef::borrow(PyList_GetItem(names, i));
        const std::string_view given = to_str(nm.get());
        std::string member(given);
        if (!ends_with_npy(member)) member += ".npy";
        const std::string prefix = npy_prefix(ao->value.shape);
        if (zw.has(member)) value_error("invalid Zip archive: Duplicate filename: " + member);
        zw.member(member, prefix, ao->value);
      }
    } catch (...) {
      if (!f.in_place()) throw;  // the unfinished temporary file is dropped
      std::exception_ptr first = std::current_exception();
      // Keep a Python exception that is already set across the finishing step.
      PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
      PyErr_Fetch(&t, &v, &tb);
      try {
        zw.finish();
      } catch (const Error& e) {
        std::fprintf(stderr, "savez_npz: could not complete the archive: %s\n", e.msg.c_str());
      } catch (...) {
        std::fprintf(stderr, "savez_npz: could not complete the archive\n");
      }
      PyErr_Restore(t, v, tb);
      std::rethrow_exception(first);
    }
    zw.finish();
    f.commit();
    return py_none();
  });
}

PyObject* fn_load_npz(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"load_npz", {"filename"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    File f = File::open_read(path);
    std::vector<Loaded> items = read_npz(f.fd());
    f.close();
    PyRef list = PyRef::check(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyRef name = PyRef::check(PyUnicode_FromStringAndSize(items[i].name.data(), static_cast<Py_ssize_t>(items[i].name.size())));
      PyRef arr = PyRef::check(wrap(std::move(items[i].array)));
      PyObject* t = PyTuple_Pack(2, name.get(), arr.get());
      if (!t) throw PyErrorSet{};
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), t);
    }
    return list.release();
  });
}

}  // namespace trevask
