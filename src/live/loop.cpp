/*
 * Runs each tick of the live coach. It reads the shared memory, builds a sample and reloads the
 * pack when the track id changes. It then does the coaching work under the engine lock and, after
 * the lock is released, sends the position event and at most one hint. engine_work only fills a
 * LockedOutcome, so events, the overlay and speech run outside the lock. Inside the lock the order
 * is greeting, lap step, position lookup and approach step, and each one fills the message slot
 * only while it is empty.
 */
#include "live/loop.hpp"

#include <thread>
#include <memory>

#include "live/coach/intro.hpp"
#include "live/loop_analysis.hpp"
#include "live/loop_sample.hpp"
#include "live/overlay.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "support/wake_path.hpp"

namespace kv::live {
namespace {

using Kind = ams2::Ams2SmError::Kind;

// A tick's outcome of the locked part.
struct LockedOutcome {
  CornerPosition position;
  MessageSlot message;
  CoachMode output_mode = CoachMode::Off;
};

// The position is looked up even while the engine is inactive, so position events keep flowing;
// only the coaching steps and the debug line need an active engine.
KV_WAKE_PATH void engine_work(LiveEngine& engine, const LiveSample& sample, LockedOutcome& out) {
  if (engine.active) {
    SessionMemory& memory = engine.session;
    // Clearing both sets when the lap value changes lets each corner be hinted once per lap and
    // each weak sector be announced once per lap.
    if (sample.lap != memory.hint_lap) {
      memory.hinted_corners.clear();
      memory.announced_sectors.clear();
      memory.hint_lap = sample.lap;
    }
    if (advance_intro(engine.intro, sample)) {
      out.message = intro_message(engine.driver_name, engine.intro.locale);
      log::info(kEngineTarget, "live coach intro do engenheiro de pista");
    }
    // A zero track length keeps the last positive one, which closes_cleanly needs to judge how
    // much of the lap was driven.
    if (sample.track_length_m > 0.0f) engine.lap.track_length_m = sample.track_length_m;
    lap_step(engine, sample, out.message);
  }
  const CoachingPack* pack = engine.active_pack ? &*engine.active_pack : nullptr;
  out.position = track_position(pack, sample);
  // The approach step runs only when neither the greeting nor a lap diagnostic took the slot in
  // this tick.
  if (engine.active && !out.message && pack && out.position.phase == CornerPhase::Approach)
    approach_step(engine, sample, out.position, out.message);
  if (engine.active) {
    const auto& p = out.position;
    // Every tick: the texts are viewed and the numbers kept as numbers until the line is written.
    log::write(log::Level::Debug, kEngineTarget, "live position",
               {{"corner", p.corner ? std::string_view(p.corner->second) : std::string_view("none")},
                {"sector", p.sector_id ? std::string_view(*p.sector_id) : std::string_view("none")},
                {"phase", corner_phase_name(p.phase)},
                {"dist", p.distance},
                {"lap", sample.lap}});
  }
  // The mode is copied under the lock, so the speaker uses the mode that was in force for this
  // tick.
  out.output_mode = engine.output_mode;
}

// An empty sink drops the event. A std::exception from the sink is swallowed so the tick
// continues, but other exception types still propagate.
void send(const EventSink& sink, std::string_view event, const nlohmann::ordered_json& payload) {
  if (!sink) return;
  try {
    sink(std::string(event), payload);
  } catch (const std::exception&) {
    // An event that cannot be sent is dropped; the tick goes on.
  }
}

}  // namespace

Error engine_lock_error() { return Error("engine lock"); }

LoopClock steady_loop_clock() {
  auto start = std::chrono::steady_clock::now();
  // The lambda captures the start instant, so each call gives the milliseconds elapsed since the
  // clock was made; a steady clock never goes back.
  return [start] {
    auto d = std::chrono::steady_clock::now() - start;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
}

// The reader is held through a shared_ptr, so copies of the source share one open reader. The
// lambdas capture the app by reference, so the app must outlive the deps.
LoopDeps default_loop_deps(shell::App& app, Speaker speak) {
  return LoopDeps{
      app,
      [reader = std::make_shared<ams2::Ams2MemoryReader>(ams2::Ams2MemoryReader::passes_between_checks(kLoopPeriod))] {
        return reader->pass();
      },
      steady_loop_clock(),
      [&app](const std::string& event, const nlohmann::ordered_json& payload) { app.emit(event, payload); },
      [&app] { reveal_overlay(app); },
      std::move(speak),
      [&app](const std::string& event) { return app.event_taken(event); },
  };
}

KV_WAKE_PATH Status live_tick(LoopDeps& deps, PackStepState& state, EngineCell& engine) {
  ams2::Ams2Pass pass = deps.read_memory();
  if (!pass.read) {
    const auto& err = pass.read.error();
    // A missing game is the normal idle case and is not logged. Other read errors are logged at
    // debug level, with a prefix telling whether the object was opened, and the tick still
    // succeeds.
    if (err.kind != Kind::NotAvailable)
      log::debug(kRuntimeTarget, "{}{}",
                 pass.opened ? "live coach sample: " : "live coach SM: ", ams2::display_ams2_sm_error(err));
    return ok();
  }
  LiveSample sample = build_live_sample(pass.read.value(), deps.now_ms(), state.track_ids);

  // The pack step takes the engine lock on its own.
  if (!state.installed_track_id || *state.installed_track_id != sample.track_id)
    load_pack_for_track(deps.app, engine, sample.track_id, state, deps.emit);

  LockedOutcome out;
  // A cell failed by an earlier holder ends the tick with the lock error. An exception from
  // engine_work marks the cell failed and leaves live_tick.
  if (!engine.with([&](LiveEngine& e) { engine_work(e, sample, out); })) return fail(engine_lock_error());

  // Built once, so no string is allocated per tick.
  static const std::string position_event(kLivePositionEvent);
  // When nobody takes the position event, its payload is not even built.
  if (!deps.event_taken || deps.event_taken(position_event))
    send(deps.emit, position_event, position_payload(out.position));
  if (out.message) {
    // The reveal is posted before the hint, so the window is there when the page gets it.
    if (deps.reveal_overlay) deps.reveal_overlay();
    send(deps.emit, kLiveHintEvent, message_to_json(*out.message));
    if (deps.speak) deps.speak(*out.message, out.output_mode, sample.brake_pct);
  }
  return ok();
}

// The pause comes before each tick, so the first read happens one period after the start, and a
// stop can take up to a period plus a tick to be seen. PackStepState lives across ticks, so the
// installed track is remembered. The first failing tick ends the loop.
KV_WAKE_PATH Status run_live_loop(LoopDeps& deps, EngineCell& engine, const std::atomic<bool>& stop,
                                  std::chrono::milliseconds period) {
  name_this_thread("live coach");
  PackStepState state;
  while (!stop.load()) {
    std::this_thread::sleep_for(period);
    if (Status s = live_tick(deps, state, engine); !s) return s;
  }
  return ok();
}

}  // namespace kv::live
