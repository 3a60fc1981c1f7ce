/*
 * Turns each pass over the game's shared memory into recorded sessions. step handles a pass that
 * did not open or did not read; a parsed snapshot goes to on_snapshot. on_snapshot opens a session
 * on the first in-session game state, samples every in-session pass, closes the open lap when the
 * state leaves that range, and hands the session over through take_session once the state drops
 * below 2. take_sample cuts the samples into laps through lap_start_idx, lap_source_number and
 * lap_invalid, which close_lap_marker turns into numbered markers. finalize_ams2_session closes
 * the last lap and cleans gears and a speed channel that never changed.
 */
#include "providers/sims/ams2/ams2_capture.hpp"

#include <cmath>
#include <limits>

#include "support/log.hpp"
#include "track/track_id.hpp"
#include "support/wake_path.hpp"

namespace kv::ams2 {
namespace {

// rpm is copied only when positive, so a zero from the reader, which also stands for a rejected
// value, leaves the sample's default.
KV_WAKE_PATH Ams2Sample sample_from(const Ams2Snapshot& s, uint64_t t_mono_ms) {
  Ams2Sample out;
  out.t_mono_ms = t_mono_ms;
  out.sequence = s.sequence;
  out.game_state = s.game_state;
  out.session_state = s.session_state;
  out.race_state = s.race_state;
  out.current_lap = s.current_lap;
  out.lap_distance_m = s.lap_distance_m;
  out.lap_invalidated = s.lap_invalidated;
  out.last_lap_time_s = s.last_lap_time_s;
  out.current_time_s = s.current_time_s;
  out.speed_mps = s.speed_mps;
  out.brake = s.brake;
  out.throttle = s.throttle;
  out.steering = s.steering;
  out.gear = s.gear;
  if (s.rpm > 0.0f) out.rpm = s.rpm;
  out.tyre_temp_lf_c = s.tyre_temp_lf_c;
  out.tyre_temp_rf_c = s.tyre_temp_rf_c;
  out.tyre_temp_lr_c = s.tyre_temp_lr_c;
  out.tyre_temp_rr_c = s.tyre_temp_rr_c;
  out.g_lat_mps2 = s.g_lat_mps2;
  out.g_long_mps2 = s.g_long_mps2;
  out.local_accel_mps2 = s.local_accel_mps2;
  out.world_accel_mps2 = s.world_accel_mps2;
  out.pos_x = s.pos_x;
  out.pos_y = s.pos_y;
  out.pos_z = s.pos_z;
  return out;
}

// The first sample of a session fills the manifest and opens the first lap at index 0; every later
// sample is compared with the one before it.
KV_WAKE_PATH void take_sample(Ams2Session& s, const Ams2Snapshot& snap, uint64_t t_mono_ms) {
  bool new_lap = false;
  if (s.samples.empty()) {
    update_ams2_manifest(s, snap);
    s.lap_start_idx = 0;
    s.lap_source_number = snap.current_lap;
  } else {
    // Example of the distance rule: previous 3200 m and now 10 m gives 3200 > 150 and 3200 > 60,
    // so a new lap starts even if current_lap is unchanged.
    const Ams2Sample& prev = s.samples.back();
    // A distance that falls far back without a lap change is a new lap too (a NaN never is).
    new_lap = snap.current_lap != prev.current_lap || (prev.lap_distance_m > kNewLapMinPrevDistance &&
                                                       prev.lap_distance_m > snap.lap_distance_m + kNewLapDistanceDrop);
    // Closing at samples.size() ends the previous lap just before this sample, which becomes the
    // first of the new lap and takes its invalid flag from the snapshot.
    if (new_lap) {
      close_lap_marker(s, s.samples.size());
      s.lap_start_idx = s.samples.size();
      s.lap_source_number = snap.current_lap;
      s.lap_invalid = snap.lap_invalidated;
    }
  }
  // Within a lap the invalid flag only latches to true; only close_lap_marker or the start of the
  // next lap clears it.
  if (!new_lap && snap.lap_invalidated) s.lap_invalid = true;
  s.samples.push_back(sample_from(snap, t_mono_ms));
}

// Rebuilds a frozen speed channel from the distance steps between neighbouring samples.
void rebuild_frozen_speed(std::vector<Ams2Sample>& samples) {
  // Example: a 1 m step over 20 ms gives 50 m/s, inside [0.5, 88), so it replaces the stored
  // speed. A step that goes backwards or exceeds 50 m keeps the old value, and a time that did not
  // advance counts as kDefaultStepMs.
  for (size_t k = 1; k < samples.size(); ++k) {
    const Ams2Sample& prev = samples[k - 1];
    Ams2Sample& cur = samples[k];
    float d = cur.lap_distance_m - prev.lap_distance_m;
    if (d < 0.0f || d > kRebuildMaxStep) continue;
    uint64_t dt = cur.t_mono_ms > prev.t_mono_ms ? cur.t_mono_ms - prev.t_mono_ms : kDefaultStepMs;
    float v = d / (static_cast<float>(dt) / 1000.0f);
    if (std::isfinite(v) && v >= kRebuildMinSpeed && v < kSpeedCap) cur.speed_mps = v;
  }
  // The cap also covers samples whose frozen value was kept.
  for (auto& s : samples)
    if (s.speed_mps > kSpeedCap) s.speed_mps = kSpeedCap;
}

// True for every neighbouring pair closer than the tolerance. Zero or one sample also gives true,
// which is why finalize checks the size first.
bool speed_frozen(const std::vector<Ams2Sample>& samples) {
  for (size_t k = 1; k < samples.size(); ++k) {
    float diff = std::fabs(samples[k].speed_mps - samples[k - 1].speed_mps);
    if (!(diff < kFrozenSpeedTolerance)) return false;  // a NaN difference is not frozen
  }
  return true;
}

}  // namespace

// Example: "...T12:00:00Z" becomes "...T12:00:00+00:00"; text without a trailing Z is returned
// unchanged.
std::string format_rfc3339_offset(UtcTime t) {
  std::string text = format_rfc3339(t);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

std::string ams2_session_key(const Ams2Snapshot& snap, UtcTime now) {
  std::string location = track::slugify(snap.track_location);
  std::string variation = track::slugify(snap.track_variation);
  std::string time = format_compact_utc(now);
  if (variation.empty()) return "ams2_" + location + "_" + time;
  return "ams2_" + location + "_" + variation + "_" + time;
}

// Only non-zero, non-empty or positive values overwrite, so a later snapshot with blank fields
// keeps what an earlier one set.
void update_ams2_manifest(Ams2Session& session, const Ams2Snapshot& snap) {
  if (snap.build_version != 0) session.game_build_number = snap.build_version;
  if (!snap.car_name.empty()) session.car_name = snap.car_name;
  if (!snap.track_location.empty()) session.track_location = snap.track_location;
  if (!snap.track_variation.empty()) session.track_variation = snap.track_variation;
  if (snap.track_length_m > 0.0f) session.track_length_m = snap.track_length_m;
}

// An empty range and a marker equal to the last one are skipped, so closing the same lap on
// leaving the session and again on finalize adds it once. Markers are numbered from 1 by count.
void close_lap_marker(Ams2Session& s, uint64_t end) {
  if (end <= s.lap_start_idx || s.samples.empty()) return;
  if (!s.lap_markers.empty() && s.lap_markers.back().start_idx == s.lap_start_idx &&
      s.lap_markers.back().end_idx == end)
    return;
  s.lap_markers.push_back(Ams2LapMarker{static_cast<uint32_t>(s.lap_markers.size() + 1), s.lap_start_idx, end,
                                        s.lap_source_number, s.lap_invalid});
  s.lap_invalid = false;
}

// Gears outside -1..10 become 0, and the speed is rebuilt only when more than one sample shows a
// frozen channel.
std::optional<Ams2Session> finalize_ams2_session(Ams2Session session) {
  if (session.samples.empty()) return std::nullopt;
  close_lap_marker(session, session.samples.size());
  for (auto& s : session.samples)
    if (s.gear < -1 || s.gear > 10) s.gear = 0;
  if (session.samples.size() > 1 && speed_frozen(session.samples)) rebuild_frozen_speed(session.samples);
  return session;
}

// Failed opens saturate at the uint32 maximum, and the wait is logged on the 1st, 121st, 241st...
// failure. A session ends only when the last opened pass lies kGameGoneFinishAfter back.
KV_WAKE_PATH std::optional<Ams2Session> Ams2Capture::step(const Ams2Pass& pass, const Ams2Instant& now) {
  if (!pass.opened) {
    if (failed_opens_ != std::numeric_limits<uint32_t>::max()) ++failed_opens_;
    if (failed_opens_ % kWaitLogEvery == 1) log::debug(kTarget, "AMS2: aguardando jogo / shared memory $pcars2$");
    if (session_ && now.mono - last_opened_ >= kGameGoneFinishAfter) {
      log::info(kTarget, "AMS2: shared memory ausente há {} s — sessão {} finalizada", kGameGoneFinishAfter.count(),
                session_->session_key);
      return take_session();
    }
    return std::nullopt;
  }
  failed_opens_ = 0;
  last_opened_ = now.mono;
  // An opened but unreadable pass resets the open counters yet neither samples nor finishes, so a
  // held session keeps waiting.
  if (!pass.read) {
    const Ams2SmError& e = pass.read.error();
    if (e.kind == Ams2SmError::Kind::UnexpectedVersion)
      log::warn(kTarget, "AMS2: versão shared memory {} != esperada — actualizar layout", e.found_version);
    else log::warn(kTarget, "AMS2: parse sample: {}", display_ams2_sm_error(e));
    return std::nullopt;
  }
  return on_snapshot(pass.read.value(), now);
}

KV_WAKE_PATH std::optional<Ams2Session> Ams2Capture::on_snapshot(const Ams2Snapshot& snap, const Ams2Instant& now) {
  bool in = in_session(snap.game_state);
  if (!session_) {
    if (!in) return std::nullopt;
    // The key and started_ are fixed by the first in-session pass; every t_mono_ms counts from
    // started_ and is clamped to 0 when negative.
    session_.emplace();
    session_->session_key = ams2_session_key(snap, now.utc);
    log::info(kTarget, "AMS2: sessão detectada — {} (mBuildVersionNumber={})", session_->session_key,
              snap.build_version);
    started_ = now.mono;
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now.mono - *started_).count();
  uint64_t t_mono_ms = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;

  Ams2Session& s = *session_;
  if (in) {
    // On each resume after leaving the in-session range, the same session overwrites
    // session_started_at and starts a lap at the current sample count.
    if (!s.recording) {
      s.recording = true;
      s.session_started_at = format_rfc3339_offset(now.utc);
      update_ams2_manifest(s, snap);
      s.lap_source_number = snap.current_lap;
      s.lap_start_idx = s.samples.size();
      s.lap_invalid = snap.lap_invalidated;
    }
    take_sample(s, snap, t_mono_ms);
    return std::nullopt;  // no finish check on a pass that took a sample
  }
  if (s.recording) {
    close_lap_marker(s, s.samples.size());
    s.recording = false;
  }
  // States above 6 with samples keep the session held until a later pass goes below 2, the game is
  // gone long enough, or stop is called.
  if (!s.samples.empty() && snap.game_state < 2) return take_session();
  return std::nullopt;
}

// Resetting started_ with the session makes the next in-session pass build a fresh key and time
// base.
std::optional<Ams2Session> Ams2Capture::take_session() {
  if (!session_) return std::nullopt;
  Ams2Session s = std::move(*session_);
  session_.reset();
  started_.reset();
  return finalize_ams2_session(std::move(s));
}

std::optional<Ams2Session> Ams2Capture::stop() { return take_session(); }

}  // namespace kv::ams2
