// A vector of trivially copyable values that keeps up to N of them inline.
// Shapes and strides are short; keeping them out of the heap makes small
// arrays cheap to create, copy and destroy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <type_traits>

namespace trevask {

template <class T, std::size_t N = 6>
class SmallVec {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVec() noexcept : p_(inl_) {}
  explicit SmallVec(std::size_t n, T v = T()) : SmallVec() { resize(n, v); }
  SmallVec(std::initializer_list<T> il) : SmallVec() { assign(il.begin(), il.size()); }
  SmallVec(const T* d, std::size_t n) : SmallVec() { assign(d, n); }
  SmallVec(std::span<const T> s) : SmallVec() { assign(s.data(), s.size()); }
  SmallVec(const SmallVec& o) : SmallVec() { copy_from(o); }
  SmallVec(SmallVec&& o) noexcept : SmallVec() { steal(o); }
  SmallVec& operator=(const SmallVec& o) {
    if (this != &o) copy_from(o);
    return *this;
  }
  SmallVec& operator=(SmallVec&& o) noexcept {
    if (this != &o) {
      release();
      p_ = inl_;
      cap_ = N;
      n_ = 0;
      steal(o);
    }
    return *this;
  }
  ~SmallVec() { release(); }

  std::size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  T* data() noexcept { return p_; }
  const T* data() const noexcept { return p_; }
  T* begin() noexcept { return p_; }
  T* end() noexcept { return p_ + n_; }
  const T* begin() const noexcept { return p_; }
  const T* end() const noexcept { return p_ + n_; }
  T& operator[](std::size_t i) noexcept { return p_[i]; }
  const T& operator[](std::size_t i) const noexcept { return p_[i]; }
  T& front() noexcept { return p_[0]; }
  const T& front() const noexcept { return p_[0]; }
  T& back() noexcept { return p_[n_ - 1]; }
  const T& back() const noexcept { return p_[n_ - 1]; }
  operator std::span<const T>() const noexcept { return {p_, n_}; }
  std::span<const T> span() const noexcept { return {p_, n_}; }

  void reserve(std::size_t n) {
    if (n > cap_) grow(n);
  }
  void push_back(T v) {
    if (n_ == cap_) grow(n_ + 1);
    p_[n_++] = v;
  }
  void pop_back() noexcept { --n_; }
  void clear() noexcept { n_ = 0; }
  // Sets the count to n; values past the old count are left for the caller to write.
  void resize_for_overwrite(std::size_t n) {
    reserve(n);
    n_ = n;
  }
  void resize(std::size_t n, T v = T()) {
    reserve(n);
    for (std::size_t i = n_; i < n; ++i) p_[i] = v;
    n_ = n;
  }
  void assign(const T* d, std::size_t n) {
    n_ = 0;
    reserve(n);
    if (n) std::memmove(p_, d, n * sizeof(T));
    n_ = n;
  }
  T* insert(T* pos, T v) {
    std::size_t i = static_cast<std::size_t>(pos - p_);
    if (n_ == cap_) grow(n_ + 1);
    std::memmove(p_ + i + 1, p_ + i, (n_ - i) * sizeof(T));
    p_[i] = v;
    ++n_;
    return p_ + i;
  }
  T* erase(T* pos) noexcept {
    std::size_t i = static_cast<std::size_t>(pos - p_);
    std::memmove(p_ + i, p_ + i + 1, (n_ - i - 1) * sizeof(T));
    --n_;
    return p_ + i;
  }

  // (A loop: for a few values, cheaper than the library comparison.)
  friend bool operator==(const SmallVec& a, const SmallVec& b) noexcept {
    if (a.n_ != b.n_) return false;
    for (std::size_t i = 0; i < a.n_; ++i)
      if (a.p_[i] != b.p_[i]) return false;
    return true;
  }

 private:
  [[gnu::noinline, gnu::cold]] void grow(std::size_t need) {
    std::size_t nc = std::max(need, cap_ * 2);
    T* np = static_cast<T*>(std::malloc(nc * sizeof(T)));
    if (!np) throw std::bad_alloc();
    if (n_) std::memcpy(np, p_, n_ * sizeof(T));
    release();
    p_ = np;
    cap_ = nc;
  }
  void release() noexcept {
    if (p_ != inl_) std::free(p_);
  }
  // Copies and moves of inline values copy value by value: a handful of
  // register moves, where a copy of the count's bytes is a library call.
  static void copy_inline(T* d, const T* s, std::size_t n) noexcept {
    for (std::size_t i = 0; i < N; ++i)
      if (i < n) d[i] = s[i];
  }
  void copy_from(const SmallVec& o) {
    if (o.n_ <= N && p_ == inl_) {
      copy_inline(inl_, o.p_, o.n_);
      n_ = o.n_;
    } else {
      assign(o.p_, o.n_);
    }
  }
  void steal(SmallVec& o) noexcept {
    if (o.p_ == o.inl_) {
      copy_inline(inl_, o.inl_, o.n_);
      n_ = o.n_;
    } else {
      p_ = o.p_;
      cap_ = o.cap_;
      n_ = o.n_;
      o.p_ = o.inl_;
      o.cap_ = N;
    }
    o.n_ = 0;
  }

  T* p_;
  std::size_t n_ = 0;
  std::size_t cap_ = N;
  T inl_[N];
};

}  // namespace trevask
