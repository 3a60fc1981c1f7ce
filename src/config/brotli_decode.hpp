#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "support/result.hpp"

namespace kv::config {
// Decodes one whole brotli stream.
Result<std::string> brotli_decode(std::span<const std::uint8_t> stream);
}  // namespace kv::config
