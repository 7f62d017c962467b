// What the zip reader and writer share: record signatures, little-endian
// fields, and the archive's error texts.
#pragma once

#include <cstdint>
#include <string>

#include "core/errors.hpp"

namespace trevask::io {

inline constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSig = 0x06064b50, kZip64LocSig = 0x07064b50;

inline std::uint16_t le16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) noexcept { return le32(p) | (std::uint64_t(le32(p + 4)) << 32); }

inline void put_le16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put_le32(std::string& s, std::uint32_t v) {
  put_le16(s, v & 0xFFFF);
  put_le16(s, v >> 16);
}
inline void put_le64(std::string& s, std::uint64_t v) {
  put_le32(s, static_cast<std::uint32_t>(v));
  put_le32(s, static_cast<std::uint32_t>(v >> 32));
}

// "invalid Zip archive: <what>", "unsupported Zip archive: <what>".
[[noreturn]] inline void zip_invalid(const char* what) { value_error(std::string("invalid Zip archive: ") + what); }
[[noreturn]] inline void zip_unsupported(const char* what) { value_error(std::string("unsupported Zip archive: ") + what); }
// A member's data differs from its declared size or CRC-32.
[[noreturn]] inline void zip_bad_checksum() { value_error("Invalid checksum"); }

// A file error while reading or writing the archive's own records (end
// record, central directory, local headers) reads "i/o error: ..."; errors
// inside a member's data keep the bare text.
inline void prefix_io(Error& e) { e.msg.insert(0, "i/o error: "); }
template <class F>
void archive_io(F&& f) {
  try {
    f();
  } catch (Error& e) {
    prefix_io(e);
    throw;
  }
}

}  // namespace trevask::io
