/*
 * Drives a command hook with a reply object that records answers, then waits on a future for the
 * first one and reports how many arrived.
 */
#include "command_call.hpp"

#include <atomic>
#include <mutex>

namespace kv::test {
namespace {
class RecordingReply final : public shell::Reply {
 public:
  void resolve(nlohmann::ordered_json value) override { settle(true, std::move(value), {}); }
  void reject(std::string text) override { settle(false, {}, std::move(text)); }
  std::promise<CallAnswer> promise;
  std::atomic<int> answers{0};

 private:
  void settle(bool ok, nlohmann::ordered_json v, std::string e) {
    // Only the first answer settles the promise, since a second set_value would throw; later ones
    // are only counted.
    if (answers.fetch_add(1) > 0) return;
    CallAnswer a;
    a.ok = ok;
    a.value = std::move(v);
    a.error = std::move(e);
    promise.set_value(std::move(a));
  }
};
}  // namespace

CallAnswer call_command(shell::App& app, const shell::CommandHook& hook, const std::string& name, nlohmann::json args,
                        std::chrono::milliseconds timeout) {
  auto reply = std::make_shared<RecordingReply>();
  auto future = reply->promise.get_future();
  shell::CommandCall call{name, std::move(args), "main", reply};
  // A false return means the hook did not take the command, so no answer is awaited.
  if (!hook(app, std::move(call))) {
    CallAnswer a;
    a.handled = false;
    return a;
  }
  if (future.wait_for(timeout) != std::future_status::ready) {
    CallAnswer a;
    a.error = "no answer in time";
    return a;
  }
  CallAnswer a = future.get();
  // Give a buggy second answer a moment to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read after the short sleep, so a count above 1 shows a command that answered twice.
  a.answers = reply->answers.load();
  return a;
}

}  // namespace kv::test
