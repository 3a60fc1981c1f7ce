#pragma once
// The "live:status" event: whether the coach runs, the track whose pack is loaded, and the mode.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::shell {
class App;
}

namespace kv::live {

inline constexpr std::string_view kLiveStatusEvent = "live:status";
inline constexpr std::string_view kLivePositionEvent = "live:position";
inline constexpr std::string_view kLiveHintEvent = "live:hint";
// The status mode sent once a coaching pack is installed, whatever the coach mode.
inline constexpr std::string_view kDiagnosticStatusMode = "diagnostic";

// Where the loop sends its events (every window, in the program).
using EventSink = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// {"active", "track_id" (string or null), "mode"}, in this order.
nlohmann::ordered_json live_status_payload(bool active, const std::optional<std::string>& track_id,
                                           std::string_view mode);
// Emits "live:status" to every window; a failure to emit is dropped.
void emit_live_status(shell::App& app, bool active, const std::optional<std::string>& track_id, std::string_view mode);
void emit_live_status(const EventSink& sink, bool active, const std::optional<std::string>& track_id,
                      std::string_view mode);

}  // namespace kv::live
