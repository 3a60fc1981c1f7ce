#pragma once
// The part of the WHATWG URL rules this program needs: scheme, the authority of the special
// schemes (user info, host, port), the path with its dot segments, query and fragment. Hosts are
// ASCII only: a host name outside ASCII is refused rather than converted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kv {

struct Url {
  std::string scheme;              // lower case, without ":"
  bool special = false;            // http, https, ws, wss, ftp, file
  std::string username, password;  // as written (percent-encoding kept)
  // The serialized host: lower-case name, dotted IPv4, or "[...]" IPv6 in its compressed form.
  // Absent for URLs without an authority ("mailto:x") and for "file:///x".
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // absent when not given or equal to the scheme's default
  std::string path;              // "/" at least for special schemes; opaque text for the others
  std::optional<std::string> query, fragment;

  bool has_host() const { return host.has_value() && !host->empty(); }
  std::string serialize() const;
};

// Parses an absolute URL; leading and trailing C0 controls and spaces are ignored, tabs and
// newlines inside are removed, as the standard does.
Result<Url> parse_url(std::string_view text);

// 127.0.0.0/8, ::1 and "localhost", given as a serialized host ("[::1]") or a bare one ("::1").
bool is_loopback_host(std::string_view host);

}  // namespace kv
