// Unit checks of core/strided (doctest, each test case run by CTest): the
// plan builder's axes, the walk from every start position, the parallel walk's
// piece boundaries, the tiled walks and the strided copy, each against element
// positions worked out one by one from the row-major index (offset_at, itself
// checked by hand).
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <vector>

#include "core/strided.hpp"

using namespace trevask;

namespace {

// A view over a buffer of `size` doubles holding their own positions.
struct View {
  Shape shape;
  Strides strides;
  std::ptrdiff_t first;  // position of element (0, ..., 0)
};

std::size_t count(const Shape& s) {
  std::size_t n = 1;
  for (std::size_t d : s) n *= d;
  return n;
}

// Two views of one shape (the second may repeat an axis or run backwards),
// in the layouts the walks specialise: merged runs, dropped length-1 axes,
// transposes, broadcasts, reversed axes.
struct Case {
  Shape shape;
  Strides a, b;
  std::ptrdiff_t fa, fb;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {{0}, {1}, {1}, 0, 0},
      {{}, {}, {}, 0, 0},
      {{1, 1}, {1, 1}, {5, 7}, 0, 0},
      {{7}, {1}, {-2}, 0, 12},
      {{3, 4}, {4, 1}, {1, 3}, 0, 0},                    // row-major with a transpose
      {{2, 1, 3, 5}, {15, 15, 5, 1}, {0, 0, 1, 0}, 0, 0},  // broadcast over the first and last axes
      {{4, 3, 2}, {6, 2, 1}, {-1, 8, 4}, 0, 3},          // merged in one view only
      {{40, 35}, {35, 1}, {1, 40}, 0, 0},                // large enough to tile
      {{70, 33}, {1, 70}, {-33, 1}, 0, 69 * 33},         // tiles with a reversed source
      {{3, 37, 41}, {1517, 41, 1}, {1, 111, 3}, 0, 0},
  };
  return c;
}

// The offset of view x at every row-major position.
std::vector<std::ptrdiff_t> offsets(const Shape& shape, const Strides& st) {
  std::vector<std::ptrdiff_t> r(count(shape));
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = strided::offset_at(shape, st, i);
  return r;
}

}  // namespace

TEST_CASE("offset_at") {
  const Shape sh{2, 3, 4};
  const Strides st{1, -10, 100};
  // position 17 = (1, 1, 1)
  CHECK(strided::offset_at(sh, st, 17) == 1 - 10 + 100);
  CHECK(strided::offset_at(sh, st, 23) == 1 - 20 + 300);
  CHECK(strided::offset_at(Shape{}, Strides{}, 0) == 0);
}

TEST_CASE("plan") {
  const double buf[1] = {0.0};
  {  // row-major 3-D: one axis; length-1 axes dropped first
    const Shape sh{2, 1, 3, 4};
    const Strides st{12, 99, 4, 1};
    auto p = strided::plan<1>(sh, {st.data()}, {buf});
    CHECK(p.n == 24);
    CHECK(p.ndim() == 1);
    CHECK(p.inner() == 24);
    CHECK(p.step(0) == 1);
  }
  {  // merged only where both views step as one
    const Shape sh{4, 3, 2};
    const Strides a{6, 2, 1}, b{-1, 8, 4};
    auto p = strided::plan<2>(sh, {a.data(), b.data()}, {buf, buf});
    CHECK(p.ndim() == 2);
    CHECK(p.len[0] == 4);
    CHECK(p.len[1] == 6);
    CHECK(p.s[0][1] == 1);
    CHECK(p.s[1][1] == 4);
  }
  {  // no axes, only length-1 axes, an empty axis
    auto p0 = strided::plan<1>(std::span<const std::size_t>(), {nullptr}, {buf});
    CHECK(p0.n == 1);
    CHECK(p0.ndim() == 1);
    CHECK(p0.inner() == 1);
    const Shape e{3, 0};
    const Strides es{1, 1};
    auto pe = strided::plan<1>(e, {es.data()}, {buf});
    CHECK(pe.n == 0);
    CHECK(pe.ndim() == 0);
  }
  {  // copy order: the destination's unit-stride axis innermost, the source's
     // next (kept apart from it, merged with the axis outside it)
    const Shape sh{5, 6, 7};
    const Strides d{1, 35, 5}, s{42, 7, 1};
    auto p = strided::plan<2>(sh, {d.data(), s.data()}, {buf, buf}, strided::Order::unit_stride_last);
    CHECK(p.swapped);
    CHECK(p.ndim() == 2);
    CHECK(p.len[0] == 42);
    CHECK(p.len[1] == 5);
    CHECK(p.s[0][0] == 5);
    CHECK(p.s[0][1] == 1);
    CHECK(p.s[1][0] == 1);
    CHECK(p.s[1][1] == 42);
  }
}

