#include "live/runtime.hpp"

#include "shell/app.hpp"
#include "support/log.hpp"

namespace kv::live {
namespace {

LoopDeps loop_deps_for(shell::App& app, const LiveCoachRuntime& runtime) {
  LoopDeps deps = default_loop_deps(app, runtime.speaker);
  if (runtime.memory_source) deps.read_memory = runtime.memory_source;
  return deps;
}

void configure(LiveEngine& e, CoachMode mode, const std::string& driver_name, Locale locale) {
  set_driver_name(e, driver_name);
  set_engine_locale(e, locale);
  start_engine(e, mode);
}

}  // namespace

std::shared_ptr<LiveCoachRuntime> new_live_coach_runtime(Speaker speaker) {
  auto runtime = std::make_shared<LiveCoachRuntime>();
  runtime->speaker = std::move(speaker);
  return runtime;
}

rt::Task<Status> start_runtime(shell::App& app, LiveCoachRuntime& runtime, CoachMode mode, std::string driver_name,
                               Locale locale) {
  const std::string mode_text(coach_mode_text(mode));
  auto& running = *runtime.running;
  auto& stop_requested = *runtime.stop_requested;

  if (running.load() && !stop_requested.load()) {
    // Hot update: the running loop picks the new mode up at its next tick. A failed engine is
    // left alone here; the loop ends on it.
    runtime.engine->with([&](LiveEngine& e) { configure(e, mode, driver_name, locale); });
    open_overlay(app);
    emit_live_status(app, true, std::nullopt, mode_text);
    co_return ok();
  }

  if (running.load()) {
    stop_runtime(runtime);
    const auto& timing = runtime.timing;
    for (int i = 0; i < timing.stop_polls && running.load(); ++i) {
      if (timing.stop_pause) co_await timing.stop_pause(timing.stop_poll);
      else co_await rt::sleep_for(timing.stop_poll);
    }
    if (running.load()) co_return fail(std::string(kStillStoppingError));
  }
  // An old loop thread that has cleared `running` still hides the overlay and reports itself
  // inactive: that comes before this start's own overlay and status.
  runtime.threads->join_loop();

  if (runtime.threads->ended()) co_return fail("live coach ended");  // the runtime or its App is going
  running.exchange(true);
  bool was_stop_requested = stop_requested.exchange(false);
  if (!runtime.engine->with([&](LiveEngine& e) { configure(e, mode, driver_name, locale); })) {
    // Nothing was started: put the flags back so that a later start is a fresh start again.
    stop_requested.exchange(was_stop_requested);
    running.exchange(false);
    co_return fail(engine_lock_error());
  }
  open_overlay(app);
  emit_live_status(app, true, std::nullopt, mode_text);

  auto& threads = *runtime.threads;
  threads.end_with(app);
  reemit_status_later(app, threads, mode_text, runtime.timing.status_repeat_delay);
  bool started = threads.start_loop([&app, engine = runtime.engine, stop = runtime.stop_requested,
                                     run = runtime.running, deps = loop_deps_for(app, runtime),
                                     period = runtime.timing.loop_period]() mutable {
    run_runtime_thread(app, std::move(engine), std::move(stop), std::move(run), std::move(deps), period);
  });
  if (!started) {
    // Ended meanwhile: no loop runs any more.
    running.exchange(false);
    co_return fail("live coach ended");
  }
  log::write(log::Level::Info, kRuntimeTarget, "live coach runtime started",
             {{"output_mode", std::string(coach_mode_name(mode))}});
  co_return ok();
}

void stop_runtime(LiveCoachRuntime& runtime) {
  runtime.stop_requested->exchange(true);
  runtime.engine->with([](LiveEngine& e) { stop_engine(e); });
}

void run_runtime_thread(shell::App& app, std::shared_ptr<EngineCell> engine,
                        std::shared_ptr<std::atomic<bool>> stop_requested, std::shared_ptr<std::atomic<bool>> running,
                        LoopDeps deps, std::chrono::milliseconds period) {
  Status result;
  try {
    result = run_live_loop(deps, *engine, *stop_requested, period);
  } catch (const std::exception& e) {
    result = fail(std::string(e.what()));
  }
  if (!result) {
    log::warn(kRuntimeTarget, "live coach loop terminou: {}", result.error().chain());
    // Reset before `running` is cleared: the next fresh start begins clean, and this thread can
    // never reset the engine of a run started after it.
    engine->recover([](LiveEngine& e) { stop_engine(e); });
  }
  running->exchange(false);
  close_overlay(app);
  emit_live_status(app, false, std::nullopt, "off");
  log::info(kRuntimeTarget, "live coach runtime stopped");
}

void reemit_status_later(shell::App& app, CoachThreads& threads, std::string mode_text,
                         std::chrono::milliseconds delay) {
  threads.repeat_after(
      delay, [&app, mode_text = std::move(mode_text)] { emit_live_status(app, true, std::nullopt, mode_text); });
}

}  // namespace kv::live
