#include "io/zip/reader.hpp"

#include <cerrno>
#include <initializer_list>
#include <string>
#include <unistd.h>

#include "core/errors.hpp"
#include "io/zip/crc32.hpp"
#include "io/zip/records.hpp"

namespace trevask::io {

namespace {

inline constexpr const char* kZip64Record = "Invalid Zip64 end of central directory record";
inline constexpr const char* kCentralHeader = "Invalid central directory file header";

// Whether [from, to) of the file holds an end record's signature. An end
// record closes the directory before it, so records followed by one before
// the archive's own end records belong to another archive.
bool end_record_within(const ZipArchive& ar, std::uint64_t from, std::uint64_t to) {
  if (from >= to || to - from < 4) return false;
  std::vector<std::uint8_t> buf(to - from < 65536 ? to - from : 65536);
  for (std::uint64_t at = from; to - at >= 4;) {
    const std::size_t len = to - at < buf.size() ? to - at : buf.size();
    archive_io([&] { read_at(ar.fd, ar.cache, buf.data(), len, at); });
    for (std::size_t i = 0; i + 4 <= len; ++i)
      if (le32(&buf[i]) == kEndSig) return true;
    at += len - 3;  // a signature across two reads
  }
  return false;
}

// Whether the bytes hold the signature of any record an archive is made of.
bool holds_record(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    const std::uint32_t sig = le32(p + i);
    if (sig == kLocalSig || sig == kCentralSig || sig == kZip64EndSig || sig == kZip64LocSig || sig == kEndSig) return true;
  }
  return false;
}

// Where the end records place the central directory.
struct Directory {
  std::uint64_t disk, cd_disk, n, size, off;
  std::uint64_t limit;  // where the records after it begin
};

Directory zip64_directory(const std::uint8_t* z, std::uint64_t at) {
  return Directory{le32(z + 16), le32(z + 20), le64(z + 32), le64(z + 40), le64(z + 48), at};
}

// Reads the central directory [at, at + d.size) into ar.entries, offsets as
// recorded; nullptr, else the text of the first fault. Entries that an end
// record follows before d.limit are another archive's directory.
const char* read_directory(ZipArchive& ar, const Directory& d, std::uint64_t at) {
  ar.entries.clear();
  ar.cd_start = at;
  const std::uint64_t cd_size = d.size, n = d.n;
  std::vector<std::uint8_t> cd(cd_size);
  if (cd_size) archive_io([&] { read_at(ar.fd, ar.cache, cd.data(), cd_size, at); });
  // at least 46 bytes per entry: the count cannot drive a large reservation
  ar.entries.reserve(n < cd_size / 46 ? n : cd_size / 46);
  std::size_t p = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (cd_size - p < 46 || le32(&cd[p]) != kCentralSig) return kCentralHeader;
    const std::uint8_t* h = &cd[p];
    ZipEntry en;
    en.flags = le16(h + 8);
    en.method = le16(h + 10);
    en.crc = le32(h + 16);
    en.csize = le32(h + 20);
    en.usize = le32(h + 24);
    const std::size_t nl = le16(h + 28), xl = le16(h + 30), cl = le16(h + 32);
    const unsigned edisk = le16(h + 34);
    en.offset = le32(h + 42);
    if (cd_size - p - 46 < nl + xl + cl) return kCentralHeader;
    en.name.assign(reinterpret_cast<const char*>(h + 46), nl);
    // Zip64 extra field: only the fields whose 32-bit slots are saturated, in order
    const std::uint8_t* x = h + 46 + nl;
    const std::uint8_t* xe = x + xl;
    const bool need64 = en.usize == 0xFFFFFFFF || en.csize == 0xFFFFFFFF || en.offset == 0xFFFFFFFF || edisk == 0xFFFF;
    while (need64 && xe - x >= 4) {
      const unsigned id = le16(x), len = le16(x + 2);
      if (static_cast<std::size_t>(xe - x - 4) < len) break;
      if (id == 0x0001) {
        const std::uint8_t* f = x + 4;
        const std::uint8_t* fe = f + len;
        for (std::uint64_t* v : {&en.usize, &en.csize, &en.offset}) {
          if (*v != 0xFFFFFFFF) continue;
          if (fe - f < 8) return "Invalid Zip64 extra field";
          *v = le64(f);
          f += 8;
        }
        break;
      }
      x += 4 + len;
    }
    ar.entries.push_back(std::move(en));
    p += 46 + nl + xl + cl;
  }
  if (end_record_within(ar, at + p, d.limit)) return kCentralHeader;
  return nullptr;
}

