#pragma once

#include <array>
#include <cstdint>

#include "core/expected.hpp"

namespace qola::host {

// 16 bytes from the kernel's random source (getrandom), for the per-process invoke key.
core::Result<std::array<std::uint8_t, 16>> random_key_bytes();

}  // namespace qola::host
