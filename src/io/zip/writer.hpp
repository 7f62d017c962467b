// The zip writer: stored members (method 0) with their CRC-32 and sizes in
// the local headers, then the central directory and the end record, with the
// Zip64 records where counts or offsets outgrow 16 and 32 bits. Member images
// are limited to 2^32 - 1 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ndarray.hpp"
#include "io/file.hpp"

namespace trevask::io {

// The current UTC time in the zip format's date and time fields (2-second
// resolution); outside the years 1980-2107, 1980-01-01 00:00:00.
void dos_time_now(std::uint16_t* time, std::uint16_t* date);

class ZipWriter {
 public:
  // Writes through a buffer to f from its current position, every member
  // stamped with the given time; the elements of the members (their CRC and
  // their bytes) are reported to `meter`.
  ZipWriter(File& f, std::uint16_t time, std::uint16_t date, Meter& meter)
      : f_(f), w_(f), time_(time), date_(date), meter_(meter) {}

  // Whether a member of this name was written.
  bool has(const std::string& name) const { return names_.count(name) != 0; }

  // One stored member whose data is `prefix` followed by the array's elements
  // (8 bytes each, row-major). Data of 2^32 bytes or more: "Large file option
  // has not been set", before anything is written. The flag 0x800 marks a
  // name holding a non-ASCII byte.
  void member(const std::string& name, const std::string& prefix, const NdArray& a);

  // The central directory and the end record(s) of the completed members.
  // After a failure part-way, members that did not reach the file whole are
  // left out of the directory.
  void finish();

 private:
  struct CentralEntry {
    std::string name;
    std::uint16_t flags;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint64_t offset;
  };

  void write_directory();

  // A file error inside a member's data (its NPY image) reads as the bare
  // error text; anywhere else (local headers, central directory, end records) as
  // "i/o error: ...". The writer buffers, so the place is where the file
  // stopped growing.
  template <class F>
  void classify_io(F&& f);
  bool in_member_data(std::uint64_t at) const noexcept;

  void put(const void* p, std::size_t n) {
    w_.put(p, n);
    pos_ += n;
  }

  File& f_;
  Writer w_;
  std::uint16_t time_, date_;
  Meter& meter_;
  std::uint64_t pos_ = 0;
  std::unordered_set<std::string> names_;
  std::vector<CentralEntry> entries_;
  std::uint64_t cur_data_ = 0, cur_end_ = 0;  // the data of the member being written
};

}  // namespace trevask::io
