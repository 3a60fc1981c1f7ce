#pragma once
// The live loop: every 50 ms, read the game's shared memory, keep the track's coaching pack
// loaded, let the engine follow the lap and the car's place on the track, and send what it finds:
// "live:position" every tick that read a snapshot and, now and then, one "live:hint". Written as
// a step function (`live_tick`) plus a thin loop, with the clock, the memory source, the event
// sink, the overlay and the speech injectable, so tests run ticks without sleeping.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "live/coach/messages.hpp"
#include "live/engine.hpp"
#include "live/pack_step.hpp"
#include "live/status.hpp"
#include "providers/sims/ams2/ams2_reader.hpp"
#include "support/result.hpp"

namespace kv::shell {
class App;
}

namespace kv::live {

inline constexpr std::string_view kRuntimeTarget = "orvanta_client_lib::live::runtime";
inline constexpr std::chrono::milliseconds kLoopPeriod{50};

// One read pass of the shared memory.
using MemorySource = std::function<ams2::Ams2Pass()>;
// Milliseconds on a monotonic clock since an instant fixed when the loop starts.
using LoopClock = std::function<uint64_t()>;
// Hands a message that was just shown to speech. The speaker decides from the coach mode noted in
// the tick and the brake pressure whether and what it speaks, and never makes the loop wait.
using Speaker = std::function<void(const LiveCoachMessage& message, CoachMode output_mode, float brake_pct)>;

struct LoopDeps {
  shell::App& app;  // coaching-pack downloads run on its runtime
  MemorySource read_memory;
  LoopClock now_ms;
  EventSink emit;
  std::function<void()> reveal_overlay;  // makes the overlay visible before a hint
  Speaker speak;                         // may be empty: nothing is spoken
  // Whether an event would reach anyone; "live:position" is left out (not even built) when not.
  // Empty: every event is sent.
  std::function<bool(const std::string& event)> event_taken = {};
};

// The program's collaborators: the game's object (held open), a steady clock started now, the app's events
// and overlay window.
LoopDeps default_loop_deps(shell::App& app, Speaker speak);
// A clock counting milliseconds from the moment it is made.
LoopClock steady_loop_clock();

// The engine-lock error ("engine lock"): the engine cannot be used since an earlier holder failed.
Error engine_lock_error();

// One tick's work, without the pause before it. Answers the engine-lock error when the engine
// cannot be locked; everything else is handled (and logged) inside.
Status live_tick(LoopDeps& deps, PackStepState& state, EngineCell& engine);

// Until `stop` is seen (tested before the first tick and after each): pause `period`, then one
// tick. Answers success on the stop, or the tick's error.
Status run_live_loop(LoopDeps& deps, EngineCell& engine, const std::atomic<bool>& stop,
                     std::chrono::milliseconds period = kLoopPeriod);

}  // namespace kv::live
