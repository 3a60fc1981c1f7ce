// A launch of the program as far as the single-instance hand-over goes: prints "primary" or
// "handed-over"; as the primary, prints every launch handed to it until its input closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "shell/single_instance.hpp"

int main() {
  kv::shell::SingleInstanceOptions options;
  if (const char* ms = std::getenv("KV_PROBE_WINDOW_MS"))
    options.hand_over_window = std::chrono::milliseconds(std::atoi(ms));
  auto role = kv::shell::acquire_or_hand_over(options, kv::shell::current_launch());
  if (!role) {
    std::cout << "error: " << role.error().chain() << std::endl;
    return 2;
  }
  if (std::holds_alternative<kv::shell::HandedOver>(*role)) {
    std::cout << "handed-over" << std::endl;
    return 0;
  }
  auto& primary = std::get<0>(*role);
  std::mutex out;
  primary->listen([&](kv::shell::InstanceLaunch launch) {
    std::lock_guard lock(out);
    std::cout << "launch " << launch.cwd;
    for (auto& a : launch.args) std::cout << " [" << a << "]";
    std::cout << std::endl;
  });
  std::cout << "primary" << std::endl;
  while (std::cin.get() != EOF) {
  }
  return 0;
}
