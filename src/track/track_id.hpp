#pragma once
// Stable identifiers made from the names a simulator reports: slugs for session keys and file
// names, and the track id under which coaching packs are stored and requested.
#include <string>
#include <string_view>

namespace kv::track {

// Trimmed, lower-cased, every character that is not an ASCII letter or digit turned into one
// "_" (runs are kept), "_" trimmed at both ends. May be empty.
std::string slugify(std::string_view text);

// The coaching-pack track id of a track name and a layout name (for AMS2: track_location and
// track_variation).
std::string canonical_track_id(std::string_view track_name, std::string_view layout_name);

// The last names asked about and their id: a loop that reads the same names on every tick works
// the id out once, when they change.
class TrackIdMemo {
 public:
  const std::string& id(std::string_view track_name, std::string_view layout_name);

 private:
  bool known_ = false;
  std::string track_name_, layout_name_, id_;
};

}  // namespace kv::track
