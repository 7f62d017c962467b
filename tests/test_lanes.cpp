// Unit checks of the lane split of work along an axis
// (core/lanes.hpp), built by CMakeLists.txt and run by CTest with a
// pool of four threads: parallel_lanes hands out every lane once, in pieces
// that start and end only at row ends, at multiples of the cuts' group into a
// row, or among a row's last (row mod group) lanes when the tail is loose.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <mutex>
#include <vector>

#include "core/lanes.hpp"

using namespace trevask;

namespace {

bool allowed(const LaneCuts& c, std::size_t x) {
  const std::size_t r = x % c.row;
  return r % c.group == 0 || (c.loose_tail && r >= c.row - c.row % c.group);
}

}  // namespace

TEST_CASE("parallel_lanes cuts") {
  const LaneCuts all[] = {{1, 1, false},    {3, 64, false},  {100, 64, false}, {130, 64, false}, {1003, 64, false},
                          {1003, 4, true},  {7, 4, true},    {3, 4, true},     {5000, 4, true},  {128, 128, false}};
  for (const LaneCuts& c : all) {
    const std::size_t count = c.row * (20000 / c.row + 1);
    std::vector<int> seen(count, 0);
    std::vector<char> ok(count, 0);
    std::size_t pieces = 0;
    std::mutex mu;
    // a lane's work above the pool's grain: a grain of one lane
    parallel_lanes(
        count, pool::kElementGrain,
        [&](std::size_t b, std::size_t e) {
          const bool fine = b < e && allowed(c, b) && (e == count || allowed(c, e));
          std::lock_guard<std::mutex> lock(mu);
          ++pieces;
          for (std::size_t i = b; i < e; ++i) {
            ++seen[i];
            ok[i] = fine;
          }
        },
        1, c);
    bool good = pieces > 1;
    for (std::size_t i = 0; i < count; ++i) good &= seen[i] == 1 && ok[i];
    CHECK(good);
  }
}
