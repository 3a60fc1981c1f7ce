// Benchmark of the AMS2 capture: one read pass of the shared memory as the loop makes it (the
// object held open: one copy of the values' part of the block, one parse) against the bare pread of
// the same bytes (the reference), the per-sample cost of the
// capture step against appending a sample to a vector, the loop's CPU share at 20 ms measured
// on a real run, the time to save an hour-long session (the bound of a regular exit), and (test
// builds) the loop inside the real program against a thread sleeping 20 ms, measured side by side.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "bench_timing.hpp"
#include "providers/sims/ams2/ams2_capture.hpp"
#include "providers/sims/ams2/ams2_provider.hpp"
#include "providers/sims/ams2/ams2_session_file.hpp"
#include "shell/headless/headless_app.hpp"
#include "shm_writer.hpp"
#include "temp_home.hpp"
#ifdef KV_BENCH_IN_PROGRAM
#include <nlohmann/json.hpp>

#include "shell_loop.hpp"
#include "state/app_settings.hpp"
#endif

using namespace kv;
using namespace kv::ams2;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPasses = 20'000;
constexpr int kRounds = 3;
constexpr int kHourSamples = 50 * 3600;
constexpr double kPeriodNs = 20e6;
constexpr double kGoalShare = 1.0;  // percent of one core

// The best of kRounds rounds, per call.
template <class F>
double best_ns(int iterations, F&& body) {
  return kv::bench::best_ns(kRounds, iterations, std::forward<F>(body));
}
using kv::bench::thread_cpu_ns;

test::Ams2Block driving_block(uint32_t lap, float distance) {
  test::Ams2Block b;
  b.build_version(1470).game_state(2).car_name("Formula Vee").track_location("Interlagos").track_variation("GP");
  b.track_length(4309).current_lap(lap).lap_distance(distance).speed(41.5f).gear(4).rpm(7200);
  b.tyre_temps(80, 81, 82, 83).local_accel(1.25f, 9.8f, -2.5f).world_accel(0.5f, 9.8f, 1.5f).position(10, 2, -30);
  return b;
}

volatile uint32_t g_sink;

}  // namespace

