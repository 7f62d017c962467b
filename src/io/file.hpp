// The file layer of the I/O functions: descriptors closed on every path,
// operating-system error texts, exact and positional reads, a buffered reader
// and writer, and the save file that replaces its target only once complete.
// Paths are byte strings, as the entry points encoded them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "core/assertions.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"

namespace trevask::io {

inline constexpr const char* kFillBuffer = "failed to fill whole buffer";
inline constexpr const char* kWriteBuffer = "failed to write whole buffer";
inline constexpr const char* kCreatePrefix = "Failed to create file: ";
inline constexpr const char* kOpenPrefix = "Failed to open file: ";

// "<strerror> (os error N)"
std::string os_error_text(int err);
[[noreturn]] void os_error(int err, const char* prefix = "");

class File {
 public:
  File() noexcept = default;
  // Created or truncated in place, mode 0o666 before the umask;
  // failures read "Failed to create file: ...".
  static File create(const std::string& path);
  // Opened for reading; failures read "Failed to open file: ...".
  static File open_read(const std::string& path);

  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  void close() noexcept;
  // Closes, reporting a failure (a write error the system reports only now)
  // as the bare error text.
  void close_checked();
  int fd() const noexcept { return fd_; }

  // One read of at most n bytes (EINTR retried); 0 at the end of the file.
  std::size_t read_some(void* p, std::size_t n);
  // Reads until n bytes or the end of the file; the count read.
  std::size_t read_full(void* p, std::size_t n);
  // Exactly n bytes, else "failed to fill whole buffer".
  void read_exact(void* p, std::size_t n) {
    if (read_full(p, n) != n) value_error(kFillBuffer);
  }
  // Every byte, retrying short writes; "failed to write whole buffer" when
  // a write makes no progress.
  void write_all(const void* p, std::size_t n);
  // Bytes left from the current position for a regular file, else -1.
  std::int64_t remaining() const;

 private:
  friend class SaveFile;
  explicit File(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// The file a save writes. Where the target is missing or a regular file, the
// bytes go to a new temporary file beside it (unique name, created exclusive,
// mode 0o666 before the umask, or the old file's mode), which takes the
// target's name only in commit(): a failed save leaves the old file as it
// was, and the temporary file is removed on every path that does not commit.
// Where replacing would change more than the contents (a symbolic link, a
// FIFO, a device, a file with further hard links or another owner or group),
// and where the directory takes no new names, the target is created or
// truncated in place as File::create does. That choice rests on a stable
// view of the target: a regular file seen without links is being replaced by
// another save at that moment, and is never truncated in place. Failures to
// create read "Failed to create file: ...", as File::create's.
class SaveFile {
 public:
  explicit SaveFile(const std::string& path);
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;
  ~SaveFile();
  File& file() noexcept { return f_; }
  bool in_place() const noexcept { return tmp_.empty(); }
  // Closes the file (a failure: the bare error text) and, for a temporary
  // file, renames it over the target.
  void commit();

 private:
  bool make_temp(const struct stat* old);
  std::string path_, tmp_;
  File f_;
};

// pread of exactly n bytes at pos; "failed to fill whole buffer" when the file ends early.
void pread_exact(int fd, void* p, std::size_t n, std::uint64_t pos);

// Bytes of a file already in memory (a zip archive's tail, read to find the
// end record), at file position pos.
struct Cache {
  const std::uint8_t* data = nullptr;
  std::uint64_t pos = 0, len = 0;
  // Whether [at, at + n) lies inside the cached bytes.
  bool holds(std::uint64_t at, std::size_t n) const noexcept { return at >= pos && at - pos <= len && n <= len - (at - pos); }
};
// pread_exact, served from the cache when the range lies inside it.
void read_at(int fd, const Cache& c, void* p, std::size_t n, std::uint64_t pos);

// Input through a small buffer, so that headers cost one system call; long
// reads go straight to their destination.
class Reader {
 public:
  static constexpr std::size_t kCap = std::size_t(1) << 16;
  explicit Reader(File& f) : f_(f), buf_(new char[kCap]) {}
  // Exactly n bytes, else "failed to fill whole buffer". With a meter, a
  // long read goes in pieces of kMeteredRead bytes, each reported as
  // kMeteredRead / 8 operations (elements of 8 bytes).
  static constexpr std::size_t kMeteredRead = std::size_t(1) << 20;
  void read_exact(void* p, std::size_t n, Meter* meter = nullptr);
  // Bytes left for a regular file (buffered ones included), else -1.
  std::int64_t remaining() const {
    const std::int64_t r = f_.remaining();
    return r < 0 ? r : r + static_cast<std::int64_t>(end_ - pos_);
  }

 private:
  File& f_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

// Output through one buffer of about 1 MiB; the bytes reach the file in the
// order given. Long runs bypass the buffer, one write per MiB.
class Writer {
 public:
  static constexpr std::size_t kCap = std::size_t(1) << 20;
  explicit Writer(File& f) : f_(f), buf_(new char[kCap]) {}
  // With a meter, each kCap bytes written straight from `p` are reported as
  // kCap / 8 operations (elements of 8 bytes).
  void put(const void* p, std::size_t n, Meter* meter = nullptr);
  void put(char c) {
    if (n_ == kCap) flush();
    buf_[n_++] = c;
  }
  // Room for at least `need` bytes (<= kCap) at the end of the buffer.
  char* reserve(std::size_t need) {
    TV_ASSERT(need <= kCap);
    if (kCap - n_ < need) flush();
    return buf_.get() + n_;
  }
  void commit(std::size_t n) noexcept { TV_ASSERT(n <= kCap - n_); n_ += n; }
  void flush() {
    std::size_t n = n_;
    n_ = 0;  // a failed flush drops the bytes: nothing further is written
    if (n) f_.write_all(buf_.get(), n);
  }

 private:
  File& f_;
  std::unique_ptr<char[]> buf_;
  std::size_t n_ = 0;
};

}  // namespace trevask::io
