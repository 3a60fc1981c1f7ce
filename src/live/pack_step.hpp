#pragma once
// The loop's pack step, run whenever the track being driven is not the one whose pack the loop
// installed: the cache first, then at most one download per track id and run of the loop.
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "live/engine.hpp"
#include "live/pack_cache.hpp"
#include "live/status.hpp"
#include "track/track_id.hpp"

namespace kv {
class AppState;
}
namespace kv::shell {
class App;
}

namespace kv::live {

// What one run of the loop remembers about tracks and their packs.
struct PackStepState {
  std::optional<std::string> installed_track_id;        // the id the loop last installed a pack for
  std::unordered_set<std::string> attempted_track_ids;  // ids whose download this run has started
  track::TrackIdMemo track_ids;                         // the id of the track names last read
  // The track whose missing pack was last warned of: the warning comes once per track, again
  // only after another track (or another run of the loop).
  std::optional<std::string> warned_track_id;
  PackProbeMemo cache_probes;  // cache files that gave no pack, passed over while unchanged
};

// The API base URL and the bearer token of the signed-in user; none when nobody is signed in.
struct PackCredentials {
  std::string api_base_url;
  std::string token;
};
std::optional<PackCredentials> read_pack_credentials(const AppState& state);

// Cache, else one download through the service (waited for on the app's runtime), then install;
// after an install, "live:status" with the track id and the mode "diagnostic" goes to `sink`.
// Nothing here fails the loop: problems are logged. An empty track id (the game in its menu, no
// track reported) does nothing: no cache look, no request, no warning.
void load_pack_for_track(shell::App& app, EngineCell& engine, const std::string& track_id, PackStepState& state,
                         const EventSink& sink);

}  // namespace kv::live
