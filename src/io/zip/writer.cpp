/*
 * Writes a zip archive of stored, uncompressed members, streaming each member's bytes through a
 * buffered writer while `pos_` counts every byte handed over. `member` reads the data twice. The
 * first pass computes the CRC-32, so the local header can carry the final CRC and sizes. The
 * second pass writes the header, the prefix and the elements. Each completed member is recorded in
 * `entries_`, and `finish`, called once after the last member, turns these into the central
 * directory and end records. `cur_data_`, `cur_end_` and `entries_` let `classify_io` tell whether
 * a failing write was inside member data.
 */
#include "io/zip/writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "core/strided.hpp"
#include "io/zip/crc32.hpp"
#include "io/zip/records.hpp"

namespace trevask::io {

template <class F>
void ZipWriter::classify_io(F&& f) {
  try {
    f();
  } catch (Error& e) {
    // The writer buffers, so the file position shows where the file stopped growing. A failed
    // lseek, as on a pipe, or a position outside every member's data gets the "i/o error: "
    // prefix.
    const off_t at = ::lseek(f_.fd(), 0, SEEK_CUR);
    if (at < 0 || !in_member_data(static_cast<std::uint64_t>(at))) prefix_io(e);
    throw;
  }
}

void ZipWriter::member(const std::string& name, const std::string& prefix, const NdArray& a) {
  const std::size_t n = a.size();
  const std::uint64_t size = prefix.size() + std::uint64_t(n) * 8;
  // The sizes go into 32-bit header fields, so the check runs before any byte is written. For
  // example, a 128-byte prefix plus 2^29 elements gives 128 + 2^32 bytes, which is rejected.
  if (size >= (std::uint64_t(1) << 32)) value_error("Large file option has not been set");
  // first pass: the CRC
  std::uint32_t crc = crc32_update(0, prefix.data(), prefix.size());
  const bool dense = a.is_row_major();
  const double* first = a.first();
  if (n) {
    if (dense) {
      in_blocks(n, meter_, [&](std::size_t b, std::size_t e) { crc = crc32_update(crc, first + b, (e - b) * 8); });
    } else {
      // A strided array is gathered into 4096 doubles, 32768 bytes, at a time. For example, with
      // 10000 elements there are two full buffers and then a remainder of 1808 elements, or 14464
      // bytes.
      double tmp[4096];
      std::size_t k = 0;
      strided::for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) {
        tmp[k++] = first[off];
        if (k == 4096) {
          crc = crc32_update(crc, tmp, sizeof tmp);
          meter_.step(4096);
          k = 0;
        }
      });
      crc = crc32_update(crc, tmp, k * 8);
    }
  }
  const bool utf8 = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const std::uint16_t flags = utf8 ? 0x0800 : 0;
  const std::uint64_t offset = pos_;
  // The local header is 30 fixed bytes plus the name, with no extra field. With offset 1000 and a
  // 5-byte name, the data spans from 1035 up to 1035 + size.
  cur_data_ = offset + 30 + name.size();
  cur_end_ = cur_data_ + size;
  std::string h;
  put_le32(h, kLocalSig);
  // Version needed is 1.0, flags come next, and method 0 means stored. The compressed and
  // uncompressed sizes are therefore the same value.
  put_le16(h, 10);
  put_le16(h, flags);
  put_le16(h, 0);
  put_le16(h, time_);
  put_le16(h, date_);
  put_le32(h, crc);
  put_le32(h, static_cast<std::uint32_t>(size));
  put_le32(h, static_cast<std::uint32_t>(size));
  put_le16(h, static_cast<unsigned>(name.size()));
  put_le16(h, 0);
  h += name;
  // The headers and the data are both written inside `classify_io`, so `in_member_data` decides
  // which failures get the prefix.
  classify_io([&] {
    put(h.data(), h.size());
    put(prefix.data(), prefix.size());
    if (n) {
      if (dense) {
        w_.put(first, n * 8, &meter_);
        // These writes bypass `put`, so `pos_` is advanced here.
        pos_ += std::uint64_t(n) * 8;
      } else {
        strided::for_each_metered(a, meter_, [&](double v) {
          std::memcpy(w_.reserve(8), &v, 8);
          w_.commit(8);
        });
        pos_ += std::uint64_t(n) * 8;
      }
    }
  });
  // The member is recorded only after all of its writes return, so a throwing write leaves it out
  // of the directory.
  names_.insert(name);
  entries_.push_back(CentralEntry{name, flags, crc, static_cast<std::uint32_t>(size), offset});
}

void ZipWriter::finish() {
  classify_io([&] { write_directory(); });
}

