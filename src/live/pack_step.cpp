/*
 * Finds and installs the coaching pack for the track being driven. A cached file comes first;
 * otherwise one download per track id, which is also written to the cache before being parsed and
 * installed. PackStepState carries the attempted ids, the last-warned id and the cache memo across
 * ticks. Thanks to it, repeated ticks on a track without a pack neither download again nor repeat
 * the warning. After an install, the track id is recorded and a live status is emitted.
 */
#include "live/pack_step.hpp"

#include "api/client.hpp"
#include "live/pack_cache.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"

namespace kv::live {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::live::runtime";

// Once per track: the step runs on every tick while the track has no pack.
void warn_not_found(PackStepState& state, const std::string& track_id) {
  // The same track again stays silent. Switching to another track replaces the remembered id, so
  // returning later warns once more.
  if (state.warned_track_id == track_id) return;
  state.warned_track_id = track_id;
  log::write(log::Level::Warn, kTarget, "coaching pack não encontrado (cache nem API)", {{"track_slug", track_id}});
}

// The co_spawn future needs a default-constructible value.
rt::Task<std::optional<Result<std::string>>> download(api::ApiClient client, std::string track_id) {
  co_return co_await api::get_coaching_pack(std::move(client), std::move(track_id));
}

// Installs a downloaded text; answers whether the engine took it.
std::optional<bool> install_downloaded(shell::App& app, EngineCell& engine, const std::string& track_id,
                                       PackStepState& step) {
  auto state = app.state<AppState>();
  // With no app state or no signed-in token, no request is made and the track counts as not found.
  auto credentials = state ? read_pack_credentials(*state) : std::nullopt;
  if (!credentials) {
    warn_not_found(step, track_id);
    return std::nullopt;
  }
  api::ApiClient client = api::new_api_client(app, credentials->api_base_url, credentials->token);
  // The loop thread is not a runtime thread: it may wait for the request.
  Result<std::string> text = *rt::block_on(app.runtime(), download(std::move(client), track_id));
  if (!text) {
    log::write(log::Level::Warn, kTarget, "download coaching pack falhou",
               {{"track_id", track_id}, {"error", text.error().outer()}});
    warn_not_found(step, track_id);
    return std::nullopt;
  }
  // A failed cache write is only logged; the downloaded pack is still installed.
  if (auto cached = cache_coaching_pack(track_id, *text); !cached)
    log::write(log::Level::Warn, kTarget, "não foi possível gravar pack em cache",
               {{"track_id", track_id}, {"error", cached.error().outer()}});
  // Parsed again here, because cache_coaching_pack answers only the file's path.
  auto pack = parse_coaching_pack(*text);
  if (!pack) {
    log::write(log::Level::Warn, kTarget, "pack da API inválido",
               {{"track_id", track_id}, {"error", pack.error().outer()}});
    warn_not_found(step, track_id);
    return std::nullopt;
  }
  // The log line names the full track id here, not a shortened candidate.
  return install_coaching_pack(engine, track_id, std::move(*pack));
}
}  // namespace

std::optional<PackCredentials> read_pack_credentials(const AppState& state) {
  auto token = state.read_session_token();
  if (!token) return std::nullopt;
  return PackCredentials{state.read_settings().api_base_url, std::move(*token)};
}

void load_pack_for_track(shell::App& app, EngineCell& engine, const std::string& track_id, PackStepState& state,
                         const EventSink& sink) {
  if (track_id.empty()) return;
  std::optional<bool> installed;
  if (auto cached = read_cached_pack(track_id, &state.cache_probes)) {
    // The log line names the matched candidate, which may be the shortened id.
    installed = install_coaching_pack(engine, cached->candidate, std::move(cached->pack));
  } else if (state.attempted_track_ids.count(track_id)) {
    warn_not_found(state, track_id);
    return;
  } else {
    // Marked before downloading, so a failing download is not repeated during this run.
    state.attempted_track_ids.insert(track_id);
    installed = install_downloaded(app, engine, track_id, state);
  }
  // None (not found) or false (engine not lockable) leaves installed_track_id unchanged, so the
  // step runs again on the next tick.
  if (!installed || !*installed) return;
  // Records the full track id even when the pack came from the shortened candidate.
  state.installed_track_id = track_id;
  emit_live_status(sink, true, track_id, kDiagnosticStatusMode);
}

}  // namespace kv::live
