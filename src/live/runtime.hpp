#pragma once
// The live coach's registered state and the operations that start and stop it: the engine behind
// its mutex, the two flags shared with the loop thread, the loop thread itself and the
// "live:status" event that tells the pages whether the coach is active.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "live/coach_threads.hpp"
#include "live/engine.hpp"
#include "live/loop.hpp"
#include "live/modes.hpp"
#include "live/overlay.hpp"
#include "live/status.hpp"
#include "runtime/runtime.hpp"
#include "support/result.hpp"

namespace kv::shell {
class App;
}

namespace kv::live {

inline constexpr std::string_view kStillStoppingError = "live coach ainda a parar — tente de novo";

// The runtime's time constants (tests shorten them).
struct RuntimeTiming {
  std::chrono::milliseconds loop_period = kLoopPeriod;
  std::chrono::milliseconds status_repeat_delay{400};  // the second "live:status" after a start
  std::chrono::milliseconds stop_poll{20};             // a fresh start waits for a stopping loop
  int stop_polls = 50;                                 // ... at most this many times
  // One pause of that wait; empty: a timer of `stop_poll`. Tests decide when it ends.
  std::function<rt::Task<void>(std::chrono::milliseconds)> stop_pause;
};

struct LiveCoachRuntime {
  std::shared_ptr<EngineCell> engine = std::make_shared<EngineCell>();
  std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);

  // Where the loop hands each message it shows to speech; empty: nothing is spoken.
  Speaker speaker;
  // Where the loop reads the game; empty: the game's own shared-memory object.
  MemorySource memory_source;
  RuntimeTiming timing;

  // The loop thread and the status repeats; the runtime's end (and the end of the App they were
  // started with) stops and joins them. Last, so it goes first.
  std::shared_ptr<CoachThreads> threads = std::make_shared<CoachThreads>(stop_requested);
};

// The idle runtime made once at setup: a fresh engine, both flags false.
std::shared_ptr<LiveCoachRuntime> new_live_coach_runtime(Speaker speaker = {});

// Starts the coach, or updates the running one (hot update: name, locale and mode replaced, no
// new thread). A fresh start after a stop waits (on a timer, never holding a worker) up to one
// second for the previous loop thread; still running then, it fails with
// "live coach ainda a parar — tente de novo". `driver_name` is the driver's first name. The
// threads it starts end, at the latest, when the runtime or `app` ends.
rt::Task<Status> start_runtime(shell::App& app, LiveCoachRuntime& runtime, CoachMode mode, std::string driver_name,
                               Locale locale);

// Asks the loop to stop and resets the engine's run; never waits. `running` stays as it is until
// the loop thread has finished; the overlay is not hidden here.
void stop_runtime(LiveCoachRuntime& runtime);

// The loop thread's body: the loop, then the shutdown (engine reset after a failure, `running`
// cleared, overlay hidden, "live:status" inactive).
void run_runtime_thread(shell::App& app, std::shared_ptr<EngineCell> engine,
                        std::shared_ptr<std::atomic<bool>> stop_requested, std::shared_ptr<std::atomic<bool>> running,
                        LoopDeps deps, std::chrono::milliseconds period);

// Sends "live:status" active with `mode_text` again after `delay` (400 ms after a fresh start),
// on a thread of its own, whether or not the coach was stopped meanwhile; only the end of the
// runtime or of the App cancels it.
void reemit_status_later(shell::App& app, CoachThreads& threads, std::string mode_text,
                         std::chrono::milliseconds delay);

}  // namespace kv::live
