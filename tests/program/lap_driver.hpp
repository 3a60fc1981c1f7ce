#pragma once
// The game's side of the test: a thread that waits until the program's page script says it is
// listening (its "KV_TEST_MARK <mark>" line in the program's standard output), then writes one
// sample of a drive every 50 ms into the shared-memory object the program reads as the game's
// (the test's private name), as the running game would, and leaves the car parked on the last one.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "live/buffer.hpp"

namespace kv::test {

// Lap 1 brakes 35 m late into Curva 1 of the test ring (the lap's diagnostic names it); the first
// sample of lap 2 closes lap 1, and the car parks there, short of every corner's approach.
std::vector<live::LiveSample> one_late_lap();

class LapDriver {
 public:
  // `drive`: the samples in order (their lap, lap distance, speed and pedals are written; their
  // times are not: the pace is the writer's own 50 ms). `track_location` names the track.
  LapDriver(std::vector<live::LiveSample> drive, std::string track_location);
  ~LapDriver();  // stops the thread and removes the object
  LapDriver(const LapDriver&) = delete;
  LapDriver& operator=(const LapDriver&) = delete;

  // Starts the thread, which watches `program_stdout` for the line "KV_TEST_MARK <mark>" and
  // then writes the object `shm_name` (the program's TempHome::game_shm_name()). With no mark it
  // writes at once: the game is already running when the program starts.
  void start(std::filesystem::path program_stdout, std::string mark, std::string shm_name);
  // Samples written so far; the whole drive once it equals the drive's size.
  size_t written() const { return written_.load(); }
  // When the last sample of the drive was written (the machine's monotonic clock in ms, as the
  // program's kv_test_clock), or a negative number before then.
  double last_written_ms() const { return last_written_ms_.load(); }
  size_t size() const { return drive_.size(); }
  // Before start: after the drive the game goes back to its menu, which ends the session.
  void end_in_menu() { end_in_menu_ = true; }

 private:
  void run(std::filesystem::path program_stdout, std::string mark, std::string shm_name);

  std::vector<live::LiveSample> drive_;
  std::string track_location_;
  bool end_in_menu_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> written_{0};
  std::atomic<double> last_written_ms_{-1};
  std::thread thread_;
};

}  // namespace kv::test