// Every start and end of the walk gives consecutive positions and the
// elements at them, in both views.
TEST_CASE("walk") {
  for (const Case& c : cases()) {
    const std::size_t n = count(c.shape);
    const auto oa = offsets(c.shape, c.a), ob = offsets(c.shape, c.b);
    std::vector<double> buf(1 << 15);
    const double* base = buf.data() + (1 << 14);
    auto p = strided::plan<2>(c.shape, {c.a.data(), c.b.data()}, {base + c.fa, base + c.fb});
    CHECK(p.n == n);
    for (std::size_t e0 = 0; e0 <= n; e0 += (n > 64 ? 7 : 1))
      for (std::size_t e1 : {e0, e0 + 1, (e0 + n) / 2 + 1, n}) {
        if (e1 < e0 || e1 > n) continue;
        std::size_t next = e0;
        bool ok = true;
        strided::walk(p, e0, e1, [&](std::size_t pos, const double* const* ptr, std::size_t cnt) {
          ok &= pos == next && cnt > 0;
          for (std::size_t j = 0; j < cnt && ok; ++j) {
            const auto jj = static_cast<std::ptrdiff_t>(j);
            ok &= ptr[0] + jj * p.step(0) == base + c.fa + oa[pos + j];
            ok &= ptr[1] + jj * p.step(1) == base + c.fb + ob[pos + j];
          }
          next = pos + cnt;
        });
        CHECK(ok);
        CHECK(next == e1);
      }
  }
}

// The tiled walks visit every position once, with its elements.
TEST_CASE("tiled walks") {
  for (const Case& c : cases()) {
    const std::size_t n = count(c.shape);
    std::vector<double> buf(1 << 15);
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<double>(i);
    const double* base = buf.data() + (1 << 14);
    auto p = strided::plan<2>(c.shape, {c.a.data(), c.b.data()}, {base + c.fa, base + c.fb});
    if (p.ndim() != 2) continue;
    const auto oa = offsets(c.shape, c.a), ob = offsets(c.shape, c.b);
    // small grains: the bands run on the pool, each position written by one thread
    std::vector<int> seen(n, 0);
    std::vector<char> right(n, 0);
    strided::walk_tiles(p, 64, [&](std::size_t pos, const double* const* ptr, std::size_t cnt) {
      for (std::size_t j = 0; j < cnt; ++j) {
        const auto jj = static_cast<std::ptrdiff_t>(j);
        ++seen[pos + j];
        right[pos + j] = ptr[0] + jj * p.step(0) == base + c.fa + oa[pos + j] &&
                         ptr[1] + jj * p.step(1) == base + c.fb + ob[pos + j];
      }
    });
    std::vector<double> got(n, -1.0);
    auto q = strided::plan<1>(c.shape, {c.b.data()}, {base + c.fb});
    strided::walk_tiles_gathered(q, 64, [&](std::size_t pos, const double* src, std::size_t cnt) {
      for (std::size_t j = 0; j < cnt; ++j) got[pos + j] = src[j];
    });
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) {
      ok &= seen[i] == 1 && right[i];
      ok &= got[i] == base[c.fb + ob[i]];
    }
    CHECK(ok);
  }
}

