#pragma once
#include <string>
#include <string_view>

namespace kv::api {
// Full Unicode lower case of UTF-8 text, as the failure-text word tests need it ("NÃO" ->
// "não"); invalid sequences become U+FFFD first.
std::string unicode_lower(std::string_view text);
}  // namespace kv::api
