/*
 * Starts, stops and relabels the live engine. Starting an engine that is already running changes
 * only its mode. Stopping clears the buffer, the lap state, the session memory and the greeting
 * progress. The locale setter writes all three copies of the language, so the engine, the session
 * and the greeting never disagree.
 */
#include "live/engine.hpp"

#include "support/log.hpp"
#include "support/text.hpp"

namespace kv::live {

SessionMemory reset_session() { return SessionMemory{}; }

void set_driver_name(LiveEngine& engine, std::string_view name) { engine.driver_name = trim_unicode_whitespace(name); }

void start_engine(LiveEngine& engine, CoachMode mode) {
  bool was_active = engine.active;
  engine.active = true;
  engine.output_mode = mode;
  if (!was_active) {
    // A change of mode while running keeps the greeting progress, so nobody is greeted twice.
    engine.intro.last_distance_m.reset();
    engine.intro.forward_m = 0;
    engine.intro.done = false;
  }
  log::write(log::Level::Info, kEngineTarget, "live coach engine started",
             {{"output_mode", std::string(coach_mode_name(mode))}});
}

void stop_engine(LiveEngine& engine) {
  engine.active = false;
  engine.output_mode = CoachMode::Off;
  engine.buffer.clear();
  engine.lap = LapState{};
  engine.session = reset_session();
  // reset_session comes back with locale Pt, so the engine's locale is copied in again; without
  // this, a stopped engine set to another language would make its approach hints in Pt.
  engine.session.locale = engine.locale;
  engine.intro.done = false;
  engine.intro.last_distance_m.reset();
  engine.intro.forward_m = 0;
  engine.intro.locale = engine.locale;
  log::info(kEngineTarget, "live coach engine stopped");
}

void set_engine_locale(LiveEngine& engine, Locale locale) {
  engine.locale = locale;
  engine.intro.locale = locale;
  engine.session.locale = locale;
}

}  // namespace kv::live
