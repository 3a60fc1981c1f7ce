#pragma once
// A text built from a service's answer may quote the request that answer was for: a proxy, a
// gateway or a debug server that echoes the request puts its bearer token or its JSON body into
// the error page, escaped the way that server escapes. Such texts lose each secret the request
// carried before they are used anywhere.
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view REDACTED = "***";
// A secret of fewer characters (a six-digit code, a short password) is masked only where it
// stands alone, so that the mask never marks its letters inside the service's own words.
inline constexpr size_t SHORT_SECRET_CHARS = 8;

// Finds secrets in a text character by character, each character in any of the forms echoes
// carry: itself; a JSON escape (\uXXXX in either hex case, surrogate pairs, \" \\ \/ \b \f \n \r
// \t); percent-encoding of its UTF-8 bytes in either case ('+' for a space); an HTML character
// reference (decimal, hex, &amp; &lt; &gt; &quot; &apos; &nbsp;). The characters of such a form
// may themselves be in any of these forms once or twice more (a JSON body echoed inside a JSON
// string, and that string inside a JSON answer's text).
class SecretMask {
 public:
  // Empty secrets are left out.
  explicit SecretMask(const std::vector<std::string>& secrets);

  // `text` with every copy of a secret replaced by REDACTED, the longest copy where copies of
  // several secrets begin at one place; the rest of the text is kept byte for byte.
  std::string apply(std::string_view text) const;

 private:
  struct Secret {
    std::u32string chars;
    // A short secret counts only where it stands alone: no letter or digit next to an edge of
    // its own that is one (next to either edge for a secret of punctuation only).
    bool alone_before, alone_after;
  };
  std::vector<Secret> secrets_;
};

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace kv
