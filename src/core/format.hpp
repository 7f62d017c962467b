// Number texts shared beyond the array printer (defined in format.cpp).
#pragma once

#include <string>

namespace trevask {

// The shortest decimal digits that read back as x, laid out positionally
// (never an exponent, no trailing ".0"): 3.0 -> "3", 1e20 -> "1" and twenty
// zeros, 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN", -inf -> "-inf".
std::string shortest_positional_text(double x);

}  // namespace trevask
