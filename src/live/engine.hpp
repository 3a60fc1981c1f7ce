#pragma once
// The live coach's analysis state: everything the 50 ms loop remembers from one tick to the next
// and from one lap to the next, and the small operations its callers make on it. Every operation
// here expects the caller to hold the engine's mutex (EngineCell).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "live/buffer.hpp"
#include "live/coach/intro.hpp"
#include "live/coach/sector.hpp"
#include "live/coaching_pack.hpp"
#include "live/modes.hpp"

namespace kv::live {

inline constexpr std::string_view kEngineTarget = "orvanta_client_lib::live::engine";

// What the coach remembers of a corner from the last analysed lap.
struct CornerMemory {
  std::optional<std::string_view> code;  // "H1", "H2" or "H13" (static texts of the findings)
  float delta_ms = 0;                    // corner time minus the reference's; negative when faster
};

struct SessionMemory {
  std::unordered_map<uint32_t, CornerMemory> corner_memory;
  std::unordered_map<uint32_t, uint32_t> repeat_counts;  // analysed laps in a row losing >= 100 ms
  SectorHistory sector_history;                          // last three deltas per sector, seconds
  std::unordered_set<uint32_t> hinted_corners;           // approach hints given on the hint lap
  std::unordered_set<std::string> announced_sectors;     // weak-sector warnings on the hint lap
  uint64_t last_hint_ms = 0;                             // 0: none yet
  uint32_t hint_lap = 0;                                 // the lap the two sets belong to
  Locale locale = Locale::Pt;                            // language of the approach hints
};

struct LapState {
  uint32_t lap_id = 0;  // 0: no lap value recorded yet
  float max_distance_m = 0;
  float track_length_m = 0;  // the last positive track length seen
  bool lap_invalid = false;
};

struct LiveEngine {
  SampleBuffer buffer;
  std::string driver_name;
  IntroState intro;
  std::optional<CoachingPack> active_pack;
  LapState lap;
  SessionMemory session;
  bool active = false;
  CoachMode output_mode = CoachMode::Off;
  Locale locale = Locale::Pt;
};

// A fresh session memory: everything empty, no hint yet, hint lap 0, locale Pt.
SessionMemory reset_session();

// Stores the name without Unicode white space at both ends.
void set_driver_name(LiveEngine& engine, std::string_view name);
// Activates the engine in `mode`; an engine that was inactive also restarts its greeting progress.
void start_engine(LiveEngine& engine, CoachMode mode);
// Deactivates the engine and forgets the run: buffer, lap, session memory, greeting progress.
// The driver's name, the locale and the installed pack stay.
void stop_engine(LiveEngine& engine);
// Sets the three copies of the message language together.
void set_engine_locale(LiveEngine& engine, Locale locale);

// The engine behind its blocking mutex, shared by handle between the callers and the loop thread.
// A holder that fails (throws) leaves the engine in an unknown state: the cell is then marked
// failed and refuses every later holder until `recover` has reset it.
class EngineCell {
 public:
  // Runs fn(engine) under the mutex and answers true; answers false without running fn when an
  // earlier holder failed. An exception from fn marks the cell failed and goes on to the caller.
  template <class F>
  bool with(F&& fn) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    try {
      fn(engine_);
    } catch (...) {
      failed_ = true;
      throw;
    }
    return true;
  }
  // Runs fn(engine) under the mutex whether or not a holder failed before, and clears the mark:
  // fn must bring the engine back into a consistent state (stop_engine does).
  template <class F>
  void recover(F&& fn) {
    std::lock_guard lock(mutex_);
    fn(engine_);
    failed_ = false;
  }
  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  mutable std::mutex mutex_;
  bool failed_ = false;
  LiveEngine engine_;
};

}  // namespace kv::live