int main() {
  test::TempHome home;
  test::ShmWriter game(test::ShmWriter::unique_name());
  game.write(driving_block(3, 1200));

  // 1. One read pass of the loop's reader against the bare pread of the same bytes.
  std::vector<std::byte> raw(layout::kFieldsEnd);
  int fd = ::shm_open(game.name().c_str(), O_RDONLY | O_CLOEXEC, 0);
  double reference_ns = best_ns(kPasses,
                                [&](int) { g_sink = static_cast<uint32_t>(::pread(fd, raw.data(), raw.size(), 0)); });
  ::close(fd);
  Ams2MemoryReader reader(Ams2MemoryReader::passes_between_checks(kCapturePeriod), game.name());
  double pass_ns = best_ns(kPasses, [&](int) { g_sink = reader.pass().read.value().sequence; });
  fmt::print(
      "read pass (held open: copy, parse):   {:8.0f} ns   bare pread of the same {} bytes: {:8.0f} ns   ratio {:.2f}\n",
      pass_ns, raw.size(), reference_ns, pass_ns / reference_ns);

  // 2. The capture step per sample, an hour of samples, against appending the sample alone.
  auto snap = reader.pass().read.value();
  double step_ns = 1e300, append_ns = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    Ams2Capture capture;
    auto mono = Clock::now();
    auto start = Clock::now();
    for (int i = 0; i < kHourSamples; ++i) {
      snap.lap_distance_m = static_cast<float>(i % 4000);
      snap.current_lap = static_cast<uint32_t>(i / 4000);
      capture.step(Ams2Pass{true, snap}, Ams2Instant{mono + std::chrono::milliseconds(20 * i), utc_now()});
    }
    step_ns = std::min(step_ns, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kHourSamples);
    std::vector<Ams2Sample> samples;
    start = Clock::now();
    Ams2Sample sample;
    for (int i = 0; i < kHourSamples; ++i) {
      sample.t_mono_ms = static_cast<uint64_t>(i);
      samples.push_back(sample);
    }
    append_ns = std::min(append_ns,
                         std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kHourSamples);
  }
  fmt::print(
      "capture step per sample:              {:8.0f} ns   vector append of a sample:  {:8.0f} ns   ratio {:.2f}\n",
      step_ns, append_ns, step_ns / append_ns);
  fmt::print("estimated loop CPU share at 20 ms:    {:8.4f} %  of one core (goal well under {:.0f} %)\n",
             100.0 * (pass_ns + step_ns) / kPeriodNs, kGoalShare);

  // 3. The real loop for three seconds at 20 ms: CPU time of its thread over wall time, against a
  // thread that only sleeps 20 ms at a time (the cost of waking up at all on this machine).
  auto cpu_share = [](auto&& pass_body, std::atomic<bool>& stop) {
    double first = thread_cpu_ns();
    int passes = 0;
    auto wall_start = Clock::now();
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pass_body();
      ++passes;
    }
    double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - wall_start).count();
    return std::pair<double, int>(100.0 * (thread_cpu_ns() - first) / wall_ns, passes);
  };
  double sleeper_share = 0;
  {
    std::atomic<bool> stop{false};
    std::pair<double, int> result;
    std::thread sleeper([&] { result = cpu_share([] {}, stop); });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    sleeper.join();
    fmt::print("reference: a thread sleeping 20 ms at a time: {} wake-ups, CPU share {:.4f} % of one core\n",
               result.second, result.first);
    sleeper_share = result.first;
  }
  {
    shell::HeadlessApp app{home.app_data()};
    auto channel = std::make_shared<BundleChannel>(app.runtime().executor(), BUNDLE_CHANNEL_CAPACITY);
    StopFlag stop = make_stop_flag();
    std::atomic<double> cpu_first{0}, cpu_last{0};
    std::atomic<int> passes{0};
    Ams2LoopOptions o;
    o.record_pending_row = [](const SessionBundle&) {};
    Ams2MemoryReader loop_reader(Ams2MemoryReader::passes_between_checks(kCapturePeriod), game.name());
    o.read_pass = [&] {
      double now = thread_cpu_ns();
      if (passes++ == 0) cpu_first = now;
      cpu_last = now;
      return loop_reader.pass();
    };
    std::thread loop([&] { run_ams2_capture(app, channel, stop, o); });
    auto wall_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop->store(true);
    double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - wall_start).count();
    loop.join();
    double share = 100.0 * (cpu_last - cpu_first) / wall_ns;
    fmt::print(
        "measured loop: {} passes in {:.2f} s, CPU share {:.4f} % of one core   ratio to the sleeping thread {:.2f}\n",
        passes.load(), wall_ns / 1e9, share, share / sleeper_share);
    channel->close();
  }

  // 4. Saving an hour-long session: finalize, write and hand over.
  {
    shell::HeadlessApp app{home.app_data()};
    auto channel = std::make_shared<BundleChannel>(app.runtime().executor(), BUNDLE_CHANNEL_CAPACITY);
    Ams2Capture capture;
    auto mono = Clock::now();
    for (int i = 0; i < kHourSamples; ++i) {
      snap.lap_distance_m = static_cast<float>(i % 4000) * 1.1f;
      snap.current_lap = static_cast<uint32_t>(i / 4000);
      snap.speed_mps = 30.0f + static_cast<float>(i % 17) * 0.37f;
      capture.step(Ams2Pass{true, snap}, Ams2Instant{mono + std::chrono::milliseconds(20 * i), utc_now()});
    }
    auto session = capture.stop();
    auto start = Clock::now();
    Ams2SaveTargets targets{app, channel, home.app_data(), [](const SessionBundle&) {}};
    auto saved = save_ams2_session(targets, std::move(*session));
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    uintmax_t bytes = 0;
    for (auto& e : std::filesystem::directory_iterator(home.app_data() / "ams2_captures"))
      bytes = std::max(bytes, e.file_size());
    fmt::print("hour-long session ({} samples): saved in {:.2f} s, {:.1f} MB ({}); exit bound {} s\n", kHourSamples, s,
               static_cast<double>(bytes) / 1e6, saved ? "ok" : saved.error().chain(), kExitFinishBound.count());
  }

#ifdef KV_BENCH_IN_PROGRAM
  // 5. The capture loop inside the real program, recording a session from the game's object,
  // against a thread of this process that sleeps 20 ms at a time over the same window.
  {
    AppSettings s;
    s.api_base_url = "http://127.0.0.1:9";  // nothing here talks to a service
    s.acc_enabled = false;
    s.iracing_enabled = false;
    s.start_on_boot = false;
    s.ams2_enabled = true;
    nlohmann::ordered_json store;
    store["settings"] = settings_to_json(s);
    test::write_file(home.app_data() / "settings.json", store.dump());
    test::ShmWriter program_game(home.game_shm_name());
    program_game.write(driving_block(3, 1200));
    bench::run_in_program(home, "AMS2 capture loop", "ams2 capture", kCapturePeriod, 1.5);
  }
#endif
  return 0;
}
