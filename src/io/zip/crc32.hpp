// CRC-32 of the zip format (zlib's crc32 semantics), carry-less multiply
// folding where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trevask::io {

std::uint32_t crc32_update(std::uint32_t crc, const void* p, std::size_t n) noexcept;

}  // namespace trevask::io
