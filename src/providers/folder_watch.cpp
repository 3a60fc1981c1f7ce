/*
 * Runs the two loops a folder provider shares. A poll scan lists the folder on each tick, gives
 * the first listing to the baseline rule and each later one to the listing rule. A watcher spawns
 * that scan as a sibling task, reads debounced batches and passes each path to the path rule. Both
 * loops end on the stop flag or on an aborted wait, and the watcher also returns on a Closed
 * delivery.
 */
#include "providers/folder_watch.hpp"

#include "path_detect/path_text.hpp"
#include "providers/debounced_watcher.hpp"
#include "runtime/interval.hpp"
#include "support/log.hpp"

namespace kv {
namespace fs = std::filesystem;

namespace {
bool is_abort(const asio::system_error& e) { return e.code() == asio::error::operation_aborted; }
}  // namespace

rt::Task<void> run_poll_scan(ProviderVoice voice, fs::path folder, std::chrono::nanoseconds interval, StopFlag stop,
                             BaselineRule baseline, ListingRule later) {
  rt::Interval ticks(co_await asio::this_coro::executor, interval);
  bool have_baseline = false;
  for (;;) {
    if (stop->load()) {
      log::info(voice.target, "{}: Poll scan stopped", voice.prefix);
      co_return;
    }
    try {
      co_await ticks.tick();
    } catch (const asio::system_error& e) {
      // Only operation_aborted ends the scan quietly; any other failure leaves the task, and
      // start_provider_thread's spawn ends the process on it.
      if (!is_abort(e)) throw;
      if (stop->load()) log::info(voice.target, "{}: Poll scan stopped", voice.prefix);
      co_return;
    }
    std::error_code ec;
    // A missing folder, or one whose status fails, is skipped for this tick without taking the
    // baseline, so the baseline is the first listing of a folder that exists.
    if (!fs::exists(fs::status(folder, ec)) || ec) continue;
    auto listing = platform::list_folder_sorted(folder, ec);
    // A failed listing is only logged; whatever list_folder_sorted returned still goes to the
    // rules below.
    if (ec)
      log::debug(voice.target, "{}: poll scan read_dir failed: {} (os error {})", voice.prefix, ec.message(),
                 ec.value());
    // The baseline listing is never passed to `later`, so what already lies in the folder is not
    // treated as new.
    if (!have_baseline) {
      have_baseline = true;
      const size_t recorded = baseline(listing);
      log::info(voice.target, "{}: Poll scan baseline — {} {}", voice.prefix, recorded, voice.baseline_what);
      continue;
    }
    later(listing);
  }
}

rt::Task<void> run_folder_watcher(ProviderTasks& tasks, ProviderVoice voice, fs::path folder, WatchTimings timings,
                                  StopFlag stop, rt::Task<void> poll_scan, PathRule on_path) {
  tasks.spawn(std::move(poll_scan), std::string(voice.prefix) + " poll scan");
  // Returning here ends the watcher task, and start_provider_thread then cancels the poll scan
  // that was already spawned.
  auto created = DebouncedWatcher::create(tasks.io(), timings.debounce);
  if (!created) {
    log::error(voice.target, "{}: Failed to create debouncer: {}", voice.prefix, created.error().outer());
    co_return;
  }
  auto watcher = *created;
  // Closes the watcher however this frame ends: return, break, exception or cancellation.
  struct CloseOnExit {
    std::shared_ptr<DebouncedWatcher> w;
    ~CloseOnExit() { w->close(); }
  } close_on_exit{watcher};

  if (auto watching = watcher->watch(folder); !watching) {
    log::error(voice.target, "{}: Failed to watch path {}: {}", voice.prefix, quoted_path(folder),
               watching.error().outer());
    log::warn(voice.target, "{}: Relying on poll scan fallback for {}", voice.prefix, quoted_path(folder));
  } else {
    log::info(voice.target, "{}: Watching {} for {}", voice.prefix, quoted_path(folder), voice.watching_what);
  }

  // The stop wakes the wait for the next batch on this provider's thread.
  auto woken = stop->on_stop([&io = tasks.io(), watcher] { asio::post(io, [watcher] { watcher->wake(); }); });
  for (;;) {
    if (stop->load()) {
      log::info(voice.target, "{}: File watcher stopped", voice.prefix);
      break;
    }
    WatchDelivery delivery;
    try {
      // With receive_wait set, a quiet period yields a Timeout delivery and the loop only rechecks
      // the stop flag.
      delivery = co_await watcher->next(timings.receive_wait);
    } catch (const asio::system_error& e) {
      if (!is_abort(e)) throw;
      break;
    }
    switch (delivery.kind) {
      case WatchDelivery::Kind::Batch:
        for (const auto& path : delivery.paths) on_path(path);
        break;
      case WatchDelivery::Kind::Error:
        log::error(voice.target, "{}: Watcher error: {}", voice.prefix, delivery.error);
        break;
      case WatchDelivery::Kind::Timeout: break;
      // Closed returns at once; close_on_exit still runs during unwinding.
      case WatchDelivery::Kind::Closed: co_return;
    }
  }
}

}  // namespace kv
