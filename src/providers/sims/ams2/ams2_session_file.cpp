/*
 * Turns a finished Ams2Session into a pretty-printed JSON file and hands it to the upload side.
 * save_ams2_session first calls write_ams2_session_file, which creates the captures folder,
 * streams the document through PrettyJsonWriter into an AtomicFileWriter, and commits it under the
 * first name not already taken. hand_over_ams2_session then records the pending queue row, sends a
 * SessionBundle on the channel, blocking while the channel is full, and emits the captured event.
 * The key order of the document is fixed by the write_* helpers: the header keys, then the
 * manifest, the samples and the lap markers.
 */
#include "providers/sims/ams2/ams2_session_file.hpp"

#include <asio/experimental/channel_error.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "providers/sims/ams2/ams2_capture.hpp"
#include "providers/sims/ams2/pretty_json_writer.hpp"
#include "queue/upload_queue.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "track/track_id.hpp"

namespace kv::ams2 {
namespace fs = std::filesystem;
namespace {

// A name already taken is tried again with a numbered suffix; this many tries at most.
constexpr unsigned kMaxNameAttempts = 1000;

// An optional with no value leaves its key out of the object entirely; it is not written as null.
void write_optional_f32(PrettyJsonWriter& w, std::string_view name, const std::optional<float>& v) {
  if (v) w.key(name).f32(*v);
}

void write_triple(PrettyJsonWriter& w, std::string_view name, const std::array<float, 3>& v) {
  w.key(name).begin_array();
  for (float x : v) w.f32(x);
  w.end_array();
}

// sample_count and lap_count come from the vector sizes at write time, so they match the arrays
// written after the manifest; session_started_at is written only when it is set.
void write_manifest(PrettyJsonWriter& w, const Ams2Session& s) {
  w.key("manifest").begin_object();
  w.key("client_version").string(kClientVersion);
  w.key("offset_profile").string(kOffsetProfile);
  w.key("game_build_number").u64(s.game_build_number);
  w.key("car_name").string(s.car_name);
  w.key("track_location").string(s.track_location);
  w.key("track_variation").string(s.track_variation);
  w.key("track_length_m").f32(s.track_length_m);
  w.key("sample_count").u64(s.samples.size());
  w.key("lap_count").u64(s.lap_markers.size());
  if (s.session_started_at) w.key("session_started_at").string(*s.session_started_at);
  w.end_object();
}

// Keys follow the Ams2Sample field order; an absent rpm or tyre temperature drops its key, so a
// reader must treat those five keys as optional.
void write_sample(PrettyJsonWriter& w, const Ams2Sample& s) {
  w.begin_object();
  w.key("t_mono_ms").u64(s.t_mono_ms);
  w.key("sequence").u64(s.sequence);
  w.key("game_state").u64(s.game_state);
  w.key("session_state").u64(s.session_state);
  w.key("race_state").u64(s.race_state);
  w.key("current_lap").u64(s.current_lap);
  w.key("lap_distance_m").f32(s.lap_distance_m);
  w.key("lap_invalidated").boolean(s.lap_invalidated);
  w.key("last_lap_time_s").f32(s.last_lap_time_s);
  w.key("current_time_s").f32(s.current_time_s);
  w.key("speed_mps").f32(s.speed_mps);
  w.key("brake").f32(s.brake);
  w.key("throttle").f32(s.throttle);
  w.key("steering").f32(s.steering);
  w.key("gear").i64(s.gear);
  write_optional_f32(w, "rpm", s.rpm);
  write_optional_f32(w, "tyre_temp_lf_c", s.tyre_temp_lf_c);
  write_optional_f32(w, "tyre_temp_rf_c", s.tyre_temp_rf_c);
  write_optional_f32(w, "tyre_temp_lr_c", s.tyre_temp_lr_c);
  write_optional_f32(w, "tyre_temp_rr_c", s.tyre_temp_rr_c);
  w.key("g_lat_mps2").f32(s.g_lat_mps2);
  w.key("g_long_mps2").f32(s.g_long_mps2);
  write_triple(w, "local_accel_mps2", s.local_accel_mps2);
  write_triple(w, "world_accel_mps2", s.world_accel_mps2);
  w.key("pos_x").f32(s.pos_x);
  w.key("pos_y").f32(s.pos_y);
  w.key("pos_z").f32(s.pos_z);
  w.end_object();
}

void write_marker(PrettyJsonWriter& w, const Ams2LapMarker& m) {
  w.begin_object();
  w.key("lap_number").u64(m.lap_number);
  w.key("start_idx").u64(m.start_idx);
  w.key("end_idx").u64(m.end_idx);
  w.key("source_lap_number").u64(m.source_lap_number);
  w.key("invalidated").boolean(m.invalidated);
  w.end_object();
}

// Writes the document to a temporary file, then gives it the first free name.
Result<fs::path> write_session_file(const fs::path& dir, const Ams2Session& session, UtcTime now) {
  // The content is written once, under the attempt-1 name; only the commit below tries other
  // names, so a name clash never rewrites the data.
  fs::path first = dir / ams2_session_file_name(session, now, 1);
  auto writer = AtomicFileWriter::create(first);
  if (!writer) return fail(writer.error().context(fmt::format("gravar {}", first.string())));
  Status written = ok();
  // The sink keeps the writer's last status. When a piece is refused it returns false,
  // PrettyJsonWriter stops calling it, and `written` still holds that error for the failure return
  // below.
  bool complete = write_ams2_session_document(session, now, [&](std::string_view piece) {
    written = writer->write(piece);
    return written.has_value();
  });
  if (!complete) return fail(written.error().context(fmt::format("gravar {}", first.string())));
  for (unsigned attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    fs::path path = dir / ams2_session_file_name(session, now, attempt);
    // commit_new gives an error for a real failure, false when the path is taken and true once the
    // file is placed. Example: with the plain name and "_2" both taken, attempt 3 places the file
    // as "..._3.ams2session.json".
    auto placed = writer->commit_new(path);
    if (!placed) return fail(placed.error().context(fmt::format("gravar {}", path.string())));
    if (*placed) return path;
  }
  // Reached only after kMaxNameAttempts refused names.
  return fail(Error("every file name is taken").context(fmt::format("gravar {}", first.string())));
}

std::string session_name_of(const fs::path& path) {
  // stem() removes only the last extension, so "ams2_a_b_T.ams2session.json" gives
  // "ams2_a_b_T.ams2session"; a stem that is not valid UTF-8 falls back to the fixed name.
  std::string stem = path.stem().string();
  return is_valid_utf8(stem) ? stem : "ams2_session";
}

// The blocking send: waits while the channel is full; fails only when it is closed.
asio::error_code send_bundle(shell::App& app, const BundleSender& sender, SessionBundle bundle) {
  // An empty sender is reported like a closed channel, so the caller only logs it.
  if (!sender) return asio::experimental::error::channel_closed;
  // block_on runs the coroutine on the app runtime and waits for its result; the sender and bundle
  // are parameters, so they live in the coroutine frame, and as_tuple returns a send error instead
  // of throwing it.
  return rt::block_on(app.runtime(), [](BundleSender ch, SessionBundle b) -> rt::Task<asio::error_code> {
    auto [ec] = co_await ch->async_send(asio::error_code{}, std::move(b),
                                        asio::experimental::as_tuple(asio::use_awaitable));
    co_return ec;
  }(sender, std::move(bundle)));
}

// In builds without KV_TEST_HOOKS the body is empty and `path` is unused; in test builds a set,
// non-empty variable makes this thread sleep forever.
void hold_before_queue_row([[maybe_unused]] const fs::path& path) {
#ifdef KV_TEST_HOOKS
  const char* hold = std::getenv(kHoldBeforeRowVariable);
  if (!hold || !*hold) return;
  log::warn(kTarget, "AMS2: test hold before the queue row of {}", path.string());
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
#endif
}

}  // namespace

std::string ams2_session_file_name(const Ams2Session& session, UtcTime written_at, unsigned attempt) {
  // Example: attempt 2 gives "ams2_<slug of location>_<slug of variation>_<compact UTC of
  // written_at>_2.ams2session.json"; attempt 1 adds no number.
  std::string name = fmt::format("ams2_{}_{}_{}", track::slugify(session.track_location),
                                 track::slugify(session.track_variation), format_compact_utc(written_at));
  if (attempt > 1) name += fmt::format("_{}", attempt);
  return name + std::string(kSessionFileSuffix);
}

bool write_ams2_session_document(const Ams2Session& s, UtcTime captured_at,
                                 const std::function<bool(std::string_view)>& sink) {
  PrettyJsonWriter w(sink);
  w.begin_object();
  w.key("schema").string(kSessionSchema);
  w.key("shared_memory_version").u64(layout::kVersion);
  w.key("client_version").string(kClientVersion);
  w.key("offset_profile").string(kOffsetProfile);
  w.key("captured_at").string(format_rfc3339_offset(captured_at));
  w.key("session_key").string(s.session_key);
  write_manifest(w, s);
  w.key("samples").begin_array();
  for (const auto& sample : s.samples) write_sample(w, sample);
  w.end_array();
  w.key("lap_markers").begin_array();
  for (const auto& marker : s.lap_markers) write_marker(w, marker);
  w.end_array();
  w.end_object();
  // The result is false once any piece was refused by the sink, and everything after that piece
  // was dropped.
  return w.flush();
}

Result<fs::path> write_ams2_session_file(const Ams2SaveTargets& t, const Ams2Session& session) {
  fs::path dir = t.data_dir / kCapturesFolder;
  std::error_code ec;
  // With an error_code this overload does not throw, and a folder that already exists is not an
  // error.
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).with_os_error(ec.value()).context("criar pasta ams2_captures"));
  return write_session_file(dir, session, t.utc_now());
}

