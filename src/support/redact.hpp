#pragma once
// A text built from a service's answer may quote the request that answer was for: a proxy, a
// gateway or a debug server that echoes the request puts its bearer token or its JSON body into
// the error page. Such texts lose each secret the request carried before they are used anywhere.
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kv {

inline constexpr std::string_view REDACTED = "***";

// `text` with every occurrence of each non-empty secret replaced by REDACTED: the secret as it
// stands and as a JSON string carries it (escaped as sent, and escaped to ASCII with \uXXXX).
std::string redact_secrets(std::string_view text, std::initializer_list<std::string_view> secrets);
// The same for every text of the error's chain.
Error redact_secrets(Error error, std::initializer_list<std::string_view> secrets);

// A failed result's texts without the secrets; a value passes unchanged.
template <class T>
Result<T> without_secrets(Result<T> result, std::initializer_list<std::string_view> secrets) {
  if (result) return result;
  return fail(redact_secrets(std::move(result.error()), secrets));
}
inline Status without_secrets(Status status, std::initializer_list<std::string_view> secrets) {
  if (status) return status;
  return fail(redact_secrets(status.error(), secrets));
}

}  // namespace kv
