/*
 * Builds the "live:status" payload and sends it through an event sink. The App overload wraps
 * `app.emit` as that sink. With a null sink nothing is sent, and if the sink throws the status is
 * lost without the caller knowing.
 */
#include "live/status.hpp"

#include "shell/app.hpp"

namespace kv::live {

nlohmann::ordered_json live_status_payload(bool active, const std::optional<std::string>& track_id,
                                           std::string_view mode) {
  nlohmann::ordered_json j;
  j["active"] = active;
  // An absent track id becomes JSON null, not a missing key, so the payload always carries all
  // three keys.
  j["track_id"] = track_id ? nlohmann::ordered_json(*track_id) : nlohmann::ordered_json(nullptr);
  j["mode"] = mode;
  return j;
}

void emit_live_status(const EventSink& sink, bool active, const std::optional<std::string>& track_id,
                      std::string_view mode) {
  if (!sink) return;
  try {
    sink(std::string(kLiveStatusEvent), live_status_payload(active, track_id, mode));
  } catch (const std::exception&) {
    // A status that cannot be sent is dropped; the next one will say the same.
  }
}

void emit_live_status(shell::App& app, bool active, const std::optional<std::string>& track_id, std::string_view mode) {
  emit_live_status([&app](const std::string& e, const nlohmann::ordered_json& p) { app.emit(e, p); }, active, track_id,
                   mode);
}

}  // namespace kv::live
