#pragma once
#include <string>

namespace kv::http {
// "404 Not Found"; a code without a standard reason phrase: "499 <unknown status code>".
std::string status_text(long code);
}  // namespace kv::http
