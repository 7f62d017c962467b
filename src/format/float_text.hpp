// Shortest round-trip float text laid out positionally: the fewest significant
// digits that read back as the same double, never an exponent, no ".0" for
// whole numbers ("1", "0.5", "100000000000000000000000", "0.0000001", "-0",
// "NaN", "inf", "-inf"). Shared by every place that prints a float this way.
#pragma once

#include <cstddef>
#include <string>

namespace trevask::format {

// Longest text: "-" + "0." + 323 zeros + "5" (5e-324), or a 309-digit whole number.
inline constexpr std::size_t kShortestPositionalMax = 330;

// Writes the text to out (room for kShortestPositionalMax chars) and returns its length.
std::size_t format_shortest_positional(double v, char* out) noexcept;

// Appends the text to s.
void append_shortest_positional(std::string& s, double v);

// The text as a string (for messages): 3.0 -> "3", 1e-7 -> "0.0000001".
std::string shortest_positional_text(double x);

}  // namespace trevask::format
