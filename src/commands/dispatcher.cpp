/*
 * Looks up a command by name in the command table and settles the shell's reply with its answer. A
 * row with a main body answers right away on the calling thread; any other row is spawned as a
 * coroutine on the app runtime, which settles the reply when it finishes. The argument helpers
 * turn missing or mistyped keys into failures in the command layer's message format.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "state/json_fields.hpp"

namespace kv::commands {
Failure invalid_arg(const std::string& command, const std::string& key, const std::string& why) {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

Failure state_missing(const std::string& command, const std::string& key) {
  return fail(fmt::format("state not managed for field `{}` on command `{}`", key, command));
}

Result<const nlohmann::json*> required_arg(const nlohmann::json& args, const std::string& command,
                                           const std::string& key) {
  // A non-object args value, such as null or an array, is treated like a missing key, so callers
  // get the same failure either way.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return invalid_arg(command, key, fmt::format("command {} missing required key {}", command, key));
  // The pointer points into args, so it is valid only while the caller's args object lives
  // unchanged.
  return &*it;
}

Result<std::string> text_arg(const nlohmann::json& args, const std::string& command, const std::string& key) {
  auto v = required_arg(args, command, key);
  if (!v) return fail(v.error());
  if (!(*v)->is_string())
    return invalid_arg(command, key, fmt::format("invalid type: {}, expected a string", json_fields::type_name(**v)));
  return (*v)->get<std::string>();
}

namespace {
void deliver(const shell::ReplyPtr& reply, Answer a) {
  if (a) reply->resolve(std::move(*a));
  else reply->reject(a.error().outer());
}

// Parameters, not lambda captures: the coroutine outlives the expression that starts it.
rt::Task<void> run_task(shell::App& app, TaskBody body, shell::CommandCall call) {
  // This default is overwritten by the body's answer, or by the text of a std::exception the body
  // throws, so such an exception becomes a rejection instead of escaping the task.
  Answer a = fail("command failed");
  try {
    a = co_await body(app, call.args);
  } catch (const std::exception& e) {
    a = fail(e.what());
  }
  deliver(call.reply, std::move(a));
}
}  // namespace

bool dispatch_command(shell::App& app, shell::CommandCall call) {
  const auto& rows = command_table();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const CommandRow& r) { return r.name == call.name; });
  if (it == rows.end()) return false;
  const CommandRow& row = *it;
  // If main is set it takes precedence over task, and the reply is settled before this function
  // returns.
  if (row.main) {
    deliver(call.reply, row.main(app, call.args));
    return true;
  }
  // call is moved into the coroutine's parameters, so it must not be used after this line.
  app.runtime().spawn(run_task(app, row.task, std::move(call)), "command " + row.name);
  return true;
}

}  // namespace kv::commands