void hand_over_ams2_session(const Ams2SaveTargets& t, const fs::path& path) {
  std::string session_name = session_name_of(path);
  log::info(kTarget, "AMS2: captura guardada em {}", path.string());

  hold_before_queue_row(path);
  // The bundle's time is taken at hand-over, not at capture.
  SessionBundle bundle{"ams2", session_name, path, std::nullopt, t.utc_now()};
  // Recorded before the send, so the session is uploaded even when the process ends first.
  if (t.record_pending_row) t.record_pending_row(bundle);
  // A non-zero error means the channel is closed or the sender is empty; the file and the queue
  // row recorded above stay in place.
  if (auto err = send_bundle(t.app, t.bundle_sender, bundle))
    log::warn(kTarget, "AMS2: fila de upload cheia — {}", err.message());

  try {
    // repair_utf8 keeps the event payload valid UTF-8 even when the path is not.
    t.app.emit(kSessionCapturedEvent, {{"path", repair_utf8(path.string())}, {"session_name", session_name}});
  } catch (...) {
    // The event is only a courtesy to the pages; the session is on its way already.
  }
}

Status save_ams2_session(const Ams2SaveTargets& t, Ams2Session session) {
  auto path = write_ams2_session_file(t, session);
  if (!path) return fail(path.error());
  // Assigning an empty session to the by-value parameter releases the sample vectors before
  // send_bundle can block.
  session = Ams2Session{};  // the samples are on disk now; free them before the hand-over waits
  hand_over_ams2_session(t, *path);
  return ok();
}

RecordPendingRow queue_pending_row_recorder(shell::App& app) {
  // The lambda holds `app` by reference, so the App must outlive the returned function; with no
  // UploadQueue registered the call does nothing.
  return [&app](const SessionBundle& bundle) {
    auto queue = app.state<UploadQueue>();
    if (queue) rt::block_on(app.runtime(), queue->insert_offline_row(bundle));
  };
}

}  // namespace kv::ams2