// An archive behind bytes that its offsets leave out (a stub or a script put
// in front of it): reads the directory as if every recorded offset were
// `shift` bytes short. True only when the archive reads whole that way: one
// disk, the directory inside the file before its end records and well formed,
// and every member's local header where its moved offset points.
bool read_shifted(ZipArchive& ar, const Directory& d, std::uint64_t shift) {
  if (d.disk != 0 || d.cd_disk != 0 || shift > d.limit) return false;
  if (d.off > d.limit - shift || d.size > d.limit - shift - d.off) return false;
  if (read_directory(ar, d, d.off + shift)) return false;
  for (const ZipEntry& en : ar.entries) {
    if (en.offset > ar.size - shift || ar.size - shift - en.offset < 30) return false;
    std::uint8_t sig[4];
    archive_io([&] { read_at(ar.fd, ar.cache, sig, 4, en.offset + shift); });
    if (le32(sig) != kLocalSig) return false;
  }
  for (ZipEntry& en : ar.entries) en.offset += shift;
  return true;
}

// The Zip64 end record of an archive behind bytes that its offsets leave
// out: the record (without extensible data) ends where the locator begins, at
// `at`, and every offset is `at - recorded` short.
bool read_shifted_zip64(ZipArchive& ar, std::uint64_t at, std::uint64_t recorded) {
  std::uint8_t z[56];
  archive_io([&] { read_at(ar.fd, ar.cache, z, 56, at); });
  return le32(z) == kZip64EndSig && le64(z + 4) == 44 && read_shifted(ar, zip64_directory(z, at), at - recorded);
}

}  // namespace

