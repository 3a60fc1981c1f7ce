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

// One started provider instance, as its start reports it.
class ProviderInstance {
 public:
  // The start's answer: the thread that runs, or none when it found nothing to do.
  void started(std::shared_ptr<ProviderThread> thread) {
    std::lock_guard lock(mutex_);
    start_done_ = true;
    thread_ = std::move(thread);
  }
  // Still at work: starting, or its thread has not ended.
  bool at_work() const { return folder_state() != FolderProviderState::idle; }
  FolderProviderState folder_state() const {
    std::lock_guard lock(mutex_);
    if (!start_done_) return FolderProviderState::starting;
    return thread_ && !thread_->finished() ? FolderProviderState::watching : FolderProviderState::idle;
  }

 private:
  mutable std::mutex mutex_;
  bool start_done_ = false;
  std::shared_ptr<ProviderThread> thread_;
};

// What a provider was last started with and the instance it became; one per simulator, in the order
// ACC, iRacing, AMS2. Written by the reloads (one at a time), read by the status command.
struct ProviderSlot {
  std::string settings;  // the provider's own settings, as a text to compare
  StopFlag flag;         // the flag it was given
  BundleSender sender;   // where it hands its sessions
  std::shared_ptr<ProviderInstance> instance;
};
class ProviderRecord {
 public:
  std::optional<ProviderSlot> get(size_t i) const {
    std::lock_guard lock(mutex_);
    return slots_[i];
  }
  void set(size_t i, std::optional<ProviderSlot> slot) {
    std::lock_guard lock(mutex_);
    slots_[i] = std::move(slot);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ProviderSlot> slots_[3];
};

std::shared_ptr<ProviderRecord> provider_record(shell::App& app) {
  if (auto record = app.state<ProviderRecord>()) return record;
  app.manage(std::make_shared<ProviderRecord>());  // a racing first use keeps the winner's
  return app.state<ProviderRecord>();
}

constexpr size_t kAcc = 0, kIracing = 1, kAms2 = 2;

// The settings a provider's start reads: a change of any of them restarts it.
std::string provider_settings(const AppSettings& s, size_t i) {
  auto folder = [](const std::optional<std::string>& f) { return f ? "=" + *f : std::string("-"); };
  if (i == kAcc) return std::string(s.acc_enabled ? "on" : "off") + folder(s.acc_watch_path);
  if (i == kIracing) return std::string(s.iracing_enabled ? "on" : "off") + folder(s.iracing_watch_path);
  return s.ams2_enabled ? "on" : "off";
}

// A folder provider's start resolves and checks its folder (blocking file-system work), so it runs
// on the blocking pool; nobody waits for it.
template <class Start>
void start_folder_provider(shell::App& app, std::string sim_id, Start start, const ProviderReloadOptions& options,
                           std::shared_ptr<ProviderInstance> instance) {
  asio::post(app.runtime().blocking_pool(),
             [sim_id = std::move(sim_id), start = std::move(start), on_started = options.on_started,
              instance = std::move(instance)]() mutable {
               try {
                 auto thread = start();
                 instance->started(thread);
                 if (thread && on_started) on_started(sim_id, std::move(thread));
               } catch (const std::exception& e) {
                 rt::die(sim_id + " provider start: " + e.what());
               }
             });
}

rt::Task<void> start_ams2(shell::App& app, BundleSender sender, StopFlag stop, ProviderReloadOptions options,
                          std::shared_ptr<ProviderInstance> instance) {
  auto ended = std::make_shared<ProviderThread>();
  instance->started(ended);
  if (options.on_started) options.on_started("ams2", ended);
  co_await ams2::start_ams2_provider(app, std::move(sender), std::move(stop), options.ams2);
  ended->mark_finished();
}

// Stop, pause, start: one reload, as the queue runs it. The settings are read first, to know which
// providers to stop; a save that lands later asks for a reload of its own, queued behind this one.
rt::Task<void> reload_once(shell::App& app, BundleSender sender, ProviderReloadOptions options) {
  auto state = app.state<SyncEngineState>();
  if (!state) co_return;
  auto record = provider_record(app);
  ProviderContext context = provider_context(app);  // reads the settings
  const AppSettings& settings = context.settings;

  // A provider goes on when its flag is the one its last start got, it hands its sessions to the
  // same channel, its settings are the same and it is still at work; every other one is stopped
  // (and started again below when enabled).
  const auto old = state->provider_stop_flags();
  StopFlag ProviderStopFlags::*const members[3] = {&ProviderStopFlags::acc, &ProviderStopFlags::iracing,
                                                   &ProviderStopFlags::ams2};
  StopFlag old_flags[3];
  bool keep[3] = {false, false, false};
  for (size_t i = 0; i < 3; ++i) {
    if (old) old_flags[i] = (*old).*members[i];
    auto slot = record->get(i);
    keep[i] = old_flags[i] && slot && slot->flag == old_flags[i] && slot->sender == sender &&
              slot->settings == provider_settings(settings, i) && slot->instance && slot->instance->at_work();
    if (!keep[i]) {
      if (old_flags[i]) old_flags[i]->store(true);
      record->set(i, std::nullopt);
    }
  }
  state->set_provider_stop_flags(std::nullopt);

  if (options.pause_wait) co_await options.pause_wait(options.pause);
  else co_await rt::sleep_for(options.pause);

  ProviderStopFlags fresh;
  for (size_t i = 0; i < 3; ++i) fresh.*members[i] = keep[i] ? old_flags[i] : make_stop_flag();
  state->set_provider_stop_flags(fresh);

  const bool enabled[3] = {settings.acc_enabled, settings.iracing_enabled, settings.ams2_enabled};
  const char* const disabled_lines[3] = {"ACC provider disabled in settings", "iRacing provider disabled in settings",
                                         "AMS2 provider disabled in settings"};
  for (size_t i = 0; i < 3; ++i) {
    if (!enabled[i]) {
      log::info(kTarget, "{}", disabled_lines[i]);
      continue;
    }
    if (keep[i]) continue;
    auto instance = std::make_shared<ProviderInstance>();
    record->set(i, ProviderSlot{provider_settings(settings, i), fresh.*members[i], sender, instance});
    if (i == kAcc) {
      auto start = [context, sender, stop = fresh.acc, config = options.acc] {
        return start_acc_provider(context, sender, stop, config);
      };
      start_folder_provider(app, "acc", std::move(start), options, std::move(instance));
    } else if (i == kIracing) {
      auto start = [context, sender, stop = fresh.iracing, config = options.iracing] {
        return start_iracing_provider(context, sender, stop, config);
      };
      start_folder_provider(app, "iracing", std::move(start), options, std::move(instance));
    } else {
      app.runtime().spawn(start_ams2(app, sender, fresh.ams2, options, std::move(instance)), "start_ams2_provider");
    }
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

FolderProviderState folder_provider_state(shell::App& app, std::string_view sim_id) {
  auto record = app.state<ProviderRecord>();
  if (!record || (sim_id != "acc" && sim_id != "iracing")) return FolderProviderState::not_started;
  auto slot = record->get(sim_id == "acc" ? kAcc : kIracing);
  if (!slot || !slot->instance) return FolderProviderState::not_started;
  return slot->instance->folder_state();
}

rt::Task<void> reload_providers(shell::App& app, BundleSender sender, ProviderReloadOptions options) {
  auto queue = reload_queue(app);
  auto done = std::make_shared<rt::Channel<bool>>(co_await asio::this_coro::executor, 1);
  auto job = std::make_shared<ProviderReloadQueue::Job>(
      ProviderReloadQueue::Job{std::move(sender), std::move(options), done});
  if (queue->push(std::move(job))) app.runtime().spawn(drain_reloads(app, queue), "provider reloads");
  co_await done->async_receive(as_tuple(asio::use_awaitable));
}

}  // namespace kv
