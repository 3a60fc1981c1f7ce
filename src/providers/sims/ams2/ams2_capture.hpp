#pragma once
// The capture as a step function: fed one pass of the shared memory and the time of that pass,
// it detects sessions, cuts the samples into laps and hands back a finished session when the
// player leaves to the menu. It does no I/O besides its log lines, so tests drive it directly.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "providers/sims/ams2/ams2_reader.hpp"
#include "providers/sims/ams2/ams2_session.hpp"
#include "support/time.hpp"

namespace kv::ams2 {

inline constexpr std::string_view kTarget = "orvanta_client_lib::providers::sims::ams2";

inline constexpr uint32_t kWaitLogEvery = 120;
inline constexpr float kNewLapMinPrevDistance = 150.0f;
inline constexpr float kNewLapDistanceDrop = 50.0f;
inline constexpr float kFrozenSpeedTolerance = 0.01f;
inline constexpr float kRebuildMaxStep = 50.0f;
inline constexpr float kRebuildMinSpeed = 0.5f;
inline constexpr float kSpeedCap = 88.0f;
inline constexpr uint64_t kDefaultStepMs = 20;
// How long the game's object may stay away before the session is finished as a return to the menu
// would finish it: the game (or a crash) took it away for good. The object lives as long as the
// game runs, loading screens included; what takes it away for a moment is the bridge that mirrors
// it for a game run under a compatibility layer being restarted, a matter of seconds, and the
// loop notices a removed object only at its once-a-second look at the name. A minute is far
// beyond both and keeps a crashed session from waiting for the next drive.
inline constexpr std::chrono::seconds kGameGoneFinishAfter{60};

// The time of one pass, on both clocks.
struct Ams2Instant {
  std::chrono::steady_clock::time_point mono;
  UtcTime utc;
};

class Ams2Capture {
 public:
  // One pass. Answers the finished, finalized session when this pass ended one: the player left
  // to the menu, or the game's object has been gone for kGameGoneFinishAfter.
  std::optional<Ams2Session> step(const Ams2Pass& pass, const Ams2Instant& now);
  // Stop: takes out the session being recorded (or held), finalized.
  std::optional<Ams2Session> stop();

  const std::optional<Ams2Session>& session() const { return session_; }
  uint32_t failed_opens() const { return failed_opens_; }

 private:
  std::optional<Ams2Session> on_snapshot(const Ams2Snapshot& snap, const Ams2Instant& now);
  std::optional<Ams2Session> take_session();

  std::optional<Ams2Session> session_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::chrono::steady_clock::time_point last_opened_{};  // the last pass that found the object
  uint32_t failed_opens_ = 0;
};

// Game states 2 to 6: in a session (driving, paused, in a replay...).
inline bool in_session(uint32_t game_state) { return game_state >= 2 && game_state <= 6; }

// The session key: "ams2_<track>_<variation>_<time>", without the variation part when its slug
// is empty.
std::string ams2_session_key(const Ams2Snapshot& snap, UtcTime now);
// RFC 3339 in UTC with the offset written as +00:00.
std::string format_rfc3339_offset(UtcTime t);

void update_ams2_manifest(Ams2Session& session, const Ams2Snapshot& snap);
void close_lap_marker(Ams2Session& session, uint64_t end);
// Closes the open lap and cleans the samples; absent when the session has no samples.
std::optional<Ams2Session> finalize_ams2_session(Ams2Session session);

}  // namespace kv::ams2
