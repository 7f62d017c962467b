#include "io/npy/image_reader.hpp"

#include <cstring>

#include "io/file.hpp"
#include "io/npy/header.hpp"
#include "io/text_util.hpp"

namespace trevask::io {

std::uint8_t* NpyImageReader::window(std::size_t* cap) {
  switch (state_) {
    case St::Head: {
      std::size_t need = static_cast<std::size_t>(want_ - head_.size());
      if (need > kPiece) need = kPiece;
      const std::size_t at = head_.size();
      head_.resize(at + need);
      *cap = last_cap_ = need;
      return reinterpret_cast<std::uint8_t*>(head_.data() + at);
    }
    case St::Elems: {
      std::uint64_t left = elem_bytes_ - elem_got_;
      *cap = last_cap_ = left > kPiece ? kPiece : static_cast<std::size_t>(left);
      return reinterpret_cast<std::uint8_t*>(data_.data()) + elem_got_;
    }
    case St::Discard:
      break;
  }
  if (!scratch_) scratch_.reset(new std::uint8_t[kPiece]);
  *cap = last_cap_ = kPiece;
  return scratch_.get();
}

void NpyImageReader::advance(std::size_t n) {
  switch (state_) {
    case St::Head:
      head_.resize(head_.size() - (last_cap_ - n));
      if (head_.size() == want_) header_step();
      break;
    case St::Elems:
      elem_got_ += n;
      if (elem_got_ == elem_bytes_) state_ = St::Discard;
      break;
    case St::Discard:
      break;
  }
}

bool NpyImageReader::finish(NdArray* out) {
  if (pending_) value_error(pending_msg_);
  if (!is_npy_) return false;
  if (state_ == St::Head) return false;  // the data ended inside the header (or its first 10 bytes)
  if (elem_got_ != elem_bytes_) value_error(kFillBuffer);
  data_.set_size(count_);
  *out = NdArray::from_shape_vec(std::move(shape_), std::move(data_));
  return true;
}

// Called each time head_ holds want_ bytes: the current part is complete.
void NpyImageReader::header_step() {
  const auto* h = reinterpret_cast<const std::uint8_t*>(head_.data());
  if (part_ == Part::Prefix) {
    if (std::memcmp(h, kNpyMagic, 6) != 0) return skip();
    width_ = npy_hl_width(h);
    part_ = Part::Length;
    if (width_ == 4) return expect(12);
  }
  if (part_ == Part::Length) {
    hl_ = npy_read_hl(h + 8, width_);
    part_ = Part::Text;
    expect(8 + width_ + hl_);
    if (state_ != St::Head || head_.size() < want_) return;
  }
  header_complete();
}

// The header needs `total` bytes from the image's start; an image declared
// shorter than that is not an NPY image.
void NpyImageReader::expect(std::uint64_t total) {
  want_ = total;
  if (want_ > limit_) skip();
}

void NpyImageReader::header_complete() {
  const std::size_t start = 8 + width_;
  shape_ = parse_npy_shape(utf8_lossy(std::string_view(head_).substr(start, hl_)));
  try {
    count_ = checked_count(shape_);
  } catch (const Error& e) {
    pending_ = true;
    pending_msg_ = e.msg;
    state_ = St::Discard;
    return;
  }
  head_.clear();
  head_.shrink_to_fit();
  // take the storage only when the declared size holds every element
  const std::uint64_t avail = limit_ - want_;
  if (count_ > avail / 8) {
    elem_bytes_ = 1;  // never reached: ends in "failed to fill whole buffer"
    elem_got_ = 0;
    state_ = St::Discard;
    return;
  }
  data_ = Buffer::uninit(count_);
  elem_bytes_ = std::uint64_t(count_) * 8;
  elem_got_ = 0;
  state_ = elem_bytes_ ? St::Elems : St::Discard;
}

void NpyImageReader::skip() {
  is_npy_ = false;
  state_ = St::Discard;
  head_.clear();
  head_.shrink_to_fit();
}

}  // namespace trevask::io
