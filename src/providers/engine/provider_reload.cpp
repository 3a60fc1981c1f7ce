#include "providers/engine/provider_reload.hpp"

#include <deque>
#include <mutex>

#include "providers/provider_context.hpp"
#include "support/log.hpp"
#include "sync_engine_state/sync_engine_state.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::providers::engine";
using asio::experimental::as_tuple;

StopFlag new_flag() { return make_stop_flag(); }

void stop_all(const ProviderStopFlags& flags) {
  for (const StopFlag& flag : {flags.acc, flags.iracing, flags.ams2})
    if (flag) flag->store(true);
}

// A folder provider's start resolves and checks its folder (blocking file-system work), so it runs
// on the blocking pool; nobody waits for it.
template <class Start>
void start_folder_provider(shell::App& app, std::string sim_id, Start start, const ProviderReloadOptions& options) {
  asio::post(app.runtime().blocking_pool(),
             [sim_id = std::move(sim_id), start = std::move(start), on_started = options.on_started]() mutable {
               try {
                 auto thread = start();
                 if (thread && on_started) on_started(sim_id, std::move(thread));
               } catch (const std::exception& e) {
                 rt::die(sim_id + " provider start: " + e.what());
               }
             });
}

rt::Task<void> start_ams2(shell::App& app, BundleSender sender, StopFlag stop, ProviderReloadOptions options) {
  auto ended = std::make_shared<ProviderThread>();
  if (options.on_started) options.on_started("ams2", ended);
  co_await ams2::start_ams2_provider(app, std::move(sender), std::move(stop), options.ams2);
  ended->mark_finished();
}

// Stop, pause, start: one reload, as the queue runs it.
rt::Task<void> reload_once(shell::App& app, BundleSender sender, ProviderReloadOptions options) {
  auto state = app.state<SyncEngineState>();
  if (!state) co_return;
  if (auto old = state->provider_stop_flags()) stop_all(*old);
  state->set_provider_stop_flags(std::nullopt);

  if (options.pause_wait) co_await options.pause_wait(options.pause);
  else co_await rt::sleep_for(options.pause);

  ProviderStopFlags fresh{new_flag(), new_flag(), new_flag()};
  state->set_provider_stop_flags(fresh);

  ProviderContext context = provider_context(app);  // reads the settings
  const AppSettings& settings = context.settings;
  if (settings.acc_enabled) {
    auto start = [context, sender, stop = fresh.acc, config = options.acc] {
      return start_acc_provider(context, sender, stop, config);
    };
    start_folder_provider(app, "acc", std::move(start), options);
  } else {
    log::info(kTarget, "ACC provider disabled in settings");
  }
  if (settings.iracing_enabled) {
    auto start = [context, sender, stop = fresh.iracing, config = options.iracing] {
      return start_iracing_provider(context, sender, stop, config);
    };
    start_folder_provider(app, "iracing", std::move(start), options);
  } else {
    log::info(kTarget, "iRacing provider disabled in settings");
  }
  if (settings.ams2_enabled) {
    app.runtime().spawn(start_ams2(app, sender, fresh.ams2, options), "start_ams2_provider");
  } else {
    log::info(kTarget, "AMS2 provider disabled in settings");
  }
}

// The application's reloads in the order they were asked for. One drain task at a time runs
// them, so a reload's stop-pause-start never interleaves with another's; no lock is held while
// a reload waits.
class ProviderReloadQueue {
 public:
  struct Job {
    BundleSender sender;
    ProviderReloadOptions options;
    std::shared_ptr<rt::Channel<bool>> done;
  };

  // Queues the job; true when the caller must start the drain task.
  bool push(std::shared_ptr<Job> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (draining_) return false;
    draining_ = true;
    return true;
  }
  // The next job, or none once the queue is empty (the drain task then ends).
  std::shared_ptr<Job> pop() {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) {
      draining_ = false;
      return nullptr;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

 private:
  std::mutex mutex_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool draining_ = false;
};

std::shared_ptr<ProviderReloadQueue> reload_queue(shell::App& app) {
  if (auto queue = app.state<ProviderReloadQueue>()) return queue;
  app.manage(std::make_shared<ProviderReloadQueue>());  // a racing first use keeps the winner's
  return app.state<ProviderReloadQueue>();
}

rt::Task<void> drain_reloads(shell::App& app, std::shared_ptr<ProviderReloadQueue> queue) {
  while (auto job = queue->pop()) {
    co_await reload_once(app, std::move(job->sender), std::move(job->options));
    job->done->try_send(asio::error_code{}, true);
  }
}
}  // namespace

rt::Task<void> reload_providers(shell::App& app, BundleSender sender, ProviderReloadOptions options) {
  auto queue = reload_queue(app);
  auto done = std::make_shared<rt::Channel<bool>>(co_await asio::this_coro::executor, 1);
  auto job = std::make_shared<ProviderReloadQueue::Job>(
      ProviderReloadQueue::Job{std::move(sender), std::move(options), done});
  if (queue->push(std::move(job))) app.runtime().spawn(drain_reloads(app, queue), "provider reloads");
  co_await done->async_receive(as_tuple(asio::use_awaitable));
}

}  // namespace kv
