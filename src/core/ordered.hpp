// Additions and multiplications in a fixed operand order.
//
// Of two NaN operands, an x86 instruction passes on its first source's (made
// quiet). a + b and a * b commute for every other value, so the compiler may
// swap them, and then which of two NaNs comes out depends on how a loop was
// compiled: per vector level, per vector body and remainder, per inlined
// copy. acc_add and acc_mul write the instruction out with a as its first
// source, so the NaN of a passes on whenever both are NaN, in every build:
//
//   acc_add<L>(a, b) = a + b,  acc_mul<L>(a, b) = a * b,
//
// each element rounded on its own, exactly as the operator would. T is a
// double or a vector of doubles (v2d, v4d, v8d: element by element); L is the
// vector level of the build the call is compiled into (cpu::Level), which
// picks the encoding: legacy SSE at the baseline (no VEX instruction may run
// there), VEX at AVX2 (mixing legacy SSE into AVX code stalls), VEX or EVEX at
// AVX-512 (which may use all 32 vector registers). A vector wider than the
// level's registers is done in halves. Both are always inlined, and being
// plain (not volatile) statements they may still be scheduled, hoisted or
// dropped like the operators.
//
// Where an accumulator meets a term, the accumulator is a; where two terms of
// a product meet, the first factor is a; where two halves of a sum meet, the
// left (earlier) half is a. Subtractions and divisions are never swapped, and
// compare-and-select (x > m ? x : m) has fixed semantics: neither needs this.
#pragma once

#include <type_traits>

#include "core/cpu.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trevask {

namespace ordered_detail {

// The halves of a vector and the vector made of two halves.
TV_VECTOR_INLINE v2d lower(v4d v) noexcept { return __builtin_shufflevector(v, v, 0, 1); }
TV_VECTOR_INLINE v2d upper(v4d v) noexcept { return __builtin_shufflevector(v, v, 2, 3); }
TV_VECTOR_INLINE v4d lower(v8d v) noexcept { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
TV_VECTOR_INLINE v4d upper(v8d v) noexcept { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
TV_VECTOR_INLINE v4d join(v2d lo, v2d hi) noexcept { return __builtin_shufflevector(lo, hi, 0, 1, 2, 3); }
TV_VECTOR_INLINE v8d join(v4d lo, v4d hi) noexcept { return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7); }

// The widest vector of the level's registers, in bytes.
template <cpu::Level L>
inline constexpr std::size_t kRegisterBytes = L == cpu::Level::baseline ? 16 : L == cpu::Level::avx2 ? 32 : 64;

template <class T>
inline constexpr bool kOperand = std::is_same_v<T, double> || std::is_same_v<T, v2d> || std::is_same_v<T, v4d> ||
                                 std::is_same_v<T, v8d>;

}  // namespace ordered_detail

#if defined(__x86_64__)
// One body per operation: the scalar form (sd), the packed forms (pd) of the
// level's widths, wider vectors in halves.
#define TV_ORDERED_OP(name, insn)                                                                 \
  template <cpu::Level L, class T>                                                                \
  TV_VECTOR_INLINE T name(T a, T b) noexcept {                                                    \
    static_assert(ordered_detail::kOperand<T>);                                                   \
    if constexpr (sizeof(T) > ordered_detail::kRegisterBytes<L>) {                                \
      return ordered_detail::join(name<L>(ordered_detail::lower(a), ordered_detail::lower(b)),    \
                                  name<L>(ordered_detail::upper(a), ordered_detail::upper(b)));   \
    } else if constexpr (L == cpu::Level::baseline) {                                             \
      if constexpr (std::is_same_v<T, double>)                                                    \
        asm(insn "sd %1, %0" : "+x"(a) : "xm"(b));                                                \
      else /* legacy SSE memory operands must be aligned: registers only */                       \
        asm(insn "pd %1, %0" : "+x"(a) : "x"(b));                                                 \
      return a;                                                                                   \
    } else { /* VEX or EVEX: "v" is xmm0-15 unless the build has AVX-512 */                       \
      T r;                                                                                        \
      if constexpr (std::is_same_v<T, double>)                                                    \
        asm("v" insn "sd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));                                \
      else                                                                                        \
        asm("v" insn "pd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));                                \
      return r;                                                                                   \
    }                                                                                             \
  }
TV_ORDERED_OP(acc_add, "add")
TV_ORDERED_OP(acc_mul, "mul")
#undef TV_ORDERED_OP
#else
template <cpu::Level L, class T>
TV_VECTOR_INLINE T acc_add(T a, T b) noexcept {
  return a + b;
}
template <cpu::Level L, class T>
TV_VECTOR_INLINE T acc_mul(T a, T b) noexcept {
  return a * b;
}
#endif

}  // namespace trevask

#pragma GCC diagnostic pop
