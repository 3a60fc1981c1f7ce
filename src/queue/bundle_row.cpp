/*
 * Turns a SessionBundle into a queue row. Each path is kept only when it is valid UTF-8, and
 * detected_at is written as RFC 3339 with an explicit +00:00.
 */
#include "queue/bundle_row.hpp"

#include "support/time.hpp"
#include "support/utf8.hpp"

namespace kv {

std::string queue_time_text(UtcTime t) {
  std::string text = format_rfc3339(t);
  // Only a trailing Z is replaced, and an empty text is left as it is.
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

BundleRow bundle_row(const SessionBundle& bundle) {
  BundleRow row{bundle.sim_id, bundle.session_name, "", std::nullopt, queue_time_text(bundle.detected_at)};
  const std::string& primary = bundle.primary_file.native();
  // An invalid path leaves primary_file as "" rather than failing the row.
  if (is_valid_utf8(primary)) row.primary_file = primary;
  if (bundle.secondary_file && is_valid_utf8(bundle.secondary_file->native()))
    row.secondary_file = bundle.secondary_file->native();
  return row;
}

}  // namespace kv
