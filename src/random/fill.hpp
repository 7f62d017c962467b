// The chunked parallel fill behind every sized draw of a continuous
// distribution. With T chunk seeds and n elements, chunk c covers the flat
// positions [c * L, min((c + 1) * L, n)), L = ceil(n / T), and is filled in
// increasing order from the generator keyed from seeds[c]. The values depend
// only on n, T, the seeds and the draw, never on which thread fills a chunk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/assertions.hpp"
#include "core/interrupt.hpp"
#include "core/pool.hpp"
#include "random/chacha.hpp"

namespace trevask::random {

// out[0, n) for n >= 1 and T >= 1 seeds; draw(g) gives one element from the
// chunk's generator. The elements filled are reported to `interrupt` (those
// of a bulk fill, a few nanoseconds each, once the chunk is full).
template <class Draw>
void fill_chunks(double* out, std::size_t n, std::size_t threads, const std::uint64_t* seeds, const Draw& draw,
                 bool use_pool, Interrupt& interrupt) {
  TV_ASSERT(n >= 1 && threads >= 1);
  const std::size_t len = n / threads + (n % threads != 0);
  const std::size_t chunks = n / len + (n % len != 0);
  auto body = [&](std::size_t cb, std::size_t ce) {
    Meter meter(interrupt);
    for (std::size_t c = cb; c < ce; ++c) {
      ChaCha12 g = ChaCha12::from_u64(seeds[c]);
      double* p = out + c * len;
      const std::size_t m = std::min(len, n - c * len);
      if constexpr (requires { draw.fill(g, p, m); }) {
        draw.fill(g, p, m);  // the same values, in bulk
        meter.step(m);
      } else {
        in_blocks(m, meter, [&](std::size_t b, std::size_t e) {
          for (std::size_t k = b; k < e; ++k) p[k] = draw(g);
        });
      }
    }
  };
  if (use_pool && chunks > 1)
    pool::parallel_for(chunks, pool::whole_units(pool::kFillChunkGrain), body);
  else
    body(0, chunks);
}

}  // namespace trevask::random
