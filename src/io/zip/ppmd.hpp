// Zip method 98: PPMd variant I, revision 1, as 7-Zip and others write it.
#pragma once

#include <cstdint>
#include <memory>

#include "io/zip/decoders.hpp"

namespace trevask::io {

// A member whose parameter word asks for the "freeze" restoration method.
inline constexpr const char* kPpmdFreeze = "unsupported Zip archive: PPMd restoration method 2 (freeze)";

// The decoder of a PPMd member over its compressed bytes (nothing read from
// `src` yet); it stops once `usize` bytes are out. Checks the parameter word
// (kCorrupt for an order below 2 or a restoration method above 2,
// kPpmdFreeze for method 2) and the declared size against what the
// compressed size can hold, before the model's memory is taken.
std::unique_ptr<Decoder> make_ppmd(Source& src, std::uint64_t usize);

}  // namespace trevask::io
