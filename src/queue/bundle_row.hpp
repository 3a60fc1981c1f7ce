#pragma once
// How a session bundle is written into a queue row.
#include <optional>
#include <string>

#include "sync_types/session_bundle.hpp"

namespace kv {

struct BundleRow {
  std::string sim_id;
  std::string session_name;
  std::string primary_file;                   // "" when the path is not valid Unicode
  std::optional<std::string> secondary_file;  // none when absent or not valid Unicode
  std::string detected_at;                    // RFC 3339 in UTC with the offset +00:00
};

BundleRow bundle_row(const SessionBundle& bundle);
// RFC 3339 in UTC written with "+00:00" instead of "Z", as the queue stores times.
std::string queue_time_text(UtcTime t);

}  // namespace kv