// walk_parallel split into many pieces: every position once, and a run starts
// and ends only at a row's ends or at multiples of 64 elements into the row.
TEST_CASE("walk_parallel") {
  for (std::size_t inner : {3, 64, 100, 1003, 5459}) {
    const std::size_t rows = 20000 / inner + 3, n = rows * inner;
    std::vector<double> buf(n, 0.0);
    const Shape shape{rows, inner};
    const Strides st{static_cast<std::ptrdiff_t>(inner), 1}, zero{0, 1};
    auto p = strided::plan<2>(shape, {st.data(), zero.data()}, {buf.data(), buf.data()});
    CHECK(p.ndim() == 2);
    CHECK(p.inner() == inner);
    std::vector<int> seen(n, 0);
    std::vector<char> cut_ok(n, 0);
    strided::walk_parallel(p, pool::Split{64, 64}, [&](std::size_t pos, const double* const* ptr, std::size_t cnt) {
      const std::size_t j0 = pos % inner, j1 = j0 + cnt;
      const bool ok = j0 % 64 == 0 && (j1 == inner || j1 % 64 == 0) && ptr[0] == buf.data() + pos;
      for (std::size_t j = 0; j < cnt; ++j) {
        ++seen[pos + j];
        cut_ok[pos + j] = ok;
      }
    });
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) ok &= seen[i] == 1 && cut_ok[i];
    CHECK(ok);
  }
}

// The strided copy, small and split across the pool, into a row-major and
// into a transposed destination.
TEST_CASE("copy") {
  std::vector<Case> all = cases();
  all.push_back({{600, 700}, {700, 1}, {1, 600}, 0, 0});  // above the pool's split size
  all.push_back({{2, 300, 500}, {1, 1000, 2}, {150000, 1, 300}, 0, 0});
  for (const Case& c : all) {
    const std::size_t n = count(c.shape);
    const auto oa = offsets(c.shape, c.a), ob = offsets(c.shape, c.b);
    std::ptrdiff_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
      lo = std::min({lo, oa[i] + c.fa, ob[i] + c.fb});
      hi = std::max({hi, oa[i] + c.fa, ob[i] + c.fb});
    }
    std::vector<double> src(static_cast<std::size_t>(hi - lo + 1)), dst(src.size(), -1.0);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<double>(i) + 0.5;
    strided::copy(dst.data() - lo + c.fa, c.a, src.data() - lo + c.fb, c.b, c.shape);
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) ok &= dst[c.fa + oa[i] - lo] == src[c.fb + ob[i] - lo];
    CHECK(ok);
  }
}

TEST_CASE("Cursor") {
  const Shape sh{2, 3};
  strided::Cursor<0> c(sh, 4);  // (1, 1)
  CHECK(c.index()[0] == 1);
  CHECK(c.index()[1] == 1);
  CHECK(c.next());
  CHECK(c.index()[1] == 2);
  CHECK(c.wrapped() == 0);
  CHECK(!c.next());
  CHECK(c.wrapped() == 2);
  const Strides st{10, -1};
  strided::Cursor<1> d(sh, {st.span()}, 5);
  CHECK(d.off[0] == 10 - 2);
}

TEST_CASE("row-major read and dense runs") {
  NdArray m = NdArray::uninit(Shape{3, 4});
  for (std::size_t i = 0; i < 12; ++i) m.buf[i] = static_cast<double>(i);
  Buffer keep;
  CHECK(strided::row_major_read(m, keep) == m.first());
  CHECK(keep.size() == 0);
  NdArray t = reverse_axes(m);  // transposed strides over a verbatim copy
  const double* r = strided::row_major_read(t, keep);
  bool ok = keep.size() == 12;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 3; ++j) ok &= r[i * 3 + j] == static_cast<double>(j * 4 + i);
  CHECK(ok);
  std::ptrdiff_t start;
  std::size_t len;
  CHECK(strided::dense_run(t.shape, t.strides, &start, &len));
  CHECK(start == 0);
  CHECK(len == 12);
  const Strides rev{-4, 1};
  CHECK(strided::dense_run(m.shape, rev, &start, &len));
  CHECK(start == -8);
  CHECK(len == 12);
  const Strides gap{8, 1};
  CHECK(!strided::dense_run(m.shape, gap, &start, &len));
}

