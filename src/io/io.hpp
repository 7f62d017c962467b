// The bodies of the file functions (entry points in py/io.cpp). Paths are
// byte strings as the entry encoded them; every file is opened and closed
// within the call, on every path. Saves write through `SaveFile` (io/file.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::io {

// NPY files (io/npy/npy.cpp). The elements written or read are reported to
// `interrupt`; an interrupted save leaves the target as it was (where the
// file is replaced, see SaveFile).
void save_npy(const std::string& path, const NdArray& a, Interrupt& interrupt);
NdArray load_npy(const std::string& path, Interrupt& interrupt);

// Delimited text (io/text.cpp). `fmt` holding "%d" or "%i" writes integers,
// anything else the shortest positional float text. A `delimiter` of nullopt
// splits at runs of white space. The elements written and the bytes read are
// reported to `interrupt`; an interrupted save leaves the target as it was
// (where the file is replaced, see SaveFile).
void save_text(const std::string& path, const NdArray& a, std::string_view fmt, std::string_view delimiter,
               Interrupt& interrupt);
NdArray load_text(const std::string& path, std::optional<std::string_view> delimiter, std::uint64_t skiprows,
                  Interrupt& interrupt);

// Raw little-endian binary64 values (io/bytes.cpp): the first `count` whole
// values (all of them when count is absent or negative).
NdArray bytes_to_floats(std::span<const char> bytes, std::optional<std::int64_t> count);

// NPZ archives (io/npz.cpp).

// The members of an archive being saved, handed over one at a time so that
// each array needs to be readable only while its member is written.
class NpzMembers {
 public:
  // Member i's name (as given, before the ".npy" rule) and array, valid until
  // the next call; false when there is no member i. Conversion failures are
  // thrown from here, after the members before i were written.
  virtual bool get(std::size_t i, std::string_view* name, const NdArray** array) = 0;

 protected:
  ~NpzMembers() = default;
};

// `arrays` and `names`: the lengths of the two lists given ("arrays and names
// length mismatch" unless equal, before the file is touched). After a failure
// part-way (an interrupt included), a file written in place is still
// finished as a readable archive of the members completed; a temporary file
// is dropped. The elements written are reported to `interrupt`.
void save_npz(const std::string& path, std::size_t arrays, std::size_t names, NpzMembers& members,
              Interrupt& interrupt);

struct NamedArray {
  std::string name;  // UTF-8, every trailing ".npy" removed
  NdArray array;
};
// Every NPY member, in central-directory order. The bytes decoded are
// reported to `interrupt`.
std::vector<NamedArray> load_npz(const std::string& path, Interrupt& interrupt);

}  // namespace trevask::io
