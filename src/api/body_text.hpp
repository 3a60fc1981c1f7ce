#pragma once
// An answer's body as text, decoded by the character set its content type names.
#include <optional>
#include <string>
#include <string_view>

namespace kv::api {

// The "charset" parameter of a Content-Type value ("text/json; charset=\"ISO-8859-1\""), when given.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The body decoded from the named character set (UTF-8 when none is named or the name is not
// known), each malformed sequence replaced by U+FFFD; the result is valid UTF-8.
std::string decode_body_text(const std::string& body, const std::optional<std::string>& content_type);

}  // namespace kv::api
