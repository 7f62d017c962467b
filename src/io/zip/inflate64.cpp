// Deflate64 ("enhanced deflate"): deflate with a 64 KiB window, length code
// 285 meaning 3 + 16 extra bits and distance codes 30 and 31. zlib does not
// read it, so this is our own streaming decoder.
#include <cstring>
#include <vector>

#include "core/errors.hpp"
#include "io/zip/decoders.hpp"

namespace trevask::io {
namespace {

// Base lengths for symbols 257 to 285, indexed by symbol minus 257; the last entry is symbol 285,
// which takes 16 extra bits and so covers 3 to 65538. For example, symbol 266 is index 9: base 13
// plus 1 extra bit gives 13 or 14.
constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Codes 30 and 31 each take 14 extra bits, reaching 32769 + 16383 = 49152 and 49153 + 16383 =
// 65536, which is the full window.
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the hclen code-length lengths arrive; entries never sent stay zero.
constexpr std::uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

[[noreturn]] void corrupt() { value_error(kCorrupt); }

// A canonical Huffman code as a table indexed by the next maxbits input bits
// (least significant first). Entry: symbol << 4 | length; 0 = no code.
struct Huffman {
  std::vector<std::uint32_t> table;
  unsigned maxbits = 0;

  // Every lens[i] must be below 16, the size of count; the header only passes values up to 15.
  void build(const std::uint8_t* lens, unsigned n) {
    unsigned count[16] = {0};
    for (unsigned i = 0; i < n; ++i) count[lens[i]]++;
    // Unused symbols are dropped here so they count neither in the oversubscription check nor in
    // the starting codes.
    count[0] = 0;
    maxbits = 0;
    for (unsigned l = 1; l < 16; ++l)
      if (count[l]) maxbits = l;
    // over-subscribed sets are invalid; incomplete ones leave holes that fail on use
    int left = 1;
    // left is the number of unused codes of length l. For lengths {1,1,1} it becomes 2 - 3 = -1,
    // so the set is rejected.
    for (unsigned l = 1; l < 16; ++l) {
      left = (left << 1) - static_cast<int>(count[l]);
      if (left < 0) corrupt();
    }
    unsigned next[16];
    unsigned code = 0;
    for (unsigned l = 1; l < 16; ++l) {
      // First canonical code of each length. For lengths {2,1,3,3}, next[1..3] becomes 0, 2, 6, so
      // symbol 1 gets 0, symbol 0 gets 10, and symbols 2 and 3 get 110 and 111.
      code = (code + count[l - 1]) << 1;
      next[l] = code;
    }
    // With no codes at all, every lookup hits a zero entry, so decode rejects the first symbol.
    if (maxbits == 0) {
      maxbits = 1;
      table.assign(2, 0);
      return;
    }
    table.assign(std::size_t(1) << maxbits, 0);
    for (unsigned s = 0; s < n; ++s) {
      const unsigned l = lens[s];
      if (!l) continue;
      unsigned c = next[l]++;
      unsigned r = 0;
      // Codes are defined most significant bit first but the input is read least significant bit
      // first, so the bits are reversed before indexing.
      for (unsigned i = 0; i < l; ++i) r |= ((c >> i) & 1u) << (l - 1 - i);
      // The entry is repeated for every index whose low l bits equal r, because the upper maxbits
      // - l bits belong to the input that follows.
      for (std::size_t k = r; k < table.size(); k += std::size_t(1) << l) table[k] = (s << 4) | l;
    }
  }
};

class Inflate64 final : public Decoder {
 public:
  // The window is not zeroed; the check on dist against wpos_ keeps reads to bytes already
  // written.
  explicit Inflate64(Source& src) : src_(src), win_(new std::uint8_t[kWin]) {}

  // Returns fewer than cap bytes only after the final block ends, and 0 from then on; bad input
  // throws through corrupt.
  std::size_t read(std::uint8_t* out, std::size_t cap) override {
    std::size_t n = 0;
    while (n < cap) {
      // A match can outlast one call. Copying byte by byte lets an overlapping match repeat recent
      // output: dist 1 with len 5 writes the last byte five times.
      if (match_len_) {
        std::size_t k = match_len_;
        if (k > cap - n) k = cap - n;
        for (std::size_t i = 0; i < k; ++i) {
          const std::uint8_t b = win_[(wpos_ - match_dist_) & kMask];
          win_[wpos_ & kMask] = b;
          ++wpos_;
          out[n++] = b;
        }
        match_len_ -= static_cast<std::uint32_t>(k);
        continue;
      }
      switch (state_) {
        case State::Header:
          if (final_) {
            state_ = State::Done;
            break;
          }
          header();
          break;
        case State::Stored: {
          if (!stored_left_) {
            state_ = State::Header;
            break;
          }
          std::size_t k = stored_left_;
          if (k > cap - n) k = cap - n;
          for (std::size_t i = 0; i < k; ++i) {
            // Stored bytes go through bits(8) because refill may already have moved them into the
            // bit buffer.
            const auto b = static_cast<std::uint8_t>(bits(8));
            win_[wpos_++ & kMask] = b;
            out[n++] = b;
          }
          stored_left_ -= static_cast<std::uint32_t>(k);
          break;
        }
        case State::Codes: {
          // literals run in a tight loop until the output is full or a match/end appears
          while (n < cap) {
            const unsigned sym = decode(lit_);
            if (sym < 256) {
              win_[wpos_++ & kMask] = static_cast<std::uint8_t>(sym);
              out[n++] = static_cast<std::uint8_t>(sym);
              continue;
            }
            if (sym == 256) {
              state_ = State::Header;
              break;
            }
            const unsigned li = sym - 257;
            if (li >= 29) corrupt();
            const std::uint32_t len = kLenBase[li] + bits(kLenExtra[li]);
            const unsigned di = decode(dist_);
            if (di >= 32) corrupt();
            const std::uint32_t dist = kDistBase[di] + bits(kDistExtra[di]);
            // wpos_ counts every byte ever output, so this rejects references to before the start
            // of the stream or further back than the window.
            if (dist > wpos_ || dist > kWin) corrupt();
            match_len_ = len;
            match_dist_ = dist;
            break;
          }
          break;
        }
        case State::Done:
          return n;
      }
    }
    return n;
  }

