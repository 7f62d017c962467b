// Text forms of arrays and numbers (bodies; the entry points, which turn the
// text into a str, are in py/format.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::format {

// ---------------------------------------------------------------------------
// A growable char buffer with uninitialised storage.

class TextBuf {
 public:
  TextBuf() = default;
  TextBuf(TextBuf&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) {
    o.p_ = nullptr;
    o.n_ = o.cap_ = 0;
  }
  TextBuf(const TextBuf&) = delete;
  TextBuf& operator=(const TextBuf&) = delete;
  ~TextBuf() { std::free(p_); }

  // Makes room for `extra` more characters and gives the write position.
  char* room(std::size_t extra) {
    if (extra > cap_ - n_) grow(extra);
    return p_ + n_;
  }
  void advance(std::size_t k) noexcept { n_ += k; }
  void put(char c) {
    room(1)[0] = c;
    ++n_;
  }
  void put(std::string_view s) {
    char* w = room(s.size());
    if (!s.empty()) std::memcpy(w, s.data(), s.size());
    n_ += s.size();
  }
  void put_n(char c, std::size_t k) {
    if (k == 0) return;
    char* w = room(k);
    std::memset(w, c, k);
    n_ += k;
  }
  // Exact-size reservation for writers that know the final length.
  void reserve_exact(std::size_t total) {
    if (total > cap_) {
      void* q = std::realloc(p_, total ? total : 1);
      if (!q) throw std::bad_alloc();
      p_ = static_cast<char*>(q);
      cap_ = total;
    }
  }
  const char* data() const noexcept { return p_; }
  std::size_t size() const noexcept { return n_; }

 private:
  void grow(std::size_t extra) {
    std::size_t need = n_ + extra;
    if (need < extra) throw std::bad_alloc();
    std::size_t cap = cap_ < 256 ? 256 : cap_;
    while (cap < need) {
      if (cap > SIZE_MAX / 2) {
        cap = need;
        break;
      }
      cap *= 2;
    }
    void* q = std::realloc(p_, cap);
    if (!q) throw std::bad_alloc();
    p_ = static_cast<char*>(q);
    cap_ = cap;
  }

  char* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
};

// ---------------------------------------------------------------------------
// Array texts: the elements in nested brackets, one line per row of the last
// axis, each element right-aligned to the widest (from two axes on).

// The element styles of the `_format_*` functions.
enum class ElementStyle {
  Int,     // the 64 bits read as a signed integer
  IntVal,  // whole numbers below 1e16 as integers, else 8 decimals trimmed (ndarray's own)
  Float,   // rounded to 10 decimals, trailing zeros trimmed; tiny and huge in exponent form
  Complex  // the element as the real part of a complex number
};

// repr(a): "trevask.ndarray(" + the layout + ") dtype=float64"; str(a): the
// layout alone (IntVal style; a 0-d array prints its shortest decimal). The
// texts written are reported to `interrupt`.
TextBuf array_repr(const NdArray& a, Interrupt& interrupt);
TextBuf array_str(const NdArray& a, Interrupt& interrupt);

// The `_format_<style>_str` (repr false) and `_format_<style>_repr` (repr
// true: "trevask.ndarray(" + the layout + ") dtype=int64", "float64" or
// "complex128") functions.
TextBuf format_elements(const NdArray& a, ElementStyle style, bool repr, Interrupt& interrupt);

// binary_repr(num, width): the bits of num, at least `width` digits (as
// many as needed when absent); a negative num in two's complement of that
// width. A width above 65535: "width must not exceed 65535".
TextBuf binary_repr(std::int64_t num, std::optional<std::uint64_t> width);

}  // namespace trevask::format
