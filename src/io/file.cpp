#include "io/file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/interrupt.hpp"

namespace trevask::io {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, in buf or a static string.
  const char* s = strerror_r(err, buf, sizeof buf);
  return std::string(s) + " (os error " + std::to_string(err) + ")";
}

void os_error(int err, const char* prefix) { value_error(prefix + os_error_text(err)); }

namespace {
// A system call a signal cut short (EINTR, or a short write): the calling
// thread's Ctrl-C check runs at once, then the call is retried (true).
bool interrupted_call() {
  Interrupt::signal_arrived();
  return true;
}

// The most bytes one read or write is asked to move.
constexpr std::size_t kMostPerCall = std::size_t(1) << 30;

// One transfer by `call` (a read or write returning the count, or -1 with
// errno), repeated while a signal cuts it short before any byte moves.
template <class Call>
std::size_t transfer_once(Call call) {
  for (;;) {
    const ssize_t r = call();
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) os_error(errno);
    interrupted_call();
  }
}

// All n bytes by `call(done, want)`, which moves at most `want` bytes from
// offset `done`, in transfers of at most 1 GiB. A transfer that moves nothing
// is the error `none`; one that ends short (a signal arrived part-way) runs
// the check before the rest.
template <class Call>
void transfer_all(std::size_t n, const char* none, Call call) {
  for (std::size_t done = 0; done < n;) {
    const std::size_t want = n - done < kMostPerCall ? n - done : kMostPerCall;
    const std::size_t r = transfer_once([&] { return call(done, want); });
    if (r == 0) value_error(none);
    done += r;
    if (done < n && r < want) interrupted_call();
  }
}

void check_nul(const std::string& path, const char* prefix) {
  if (path.find('\0') != std::string::npos)
    value_error(std::string(prefix) + "file name contained an unexpected NUL byte");
}
}  // namespace

File File::create(const std::string& path) {
  check_nul(path, kCreatePrefix);
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR && interrupted_call());
  if (fd < 0) os_error(errno, kCreatePrefix);
  return File(fd);
}

SaveFile::SaveFile(const std::string& path) : path_(path) {
  check_nul(path_, kCreatePrefix);
  const std::size_t slash = path_.rfind('/');
  const bool named = slash == std::string::npos ? !path_.empty() : slash + 1 < path_.size();
  struct stat st;
  int found = named ? ::lstat(path_.c_str(), &st) : -1;
  // A regular file without links is a target that another save is replacing
  // at this moment (its rename has unlinked the old inode): the name is about
  // to hold a new file, never one to be truncated in place. Look again until
  // the view is stable; if it does not settle, the save still goes through a
  // temporary file.
  for (int look = 0; found == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 && look < 100; ++look)
    found = ::lstat(path_.c_str(), &st);
  if (found == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) {
    if (make_temp(st.st_uid == ::geteuid() ? &st : nullptr)) return;
  } else if (found == 0) {
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
      // The old file must be writable, as it must be to be truncated.
      int fd;
      do fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      while (fd < 0 && errno == EINTR && interrupted_call());
      if (fd < 0) os_error(errno, kCreatePrefix);
      File(fd).close();
      if (make_temp(&st)) return;
    }
  } else if (named && errno == ENOENT) {
    if (make_temp(nullptr)) return;
  }
  f_ = File::create(path_);
}

bool SaveFile::make_temp(const struct stat* old) {
  // ".<name>.<random>.tmp" in the target's directory
  const std::size_t slash = path_.rfind('/');
  const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
  const std::string stem = path_.substr(0, at) + "." + path_.substr(at, 200) + ".";
  static std::atomic<std::uint64_t> counter{0};
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz012345";
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::uint64_t x = counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
    x ^= static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
         (static_cast<std::uint64_t>(::getpid()) << 40);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    std::string name = stem;
    for (int i = 0; i < 10; ++i, x >>= 5) name += kDigits[x & 31];
    name += ".tmp";
    int fd;
    do fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
    while (fd < 0 && errno == EINTR && interrupted_call());
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // a directory that takes no new names: in place, as before
      if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG) return false;
      os_error(errno, kCreatePrefix);
    }
    File f(fd);
    if (old) {
      // the old file's group and permissions
      struct stat now;
      const bool kept = ::fstat(fd, &now) == 0 &&
                        (now.st_gid == old->st_gid || ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0) &&
                        ::fchmod(fd, old->st_mode & 0777) == 0;
      if (!kept) {
        f.close();
        ::unlink(name.c_str());
        return false;
      }
    }
    f_ = std::move(f);
    tmp_ = std::move(name);
    return true;
  }
  os_error(EEXIST, kCreatePrefix);
}

