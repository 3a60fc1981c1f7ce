#pragma once
// Drives the live loop's step function tick by tick: snapshots come from a script (or real shared
// memory), the clock is the script's, and events, reveals and spoken messages are recorded.
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "live/loop.hpp"
#include "live/pack_cache.hpp"
#include "live_fixtures.hpp"
#include "shell/headless/headless_app.hpp"
#include "temp_home.hpp"

namespace kv::live::test {

// The snapshot the game would publish for a sample of the test track.
inline ams2::Ams2Snapshot snapshot_of(const LiveSample& s, std::string location = "Test Ring",
                                      std::string variation = "") {
  ams2::Ams2Snapshot snap;
  snap.track_location = std::move(location);
  snap.track_variation = std::move(variation);
  snap.current_lap = s.lap;
  snap.lap_distance_m = s.lap_distance_m;
  snap.speed_mps = s.speed_kph / 3.6f;
  snap.brake = s.brake_pct / 100.0f;
  snap.throttle = s.throttle_pct / 100.0f;
  snap.track_length_m = s.track_length_m;
  snap.lap_invalidated = s.lap_invalid;
  snap.gear = 3;
  return snap;
}

// Writes the test track's pack into the cache of the current (temporary) HOME.
inline void cache_test_ring(const std::string& track_id = "test_ring") {
  kv::test::write_file(*pack_cache_dir() / (track_id + ".v1.json"), test_pack_text("test_ring.object.json"));
}

struct Recorded {
  std::string event;
  nlohmann::ordered_json payload;
};

struct Spoken {
  LiveCoachMessage message;
  CoachMode mode;
  float brake_pct;
};

class LoopHarness {
 public:
  LoopHarness() : app(std::make_unique<shell::HeadlessApp>(home.app_data(), 2)), deps(make_deps()) {}

  // Queues one pass per sample (t_ms is the clock of that tick).
  void feed(const std::vector<LiveSample>& samples) {
    for (const auto& s : samples) script.push_back({ams2::Ams2Pass{true, snapshot_of(s)}, s.t_ms});
  }
  void feed_pass(ams2::Ams2Pass pass, uint64_t t_ms) { script.push_back({std::move(pass), t_ms}); }
  // Runs every queued tick; stops at the first tick that fails and answers its status.
  Status run_all() {
    while (!script.empty()) {
      if (Status s = live_tick(deps, state, engine); !s) return s;
    }
    return ok();
  }

  std::vector<nlohmann::ordered_json> payloads(const std::string& event) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& r : events)
      if (r.event == event) out.push_back(r.payload);
    return out;
  }
  void start(CoachMode mode, const std::string& driver, Locale locale) {
    engine.with([&](LiveEngine& e) {
      set_driver_name(e, driver);
      set_engine_locale(e, locale);
      start_engine(e, mode);
    });
  }

  kv::test::TempHome home;
  std::unique_ptr<shell::HeadlessApp> app;
  EngineCell engine;
  PackStepState state;
  std::vector<Recorded> events;
  std::vector<Spoken> spoken;
  int reveals = 0;
  struct Step {
    ams2::Ams2Pass pass;
    uint64_t t_ms;
  };
  std::deque<Step> script;
  uint64_t clock_ms = 0;
  LoopDeps deps;

 private:
  LoopDeps make_deps() {
    return LoopDeps{
        *app,
        [this] {
          Step step = std::move(script.front());
          script.pop_front();
          clock_ms = step.t_ms;
          return std::move(step.pass);
        },
        [this] { return clock_ms; },
        [this](const std::string& e, const nlohmann::ordered_json& p) {
          events.push_back({e, p});
          if (e == "live:hint") hint_after_reveal.push_back(reveals > int(hint_after_reveal.size()));
        },
        [this] { ++reveals; },
        [this](const LiveCoachMessage& m, CoachMode mode, float brake) {
          spoken.push_back({m, mode, brake});
        },
    };
  }

 public:
  std::vector<bool> hint_after_reveal;  // per hint: a reveal came before it
};

}  // namespace kv::live::test
