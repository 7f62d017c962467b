// Unit checks of the operand-ordered sum and product (core/ordered.hpp),
// built by CMakeLists.txt and run by CTest: at every vector level the machine
// has, for a double and for vectors of two, four and eight lanes (those wider
// than the level's registers done in halves), a + b and a * b pass on a's NaN
// when both are NaN, b's when only b is, each made quiet, and are the plain
// IEEE results otherwise.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.hpp"
#include "core/ordered.hpp"

#pragma GCC diagnostic ignored "-Wpsabi"

using namespace trevask;

namespace {

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

double from_bits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// NaNs of both signs, quiet and signaling, with several payloads, and
// numbers: every ordered pair of them is an operand pair.
const std::uint64_t kValues[] = {0x7FF8000000000001, 0xFFF8000000000002, 0x7FF80000DEAD0000, 0xFFF00000000BEEF0,
                                 0x7FF4000000000003, 0x7FF8000000000000, 0x3FF8000000000000, 0xC004000000000000,
                                 0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000};
constexpr std::size_t kCount = sizeof kValues / sizeof kValues[0];
constexpr std::size_t kPairs = kCount * kCount;  // 121: a multiple of no width, so pairs shift across lanes

constexpr std::uint64_t kQuiet = std::uint64_t(1) << 51;

bool is_nan(std::uint64_t u) { return (u & 0x7FF0000000000000) == 0x7FF0000000000000 && (u & 0x000FFFFFFFFFFFFF); }

std::uint64_t expected(std::uint64_t a, std::uint64_t b, bool mul) {
  if (is_nan(a)) return a | kQuiet;
  if (is_nan(b)) return b | kQuiet;
  const double x = from_bits(a), y = from_bits(b);
  return bits(mul ? x * y : x + y);  // no NaN operand: any order gives these bits
}

// Operands a[i], b[i] for i < n (n a multiple of eight), results into sum and
// prod: the scalar form for the first n / 4 pairs, then vectors of two, four
// and eight lanes for a quarter each.
template <cpu::Level L>
TV_VECTOR_INLINE void run(const double* a, const double* b, std::size_t n, double* sum, double* prod) {
  const std::size_t q = n / 4;
  for (std::size_t i = 0; i < q; ++i) {
    sum[i] = acc_add<L>(a[i], b[i]);
    prod[i] = acc_mul<L>(a[i], b[i]);
  }
  for (std::size_t i = q; i < 2 * q; i += 2) {
    vstore(sum + i, acc_add<L>(vload<v2d>(a + i), vload<v2d>(b + i)));
    vstore(prod + i, acc_mul<L>(vload<v2d>(a + i), vload<v2d>(b + i)));
  }
  for (std::size_t i = 2 * q; i < 3 * q; i += 4) {
    vstore(sum + i, acc_add<L>(vload<v4d>(a + i), vload<v4d>(b + i)));
    vstore(prod + i, acc_mul<L>(vload<v4d>(a + i), vload<v4d>(b + i)));
  }
  for (std::size_t i = 3 * q; i < n; i += 8) {
    vstore(sum + i, acc_add<L>(vload<v8d>(a + i), vload<v8d>(b + i)));
    vstore(prod + i, acc_mul<L>(vload<v8d>(a + i), vload<v8d>(b + i)));
  }
}

void run_base(const double* a, const double* b, std::size_t n, double* sum, double* prod) {
  run<cpu::Level::baseline>(a, b, n, sum, prod);
}
TV_TARGET_AVX2 void run_avx2(const double* a, const double* b, std::size_t n, double* sum, double* prod) {
  run<cpu::Level::avx2>(a, b, n, sum, prod);
}
TV_TARGET_AVX512 void run_avx512(const double* a, const double* b, std::size_t n, double* sum, double* prod) {
  run<cpu::Level::avx512>(a, b, n, sum, prod);
}

}  // namespace

TEST_CASE("acc_add and acc_mul pass on the first operand's NaN at every level") {
  using Fn = void (*)(const double*, const double*, std::size_t, double*, double*);
  const struct {
    cpu::Level level;
    Fn fn;
    const char* name;
  } levels[] = {{cpu::Level::baseline, run_base, "baseline"},
                {cpu::Level::avx2, run_avx2, "avx2"},
                {cpu::Level::avx512, run_avx512, "avx512"}};
  // every pair in every form, at every lane: four rounds, the pairs moved on
  // by a quarter of the run each time
  const std::size_t n = 4 * 128;
  for (const auto& lv : levels) {
    if (!cpu::at_least(lv.level)) continue;
    for (std::size_t round = 0; round < 4; ++round) {
      std::vector<double> a(n), b(n), sum(n), prod(n);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = (i + round * (n / 4)) % kPairs;
        a[i] = from_bits(kValues[p / kCount]);
        b[i] = from_bits(kValues[p % kCount]);
      }
      lv.fn(a.data(), b.data(), n, sum.data(), prod.data());
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < n; ++i) {
        wrong += bits(sum[i]) != expected(bits(a[i]), bits(b[i]), false);
        wrong += bits(prod[i]) != expected(bits(a[i]), bits(b[i]), true);
      }
      INFO("level " << std::string(lv.name) << ", round " << round);
      CHECK(wrong == 0);
    }
  }
}
