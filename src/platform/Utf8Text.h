#pragma once

#include <cstddef>

namespace plinova
{
// Whether the bytes are well-formed UTF-8: no stray continuation byte, no
// truncated sequence, no overlong form, no surrogate and nothing above
// U+10FFFF. NUL bytes count as characters here.
bool isValidUtf8 (const char* data, size_t size) noexcept;
} // namespace plinova