SaveFile::~SaveFile() {
  if (!tmp_.empty()) {
    f_.close();
    ::unlink(tmp_.c_str());
  }
}

void SaveFile::commit() {
  if (tmp_.empty()) {
    f_.close();
    return;
  }
  f_.close_checked();
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) os_error(errno, kCreatePrefix);
  tmp_.clear();
}

File File::open_read(const std::string& path) {
  check_nul(path, kOpenPrefix);
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR && interrupted_call());
  if (fd < 0) os_error(errno, kOpenPrefix);
  return File(fd);
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void File::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void File::close_checked() {
  const int fd = fd_;
  fd_ = -1;
  // EINTR: the descriptor is released all the same (Linux)
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) os_error(errno);
}

std::size_t File::read_some(void* p, std::size_t n) {
  return transfer_once([&] { return ::read(fd_, p, n); });
}

std::size_t File::read_full(void* p, std::size_t n) {
  char* c = static_cast<char*>(p);
  std::size_t got = 0;
  while (got < n) {
    const std::size_t want = n - got < kMostPerCall ? n - got : kMostPerCall;
    std::size_t r = read_some(c + got, want);
    if (r == 0) break;
    got += r;
  }
  return got;
}

void File::write_all(const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  transfer_all(n, kWriteBuffer, [&](std::size_t done, std::size_t want) {
    return ::write(fd_, c + done, want);
  });
}

std::int64_t File::remaining() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return -1;
  return st.st_size > pos ? static_cast<std::int64_t>(st.st_size - pos) : 0;
}

void pread_exact(int fd, void* p, std::size_t n, std::uint64_t pos) {
  auto* c = static_cast<char*>(p);
  transfer_all(n, kFillBuffer, [&](std::size_t done, std::size_t want) {
    return ::pread(fd, c + done, want, static_cast<off_t>(pos + done));
  });
}

void read_at(int fd, const Cache& c, void* p, std::size_t n, std::uint64_t pos) {
  if (c.holds(pos, n)) {
    if (n) std::memcpy(p, c.data + (pos - c.pos), n);
    return;
  }
  pread_exact(fd, p, n, pos);
}

void Reader::read_exact(void* p, std::size_t n, Meter* meter) {
  if (n == 0) return;
  char* c = static_cast<char*>(p);
  for (;;) {
    const std::size_t k = end_ - pos_ < n ? end_ - pos_ : n;
    if (k) std::memcpy(c, buf_.get() + pos_, k);
    pos_ += k;
    c += k;
    n -= k;
    if (n == 0) return;
    if (n >= kCap) {  // the buffer is empty: straight to the destination
      if (!meter) {
        f_.read_exact(c, n);
        return;
      }
      for (; n >= kMeteredRead; c += kMeteredRead, n -= kMeteredRead) {
        f_.read_exact(c, kMeteredRead);
        meter->step(kMeteredRead / 8);
      }
      if (n) f_.read_exact(c, n);
      return;
    }
    pos_ = 0;
    end_ = f_.read_some(buf_.get(), kCap);
    if (end_ == 0) value_error(kFillBuffer);
  }
}

void Writer::put(const void* p, std::size_t n, Meter* meter) {
  const char* c = static_cast<const char*>(p);
  if (n_ && n > kCap - n_) {
    std::size_t k = kCap - n_;
    std::memcpy(buf_.get() + n_, c, k);
    n_ += k;
    c += k;
    n -= k;
    flush();
  }
  while (n >= kCap) {  // n_ == 0 here
    f_.write_all(c, kCap);
    c += kCap;
    n -= kCap;
    if (meter) meter->step(kCap / 8);
  }
  if (n) {
    std::memcpy(buf_.get() + n_, c, n);
    n_ += n;
  }
}

}  // namespace trevask::io
