#pragma once
// Calls an application command the way a page does and waits for its one answer.
#include <chrono>
#include <future>
#include <string>

#include "shell/app.hpp"
#include "patience.hpp"
#include "shell/hooks.hpp"

namespace kv::test {

struct CallAnswer {
  bool handled = true;
  bool ok = false;
  nlohmann::ordered_json value;  // when ok
  std::string error;             // when rejected
  int answers = 0;               // how many times the call was answered
};

// `hook` is the command dispatcher under test.
CallAnswer call_command(shell::App& app, const shell::CommandHook& hook, const std::string& name,
                        nlohmann::json args = nlohmann::json::object(), std::chrono::milliseconds timeout = kPatience);

}  // namespace kv::test
