/*
 * Plays a drive into the game's shared memory on its own thread, as the game would while the
 * program under test reads it. start hands run the program's stdout file, a mark and the shared
 * memory name. run waits until the program prints that mark line (or starts at once for an empty
 * mark), then writes one block per sample and stamps the time of the last one. It then parks the
 * car where the drive ended, goes to the menu if end_in_menu_ is set, and idles until the
 * destructor sets stop_ and joins.
 */
#include "lap_driver.hpp"

#include <sys/mman.h>
#include <time.h>

#include <chrono>
#include <memory>

#include "live_fixtures.hpp"
#include "shm_writer.hpp"
#include "temp_home.hpp"

namespace kv::test {
namespace {
using namespace std::chrono_literals;
// Samples keep a fixed cadence; marks are polled more often so the drive starts soon after one is
// printed.
constexpr auto kSamplePeriod = 50ms;
constexpr auto kMarkPoll = 20ms;
constexpr float kTrackLengthM = 1000.0f;
constexpr uint32_t kInGame = 2;
constexpr uint32_t kInMenu = 1;

// Percentages become fractions and km/h becomes m/s: 180 km/h is written as 50, and 60% brake as
// 0.6.
Ams2Block block_of(const live::LiveSample& s, const std::string& track_location) {
  Ams2Block b;
  b.game_state(kInGame).track_location(track_location).track_length(kTrackLengthM);
  b.current_lap(s.lap).lap_distance(s.lap_distance_m).speed(s.speed_kph / 3.6f);
  b.brake(s.brake_pct / 100.0f).throttle(s.throttle_pct / 100.0f).gear(3);
  return b;
}

double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

bool has_mark(const std::filesystem::path& out, const std::string& line) {
  std::error_code ec;
  if (!std::filesystem::exists(out, ec)) return false;
  return read_file(out).find(line) != std::string::npos;
}
}  // namespace

// One lap whose first corner differs from the reference, followed by the first sample of a second
// reference lap.
std::vector<live::LiveSample> one_late_lap() {
  auto late = live::test::reference_drive();
  late[0] = live::test::CornerDrive{175, 210, 240, 60};
  auto drive = live::test::drive_lap(late, 0, 1);
  drive.push_back(live::test::drive_lap(live::test::reference_drive(), 0, 2).front());
  return drive;
}

LapDriver::LapDriver(std::vector<live::LiveSample> drive, std::string track_location)
    : drive_(std::move(drive)), track_location_(std::move(track_location)) {}

// Setting stop_ before the join lets run leave any of its waits within one poll or sample.
LapDriver::~LapDriver() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void LapDriver::start(std::filesystem::path program_stdout, std::string mark, std::string shm_name) {
  thread_ = std::thread([this, out = std::move(program_stdout), mark = std::move(mark), name = std::move(shm_name)] {
    run(out, mark, name);
  });
}

void LapDriver::run(std::filesystem::path program_stdout, std::string mark, std::string shm_name) {
  const std::string line = "KV_TEST_MARK " + mark + "\n";
  while (!stop_ && !mark.empty() && !has_mark(program_stdout, line)) std::this_thread::sleep_for(kMarkPoll);
  if (stop_) return;
  ShmWriter game(std::move(shm_name));
  auto next = std::chrono::steady_clock::now();
  for (const auto& s : drive_) {
    if (stop_) return;
    game.write(block_of(s, track_location_));
    // Stamped just before the last sample is counted, so it holds the monotonic time that sample
    // was written.
    if (written_ + 1 == drive_.size()) last_written_ms_ = monotonic_ms();
    ++written_;
    // Sleeping until an advancing deadline, not for a fixed period, keeps the time spent writing
    // from adding drift.
    next += kSamplePeriod;
    std::this_thread::sleep_until(next);
  }
  // Parked where the drive ended: the same place, standing still.
  live::LiveSample parked = drive_.back();
  parked.speed_kph = 0;
  parked.throttle_pct = 0;
  game.write(block_of(parked, track_location_));
  if (end_in_menu_) {
    std::this_thread::sleep_for(kSamplePeriod);
    Ams2Block menu;
    menu.game_state(kInMenu);
    game.write(menu);
  }
  while (!stop_) std::this_thread::sleep_for(kMarkPoll);
}

}  // namespace kv::test
