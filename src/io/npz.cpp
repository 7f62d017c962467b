// NPZ archives: zip archives of NPY images, written stored by our own zip
// writer and read, whatever their methods, by our own zip reader.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "io/file.hpp"
#include "io/io.hpp"
#include "io/npy/header.hpp"
#include "io/npy/image_reader.hpp"
#include "io/text_util.hpp"
#include "io/zip/cp437.hpp"
#include "io/zip/reader.hpp"
#include "io/zip/writer.hpp"

namespace trevask::io {
namespace {

inline bool ends_with_npy(std::string_view s) noexcept { return s.size() >= 4 && s.substr(s.size() - 4) == ".npy"; }

// The most decoded bytes asked of a member at once, so that the reads report
// to the Interrupt at least that often (the slowest decoders, PPMd and
// bzip2, take some tens of milliseconds for them).
constexpr std::size_t kDecodedPerCheck = std::size_t(1) << 20;

}  // namespace

void save_npz(const std::string& path, std::size_t arrays, std::size_t names, NpzMembers& members,
              Interrupt& interrupt) {
  if (arrays != names) value_error("arrays and names length mismatch");
  SaveFile f(path);
  std::uint16_t time, date;
  dos_time_now(&time, &date);
  Meter meter(interrupt);
  ZipWriter zw(f.file(), time, date, meter);
  try {
    std::string_view given;
    const NdArray* a = nullptr;
    for (std::size_t i = 0; members.get(i, &given, &a); ++i) {
      std::string member(given);
      if (!ends_with_npy(member)) member += ".npy";
      const std::string prefix = npy_prefix(a->shape);
      if (zw.has(member)) value_error("invalid Zip archive: Duplicate filename: " + member);
      zw.member(member, prefix, *a);
    }
  } catch (...) {
    if (!f.in_place()) throw;  // the unfinished temporary file is dropped
    // A file written in place is finished all the same; a failure to finish
    // is only reported, and the first failure is the one raised.
    std::exception_ptr first = std::current_exception();
    try {
      zw.finish();
    } catch (const Error& e) {
      std::fprintf(stderr, "savez_npz: could not complete the archive: %s\n", e.msg.c_str());
    } catch (...) {
      std::fprintf(stderr, "savez_npz: could not complete the archive\n");
    }
    std::rethrow_exception(first);
  }
  zw.finish();
  f.commit();  // the target replaced (or written in place): done, whatever arrives from here on
}

std::vector<NamedArray> load_npz(const std::string& path, Interrupt& interrupt) {
  File f = File::open_read(path);
  const ZipArchive ar = open_archive(f.fd());
  std::vector<NamedArray> out;
  Meter meter(interrupt);
  for (const ZipEntry& en : ar.entries) {
    const ZipMember m = open_member(ar, en);  // every member, whatever its name
    if (!ends_with_npy(en.name)) continue;
    NdArray arr;
    {
      MemberReader member(ar, m);
      NpyImageReader image(en.usize);
      for (;;) {
        std::size_t cap = 0;
        std::uint8_t* w = image.window(&cap);
        // a decoder's call ends with its output: a bounded one is a bounded wait
        const std::size_t n = member.read(w, std::min(cap, kDecodedPerCheck));
        image.advance(n);
        if (n == 0) break;
        meter.step(n);
      }
      member.finish();
      if (!image.finish(&arr)) continue;
    }
    std::string name = (en.flags & 0x800) ? utf8_lossy(en.name) : cp437_to_utf8(en.name);
    while (ends_with_npy(name)) name.resize(name.size() - 4);
    out.push_back(NamedArray{std::move(name), std::move(arr)});
  }
  f.close();
  return out;
}

}  // namespace trevask::io
