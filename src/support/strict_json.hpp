#pragma once
// A JSON reader stricter than the library's default: a key given twice in one object, a
// byte-order mark and nesting deeper than a limit are errors.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace kv {

struct StrictJsonError {
  enum class Kind { Syntax, DuplicateKey, TooDeep, ByteOrderMark } kind;
  std::string detail;  // the key for DuplicateKey, the parser's message otherwise
};

// Parses into `json` (sorted keys) or `ordered_json`; on error fills `err` when given.
template <class J = nlohmann::json>
Result<J> parse_json_strict(std::string_view text, size_t max_depth = 128, StrictJsonError* err = nullptr);

// Like parse_json_strict, except that a key given twice is not an error: the last value is kept
// and the key's JSON pointer ("/corners/0/id") is appended to `repeated`, for readers that
// reject repeats only of the keys they define.
template <class J = nlohmann::json>
Result<J> parse_json_noting_repeats(std::string_view text, std::vector<std::string>& repeated, size_t max_depth = 128,
                                    StrictJsonError* err = nullptr);

}  // namespace kv
