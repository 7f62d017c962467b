#include "io/file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trevask::io {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, in buf or a static string.
  const char* s = strerror_r(err, buf, sizeof buf);
  return std::string(s) + " (os error " + std::to_string(err) + ")";
}

void os_error(int err, const char* prefix) { value_error(prefix + os_error_text(err)); }

std::string path_arg(Args& a, int i) {
  return a.convert(i, [](PyObject* o) {
    if (!PyUnicode_Check(o)) type_mismatch(o, "str");
    PyRef b = PyRef::check(PyUnicode_EncodeFSDefault(o));
    char* s = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(b.get(), &s, &n) < 0) throw PyErrorSet{};
    return std::string(s, static_cast<std::size_t>(n));
  });
}

namespace {
void check_nul(const std::string& path, const char* prefix) {
  if (path.find('\0') != std::string::npos)
    value_error(std::string(prefix) + "file name contained an unexpected NUL byte");
}
}  // namespace

File File::create(const std::string& path) {
  check_nul(path, kCreatePrefix);
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) os_error(errno, kCreatePrefix);
  return File(fd);
}

File File::open_read(const std::string& path) {
  check_nul(path, kOpenPrefix);
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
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

std::size_t File::read_some(void* p, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, p, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) os_error(errno);
  }
}

std::size_t File::read_full(void* p, std::size_t n) {
  char* c = static_cast<char*>(p);
  std::size_t got = 0;
  while (got < n) {
    std::size_t want = n - got;
    if (want > (std::size_t(1) << 30)) want = std::size_t(1) << 30;
    std::size_t r = read_some(c + got, want);
    if (r == 0) break;
    got += r;
  }
  return got;
}

void File::write_all(const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n) {
    std::size_t want = n > (std::size_t(1) << 30) ? (std::size_t(1) << 30) : n;
    ssize_t r = ::write(fd_, c, want);
    if (r < 0) {
      if (errno == EINTR) continue;
      os_error(errno);
    }
    if (r == 0) value_error(kWriteBuffer);
    c += r;
    n -= static_cast<std::size_t>(r);
  }
}

std::int64_t File::remaining() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return -1;
  return st.st_size > pos ? static_cast<std::int64_t>(st.st_size - pos) : 0;
}

void Reader::read_exact(void* p, std::size_t n) {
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
      f_.read_exact(c, n);
      return;
    }
    pos_ = 0;
    end_ = f_.read_some(buf_.get(), kCap);
    if (end_ == 0) value_error(kFillBuffer);
  }
}

void Writer::put(const void* p, std::size_t n) {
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
  }
  if (n) {
    std::memcpy(buf_.get() + n_, c, n);
    n_ += n;
  }
}

}  // namespace trevask::io