ZipArchive open_archive(int fd) {
  ZipArchive ar{fd, 0, 0, {}, {}, {}};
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
  // Which end record is the archive's. An end record closes the archive
  // before it, so the archive's is the last one in the file: the last whose
  // comment runs to the end of the file, else the last complete one, with
  // bytes after it that are not the archive's. When those bytes hold a
  // record of an archive (a local header, a directory entry, a Zip64 record,
  // or an end record, which is then cut short), they are the remains of a
  // later archive whose end record is cut off or damaged, and the one found
  // belongs to something in front of it (a stub, a stored member that is
  // itself a zip): the file has no end record.
  //
  // When the recorded offsets may be used: as they stand when the records
  // they point at run on up to the end record; otherwise only once the
  // shifted reading has failed, and only for records that no other end
  // record follows before the archive's own (read_directory, and the Zip64
  // end record below). Records that their own end record follows are a
  // stub's, and the archive fails as the same damage fails behind bytes that
  // are no archive.
  std::int64_t found = -1, exact = -1;
  for (std::int64_t i = static_cast<std::int64_t>(tail_len) - 22; i >= 0; --i) {
    if (le32(&tail[i]) != kEndSig) continue;
    if (found < 0) found = i;
    if (static_cast<std::uint64_t>(i) + 22 + le16(&tail[i + 20]) == tail_len) {
      exact = i;
      break;
    }
  }
  if (exact >= 0) found = exact;
  else if (found >= 0 && holds_record(tail.data() + found + 22, tail_len - static_cast<std::uint64_t>(found) - 22)) found = -1;
  if (found < 0) zip_invalid("Could not find EOCD");
  const std::uint8_t* e = &tail[found];
  const std::uint64_t eocd_pos = tail_pos + static_cast<std::uint64_t>(found);
  Directory d{le16(e + 4), le16(e + 6), le16(e + 10), le32(e + 12), le32(e + 16), eocd_pos};
  bool zip64 = false;
  // Zip64: a locator right before the end record
  if (eocd_pos >= 20) {
    std::uint8_t loc[20];
    const std::uint64_t loc_pos = eocd_pos - 20;
    archive_io([&] { read_at(fd, ar.cache, loc, 20, loc_pos); });
    if (le32(loc) == kZip64LocSig) {
      const std::uint64_t z_off = le64(loc + 8);
      if (le32(loc + 4) != 0 || le32(loc + 16) > 1) zip_unsupported("Support for multi-disk files is not implemented");
      if (z_off > loc_pos || loc_pos - z_off < 56) zip_invalid(kZip64Record);
      // where the record lies when bytes in front are left out of the offsets
      const std::uint64_t at = loc_pos - 56;
      std::uint8_t z[56];
      archive_io([&] { read_at(fd, ar.cache, z, 56, z_off); });
      if (le32(z) != kZip64EndSig) {
        if (at == z_off || !read_shifted_zip64(ar, at, z_off)) zip_invalid(kZip64Record);
        return ar;
      }
      d = zip64_directory(z, z_off);
      // The records at the recorded place count only when they run on up to
      // the locator: the directory ends where the record begins, the record
      // where the locator begins. A stub that is an archive of its own holds
      // such records at the recorded place, followed by its own locator and
      // end record, then the real archive; the shifted reading finds the
      // real one, and when that is damaged the stub's record is refused.
      const bool joined = d.off <= z_off && d.size == z_off - d.off && (at == z_off || le64(z + 4) == loc_pos - z_off - 12);
      if (!joined && at != z_off && read_shifted_zip64(ar, at, z_off)) return ar;
      if (!joined && end_record_within(ar, z_off + 56, loc_pos)) zip_invalid(kZip64Record);
      zip64 = true;
    }
  }
  if (d.disk != 0 || d.cd_disk != 0) zip_unsupported("Support for multi-disk files is not implemented");
  if (d.off > d.limit || d.size > d.limit - d.off) zip_invalid("Invalid central directory size or offset");
  // A directory that does not end where the end record begins: bytes in
  // front that the offsets leave out, unless the archive does not read whole
  // that way (then the bytes lie between the directory and the end record).
  // The shifted reading comes first: at the recorded offsets a stub that is
  // an archive of its own would give its members instead, and read_directory
  // refuses those, whose own end record follows them.
  const std::uint64_t gap = d.limit - d.off - d.size;
  if (!zip64 && gap != 0 && read_shifted(ar, d, gap)) return ar;
  if (const char* fault = read_directory(ar, d, d.off)) zip_invalid(fault);
  return ar;
}

ZipMember open_member(const ZipArchive& ar, const ZipEntry& en) {
  std::uint8_t lh[30];
  if (en.offset > ar.size || ar.size - en.offset < 30) zip_invalid("Invalid local file header");
  archive_io([&] { read_at(ar.fd, ar.cache, lh, 30, en.offset); });
  if (le32(lh) != kLocalSig) zip_invalid("Invalid local file header");
  if (en.flags & 1) zip_unsupported("Password required to decrypt file");
  const Method* method = find_method(en.method);
  if (!method) value_error("compression method not supported: " + std::to_string(en.method));
  return ZipMember{&en, method, en.offset + 30 + le16(lh + 26) + le16(lh + 28)};
}

namespace {

Source member_source(const ZipArchive& ar, const ZipMember& m) {
  const std::uint64_t csize = m.entry->csize;
  if (m.data > ar.size || csize > ar.size - m.data) zip_invalid("Member data out of range");
  return Source(ar.fd, m.data, csize, ar.cache);
}

}  // namespace

MemberReader::MemberReader(const ZipArchive& ar, const ZipMember& m)
    : src_(member_source(ar, m)),
      dec_(m.method->make(src_, m.entry->usize, m.entry->flags)),
      limit_(m.entry->usize),
      want_crc_(m.entry->crc) {}

std::size_t MemberReader::read(std::uint8_t* out, std::size_t cap) {
  const std::size_t n = dec_->read(out, cap);
  total_ += n;
  if (total_ > limit_) zip_bad_checksum();
  crc_ = crc32_update(crc_, out, n);
  return n;
}

void MemberReader::finish() {
  dec_.reset();
  if (total_ != limit_ || crc_ != want_crc_) zip_bad_checksum();
}

}  // namespace trevask::io
