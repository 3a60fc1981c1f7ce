// kv-lap-driver: the game's side of an end-to-end run driven from another process.
//
//   kv-lap-driver </shared-memory-name> [samples | --short-session]
//
// Drives one late lap round the test ring ("Test Ring") through the shared-memory object at once,
// 50 ms a sample (only its first `samples` where given: a start that the coach greets, short of
// every corner), prints "driven <n>" when the whole drive is written and keeps the car parked
// until its standard input closes. With --short-session it drives the lap's first two seconds
// and goes back to the game's menu, which ends the session.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "lap_driver.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || argv[1][0] != '/') {
    std::cerr << "usage: kv-lap-driver </shared-memory-name> [samples | --short-session]\n";
    return 2;
  }
  const bool short_session = argc == 3 && std::string_view(argv[2]) == "--short-session";
  auto drive = kv::test::one_late_lap();
  if (short_session) drive.resize(40);
  else if (argc == 3) drive.resize(std::min<size_t>(drive.size(), std::stoul(argv[2])));
  kv::test::LapDriver driver(std::move(drive), "Test Ring");
  if (short_session) driver.end_in_menu();
  driver.start({}, {}, argv[1]);
  std::atomic<bool> closed{false};
  std::thread report([&] {
    while (!closed && driver.written() < driver.size()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (driver.written() == driver.size()) std::cout << "driven " << driver.written() << std::endl;
  });
  // The test ends the run by closing the pipe (or by ending this process).
  for (char c; std::cin.get(c);) {
  }
  closed = true;
  report.join();
  return 0;
}
