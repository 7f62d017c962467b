// The zip reader: the end record (Zip64 too), the central directory, the
// local headers, and a member's decoded bytes checked against its declared
// size and CRC-32. Single-disk archives only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/file.hpp"
#include "io/zip/decoders.hpp"

namespace trevask::io {

// One entry of the central directory.
struct ZipEntry {
  std::uint16_t flags, method;
  std::uint32_t crc;
  std::uint64_t csize, usize, offset;
  std::string name;  // raw bytes: UTF-8 with flag 0x800, else code page 437
};

struct ZipArchive {
  int fd;
  std::uint64_t size;
  std::uint64_t cd_start;
  std::vector<ZipEntry> entries;
  std::vector<std::uint8_t> tail;  // the last bytes of the file (all of a small one)
  Cache cache;                     // over `tail`
};

// Finds the end record in the last 22 + 65535 bytes (the last record whose
// comment length reaches the end of the file, else the last complete one,
// provided no record of an archive follows it: those are the remains of a
// later archive whose end record is cut off), then reads the central
// directory. The recorded offsets are taken as they stand when the records
// they point at run on up to the end record: the directory ends where the
// end record (or the Zip64 end record) begins, and a Zip64 end record ends
// where its locator begins. Otherwise the archive may lie behind bytes that
// its offsets leave out (a stub or a script in front, perhaps an archive of
// its own): every offset is moved by the distance between where the records
// after the directory lie and where the recorded offsets put them (the end
// record against the directory's end, or the Zip64 end record just before
// its locator against the locator's offset), provided the whole archive reads
// that way (the directory and every local header's signature). When it does
// not, the recorded offsets stand, with their error (so bytes between a plain
// directory and its end record are allowed), except that records an end
// record follows before the archive's own are another archive's and fail as
// damaged ones. Entry offsets and cd_start are file positions. Errors:
// "invalid Zip archive: ..." (no end record, a directory outside the file, a
// damaged entry), "unsupported Zip archive: Support for multi-disk files is
// not implemented", file errors as "i/o error: ...".
ZipArchive open_archive(int fd);

// A member whose local header has been checked.
struct ZipMember {
  const ZipEntry* entry;
  const Method* method;
  std::uint64_t data;  // position of the member's data (not yet checked against the file)
};

// Opens a member: its local header ("invalid Zip archive: Invalid local file
// header"), then its encryption ("unsupported Zip archive: Password required
// to decrypt file"), then its method ("compression method not supported:
// N"). load_npz opens every member, whatever its name, so these fail the
// whole load.
ZipMember open_member(const ZipArchive& ar, const ZipEntry& en);

// A member's decoded bytes, counted and summed (CRC-32) as they are read.
class MemberReader {
 public:
  // "invalid Zip archive: Member data out of range" when the data lies
  // outside the file; then the method's decoder is made.
  MemberReader(const ZipArchive& ar, const ZipMember& m);
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  // Up to cap decoded bytes into out; 0 only at the end of the data. More
  // bytes than the declared size: "Invalid checksum".
  std::size_t read(std::uint8_t* out, std::size_t cap);
  // After read gave 0: releases the decoder, then "Invalid checksum" when the
  // size or the CRC-32 differs from the entry's.
  void finish();

 private:
  Source src_;  // before dec_, which reads it
  std::unique_ptr<Decoder> dec_;
  std::uint64_t limit_, total_ = 0;
  std::uint32_t want_crc_, crc_ = 0;
};

}  // namespace trevask::io