 private:
  static constexpr std::size_t kWin = std::size_t(1) << 16;
  static constexpr std::size_t kMask = kWin - 1;
  enum class State { Header, Stored, Codes, Done };

  // Tops the bit buffer up to at least 57 bits, or as far as the input goes.
  void refill() {
    // Stopping above 56 bits guarantees the next byte fits: at most 56 + 8 = 64 bits.
    while (nbits_ <= 56) {
      if (src_.p == src_.e && !src_.fill()) return;
      bitbuf_ |= std::uint64_t(*src_.p++) << nbits_;
      nbits_ += 8;
    }
  }
  std::uint32_t bits(unsigned k) {
    if (k == 0) return 0;
    if (nbits_ < k) {
      refill();
      if (nbits_ < k) corrupt();
    }
    const auto v = static_cast<std::uint32_t>(bitbuf_ & ((std::uint64_t(1) << k) - 1));
    bitbuf_ >>= k;
    nbits_ -= k;
    return v;
  }
  // Past the end of input the missing high bits read as zero; len > nbits_ then rejects a code
  // that would need them.
  unsigned decode(const Huffman& h) {
    if (nbits_ < h.maxbits) refill();
    const std::uint32_t e = h.table[bitbuf_ & ((std::uint64_t(1) << h.maxbits) - 1)];
    const unsigned len = e & 15;
    if (len == 0 || len > nbits_) corrupt();
    bitbuf_ >>= len;
    nbits_ -= len;
    return e >> 4;
  }

  void header() {
    final_ = bits(1) != 0;
    const unsigned type = bits(2);
    if (type == 0) {
      // Refill loads whole bytes, so nbits_ mod 8 is the unread remainder of the current byte.
      const unsigned drop = nbits_ & 7;  // to a byte boundary
      bitbuf_ >>= drop;
      nbits_ -= drop;
      const std::uint32_t len = bits(16), nlen = bits(16);
      if ((len ^ 0xFFFF) != nlen) corrupt();
      stored_left_ = len;
      state_ = State::Stored;
    } else if (type == 1) {
      std::uint8_t l[320];
      for (unsigned i = 0; i < 144; ++i) l[i] = 8;
      for (unsigned i = 144; i < 256; ++i) l[i] = 9;
      for (unsigned i = 256; i < 280; ++i) l[i] = 7;
      for (unsigned i = 280; i < 288; ++i) l[i] = 8;
      lit_.build(l, 288);
      for (unsigned i = 0; i < 32; ++i) l[i] = 5;
      dist_.build(l, 32);
      state_ = State::Codes;
    } else if (type == 2) {
      // hlit is at most 288 and hdist at most 32, so together they fit the 320 entries of lens.
      const unsigned hlit = bits(5) + 257, hdist = bits(5) + 1, hclen = bits(4) + 4;
      std::uint8_t cl[19] = {0};
      for (unsigned i = 0; i < hclen; ++i) cl[kClOrder[i]] = static_cast<std::uint8_t>(bits(3));
      Huffman clh;
      clh.build(cl, 19);
      std::uint8_t lens[320] = {0};
      unsigned i = 0;
      while (i < hlit + hdist) {
        const unsigned sym = decode(clh);
        if (sym < 16) {
          lens[i++] = static_cast<std::uint8_t>(sym);
        } else {
          unsigned rep;
          std::uint8_t v = 0;
          if (sym == 16) {
            if (i == 0) corrupt();
            v = lens[i - 1];
            rep = 3 + bits(2);
          } else if (sym == 17) {
            rep = 3 + bits(3);
          } else {
            rep = 11 + bits(7);
          }
          // A run may cross from the literal lengths into the distance lengths, since both sit in
          // one array, but not past hdist.
          if (i + rep > hlit + hdist) corrupt();
          while (rep--) lens[i++] = v;
        }
      }
      // Symbol 256 needs a code, or the block could never end.
      if (lens[256] == 0) corrupt();  // no end-of-block code
      lit_.build(lens, hlit);
      dist_.build(lens + hlit, hdist);
      state_ = State::Codes;
    } else {
      corrupt();
    }
  }

  Source& src_;
  std::unique_ptr<std::uint8_t[]> win_;
  std::uint64_t wpos_ = 0;
  std::uint64_t bitbuf_ = 0;
  unsigned nbits_ = 0;
  State state_ = State::Header;
  bool final_ = false;
  std::uint32_t stored_left_ = 0;
  // match_len_ holds what is left of the current match, at most 65538; match_dist_ stays within 1
  // to 65536.
  std::uint32_t match_len_ = 0, match_dist_ = 0;
  Huffman lit_, dist_;
};

}  // namespace

std::unique_ptr<Decoder> make_inflate64(Source& src) { return std::make_unique<Inflate64>(src); }

}  // namespace trevask::io
