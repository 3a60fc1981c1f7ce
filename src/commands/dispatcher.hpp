#pragma once
// Routes the pages' application commands to their bodies: most run as tasks on the async
// runtime, the four small live-coach commands answer at once on the main thread.
#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/hooks.hpp"

namespace kv::commands {

// A body's answer: a JSON value, or the rejection text (the error's outermost text).
using Answer = Result<nlohmann::ordered_json>;
using TaskBody = std::function<rt::Task<Answer>(shell::App&, const nlohmann::json& args)>;
using MainBody = std::function<Answer(shell::App&, const nlohmann::json& args)>;

struct CommandRow {
  std::string name;
  TaskBody task;  // runs on the async runtime
  MainBody main;  // runs right away on the main thread
};

// The command surface, in table order (command_table.cpp).
const std::vector<CommandRow>& command_table();

// The shell's command hook. False: the name is not a command of ours.
bool dispatch_command(shell::App& app, shell::CommandCall call);

// Argument decoding with the command layer's texts.
Failure invalid_arg(const std::string& command, const std::string& key, const std::string& why);
Failure state_missing(const std::string& command, const std::string& key);
Result<const nlohmann::json*> required_arg(const nlohmann::json& args, const std::string& command,
                                           const std::string& key);
Result<std::string> text_arg(const nlohmann::json& args, const std::string& command, const std::string& key);

// Wraps a value-producing result into an Answer.
inline Answer answer(nlohmann::ordered_json v) { return v; }

}  // namespace kv::commands
