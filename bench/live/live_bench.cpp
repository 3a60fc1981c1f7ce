// Benchmark of the live coach: the analysis of a closed lap over a full 4,000-sample buffer
// against the test pack (reference: copying that buffer, which the analysis does first), the cost
// of one tick on real shared memory (reference: the loop's read pass alone, the object held open), and the loop's CPU
// share at 50 ms measured on a real run (reference: a thread that only sleeps 50 ms at a time), and (test builds) the
// loop inside the real program, driving on the test track with its pack installed, against a thread sleeping 50 ms,
// measured side by side.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "bench_timing.hpp"
#include "live/loop.hpp"
#include "live/loop_analysis.hpp"
#include "live_fixtures.hpp"
#include "shell/headless/headless_app.hpp"
#include "shm_writer.hpp"
#include "support/log.hpp"
#include "temp_home.hpp"
#ifdef KV_BENCH_IN_PROGRAM
#include "coach_settings.hpp"
#include "shell_loop.hpp"
#endif

using namespace kv;
using namespace kv::live;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
constexpr double kPeriodNs = 50e6;
constexpr double kGoalShare = 1.0;  // percent of one core

// The best of kRounds rounds, per call.
template <class F>
double best_ns(int iterations, F&& body) {
  return kv::bench::best_ns(kRounds, iterations, std::forward<F>(body));
}
using kv::bench::thread_cpu_ns;

// A lap of the test track stretched over `n` samples 50 ms apart (a slow lap that fills the buffer),
// braking late into Curva 1 so that the analysis makes its diagnostic.
std::vector<LiveSample> long_lap(size_t n) {
  auto drive = kv::live::test::reference_drive();
  drive[0] = {175, 210, 240, 60};
  auto lap = kv::live::test::drive_lap(drive);
  std::vector<LiveSample> out;
  for (size_t i = 0; i < n; ++i) {
    double pos = double(i) * double(lap.size() - 1) / double(n - 1);
    size_t k = std::min(size_t(pos), lap.size() - 2);
    LiveSample s = lap[k];
    float f = float(pos - double(k));
    s.distance_m = s.lap_distance_m = lap[k].distance_m + (lap[k + 1].distance_m - lap[k].distance_m) * f;
    s.t_ms = uint64_t(i) * 50;
    out.push_back(s);
  }
  return out;
}

kv::test::Ams2Block driving_block(float distance) {
  kv::test::Ams2Block b;
  b.game_state(2).track_location("Test Ring").current_lap(2).lap_distance(distance).track_length(1000).speed(50);
  return b;
}

volatile size_t g_sink;

}  // namespace

int main() {
  log::install(*log::Filter::parse_strict("warn"), false);
  kv::test::TempHome home;
  kv::test::write_file(home.app_data() / "coaching_packs" / "test_ring.v1.json",
                       kv::live::test::test_pack_text("test_ring.object.json"));

  // 1. The analysis of a closed lap over a full buffer.
  auto lap = long_lap(SampleBuffer::kMaxSamples);
  LiveEngine engine;
  engine.active_pack = kv::live::test::test_ring();
  for (const auto& s : lap) engine.buffer.push(s);
  double copy_ns = best_ns(200, [&](int) {
    auto samples = engine.buffer.samples();
    std::vector<LiveSample> copy(samples.begin(), samples.end());
    g_sink = copy.size();
  });
  size_t diagnostics = 0;
  double analysis_ns = best_ns(50, [&](int) {
    auto samples = engine.buffer.samples();
    std::vector<LiveSample> copy(samples.begin(), samples.end());
    MessageSlot slot;
    analyse_closed_lap(engine, copy, 1, slot);
    diagnostics += slot.has_value();
  });
  fmt::print("lap analysis, {} samples:   {:10.0f} ns   copying the buffer: {:8.0f} ns   ratio {:.1f}   ({})\n",
             engine.buffer.size(), analysis_ns, copy_ns, analysis_ns / copy_ns,
             diagnostics ? "diagnostic made" : "NO DIAGNOSTIC");

  // 2. One tick on real shared memory, the engine active with the pack installed.
  kv::test::ShmWriter game(kv::test::ShmWriter::unique_name());
  game.write(driving_block(380));
  shell::HeadlessApp app{home.app_data(), 1};
  EngineCell cell;
  cell.with([](LiveEngine& e) { start_engine(e, CoachMode::Text); });
  uint64_t now = 0;
  size_t events = 0;
  auto held = [&] {
    return [reader = std::make_shared<ams2::Ams2MemoryReader>(
                ams2::Ams2MemoryReader::passes_between_checks(kLoopPeriod), game.name())] { return reader->pass(); };
  };
  MemorySource tick_reader = held();
  LoopDeps deps{
      app, tick_reader, [&] { return now += 50; }, [&](const std::string&, const nlohmann::ordered_json&) { ++events; },
      {},  {}};
  PackStepState state;
  (void)live_tick(deps, state, cell);  // installs the pack from the cache
  double pass_ns = best_ns(5000, [&](int) { g_sink = tick_reader().opened; });
  double tick_ns = best_ns(5000, [&](int) { (void)live_tick(deps, state, cell); });
  fmt::print("one tick (read, sample, engine, position): {:8.0f} ns   its read pass:      {:8.0f} ns   ratio {:.2f}\n",
             tick_ns, pass_ns, tick_ns / pass_ns);
  fmt::print(
      "estimated loop CPU share at 50 ms:    {:8.4f} %  of one core, plus one analysis per lap "
      "({:.4f} % over a 25 s lap; goal well under {:.0f} %)\n",
      100.0 * tick_ns / kPeriodNs, 100.0 * analysis_ns / 25e9, kGoalShare);

  // 3. The real loop for three seconds at 50 ms against a thread that only sleeps.
  auto run_for = [](auto&& body) {
    std::atomic<bool> stop{false};
    double cpu = 0, wall = 0;
    std::thread t([&] {
      double first = thread_cpu_ns();
      auto start = Clock::now();
      body(stop);
      wall = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      cpu = thread_cpu_ns() - first;
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    t.join();
    return 100.0 * cpu / wall;
  };
  double sleeper = run_for([](std::atomic<bool>& stop) {
    while (!stop.load()) std::this_thread::sleep_for(kLoopPeriod);
  });
  LoopDeps real{app, held(), steady_loop_clock(), [&](const std::string&, const nlohmann::ordered_json&) { ++events; },
                {},  {}};
  double loop = run_for([&](std::atomic<bool>& stop) { (void)run_live_loop(real, cell, stop); });
  fmt::print(
      "loop CPU share at 50 ms, measured:    {:8.4f} %  of one core   sleeping thread: {:.4f} %   ratio {:.2f}\n", loop,
      sleeper, sleeper > 0 ? loop / sleeper : 0.0);

#ifdef KV_BENCH_IN_PROGRAM
  // 4. The live loop inside the real program (coach in text mode, the engine active with the
  // track's pack, a DEBUG line every tick under the default filter).
  {
    kv::test::lay_coach_settings(home);
    kv::test::ShmWriter program_game(home.game_shm_name());
    program_game.write(driving_block(380));
    bench::run_in_program(home, "live coach loop", "live coach", kLoopPeriod, 1.5);
  }
#endif
  return 0;
}
