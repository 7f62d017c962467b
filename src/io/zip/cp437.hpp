// Member names of zip entries without the UTF-8 flag: code page 437, as the
// zip format defines them.
#pragma once

#include <string>
#include <string_view>

namespace trevask::io {

// The name's bytes decoded from code page 437 into UTF-8 (bytes below 0x80 as
// they are).
std::string cp437_to_utf8(std::string_view raw);

}  // namespace trevask::io