void ZipWriter::write_directory() {
  // The buffer is flushed first, so the file position covers every byte handed over.
  w_.flush();
  // after a failure part-way, the next byte lands where the file now ends
  // (a pipe or terminal has no position: the count of bytes given holds)
  const off_t at = ::lseek(f_.fd(), 0, SEEK_CUR);
  if (at >= 0)
    pos_ = static_cast<std::uint64_t>(at);
  else if (errno != ESPIPE)
    os_error(errno);
  // Members are appended in file order, so only the tail can be cut short. For example, offset
  // 1000, name length 5 and size 200 end at 1235; if `pos_` is 1200, that entry is dropped.
  while (!entries_.empty() && entries_.back().offset + 30 + entries_.back().name.size() + entries_.back().size > pos_)
    entries_.pop_back();
  const std::uint64_t cd_off = pos_;
  std::string h;
  for (const CentralEntry& e : entries_) {
    h.clear();
    // An offset of 0xFFFFFFFF or more does not fit in 32 bits. It is written as 0xFFFFFFFF, and a
    // Zip64 extra field (id 1, 8 bytes of data, 12 bytes in all) holds the real offset. Such
    // entries also declare version 4.5.
    const bool big = e.offset >= 0xFFFFFFFF;
    put_le32(h, kCentralSig);
    put_le16(h, big ? 0x032D : 0x030A);
    put_le16(h, big ? 45 : 10);
    put_le16(h, e.flags);
    put_le16(h, 0);
    put_le16(h, time_);
    put_le16(h, date_);
    put_le32(h, e.crc);
    put_le32(h, e.size);
    put_le32(h, e.size);
    put_le16(h, static_cast<unsigned>(e.name.size()));
    put_le16(h, big ? 12 : 0);
    put_le16(h, 0);
    put_le16(h, 0);
    put_le16(h, 0);
    // The external attributes hold the Unix mode 0100644, a regular file, in their upper 16 bits.
    put_le32(h, 0x81A40000u);
    put_le32(h, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.offset));
    h += e.name;
    if (big) {
      put_le16(h, 0x0001);
      put_le16(h, 8);
      put_le64(h, e.offset);
    }
    put(h.data(), h.size());
  }
  const std::uint64_t cd_size = pos_ - cd_off;
  const std::uint64_t count = entries_.size();
  const bool z64 = count > 0xFFFF || cd_off >= 0xFFFFFFFF || cd_size >= 0xFFFFFFFF;
  h.clear();
  if (z64) {
    const std::uint64_t z_off = pos_;
    put_le32(h, kZip64EndSig);
    // This is the record's length without its signature and this 8-byte field.
    put_le64(h, 44);
    put_le16(h, 0x032D);
    put_le16(h, 45);
    put_le32(h, 0);
    put_le32(h, 0);
    put_le64(h, count);
    put_le64(h, count);
    put_le64(h, cd_size);
    put_le64(h, cd_off);
    // The locator records disk 0, the Zip64 end record's offset and a total of one disk.
    put_le32(h, kZip64LocSig);
    put_le32(h, 0);
    put_le64(h, z_off);
    put_le32(h, 1);
  }
  put_le32(h, kEndSig);
  put_le16(h, 0);
  put_le16(h, 0);
  // The saturated values 0xFFFF and 0xFFFFFFFF send readers to the Zip64 record written above.
  put_le16(h, count > 0xFFFF ? 0xFFFF : static_cast<unsigned>(count));
  put_le16(h, count > 0xFFFF ? 0xFFFF : static_cast<unsigned>(count));
  put_le32(h, cd_size >= 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_size));
  put_le32(h, cd_off >= 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_off));
  put_le16(h, 0);
  put(h.data(), h.size());
  w_.flush();
}

// `cur_data_` and `cur_end_` keep the last member's range after it completes, and that range also
// appears in `entries_`.
bool ZipWriter::in_member_data(std::uint64_t at) const noexcept {
  if (at >= cur_data_ && at < cur_end_) return true;
  for (const CentralEntry& e : entries_) {
    const std::uint64_t b = e.offset + 30 + e.name.size();
    if (at >= b && at < b + e.size) return true;
  }
  return false;
}

void dos_time_now(std::uint16_t* time, std::uint16_t* date) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // The year field holds 7 bits, counted from the format's base year. A failed conversion or an
  // out-of-range year falls back to 0x0021: day 1, month 1, year offset 0.
  if (!gmtime_r(&now, &t) || t.tm_year + 1900 < 1980 || t.tm_year + 1900 > 2107) {
    *time = 0;
    *date = 0x0021;
    return;
  }
  *time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec >> 1));
  *date = static_cast<std::uint16_t>(((t.tm_year + 1900 - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

}  // namespace trevask::io
