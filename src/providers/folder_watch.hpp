#pragma once
// The part of a folder provider that ACC and iRacing share: the watcher task (the debounced
// watcher, its receive loop and the stop flag) and the skeleton of the 10 s poll scan (ticks,
// baseline, listing failures). The providers plug in their per-path and per-listing rules.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_names.hpp"
#include "providers/provider_thread.hpp"
#include "runtime/runtime.hpp"
#include "sync_types/stop_flag.hpp"

namespace kv {

// Timings of the watcher and the poll scan (fixed in the program; tests shorten them).
struct WatchTimings {
  std::chrono::nanoseconds debounce = std::chrono::seconds(2);  // WATCH_DEBOUNCE
  // None: the watcher waits for its next batch until the stop flag wakes it (no wake-up at idle).
  std::optional<std::chrono::nanoseconds> receive_wait;
  std::chrono::nanoseconds poll_scan_interval = std::chrono::seconds(10);  // POLL_SCAN_INTERVAL
};

// The words in which one provider's shared messages differ.
struct ProviderVoice {
  std::string_view target;         // log target
  std::string_view prefix;         // "ACC" or "iRacing"
  std::string_view watching_what;  // "new .ld files" / ".ibt changes"
  std::string_view baseline_what;  // "existing pairs ignored" / "existing .ibt ignored"
};

// What a poll scan has seen of each session: the modification time its file had then.
class SeenSessions {
 public:
  // Notes each session of `sessions` (name_of(session), session.written); answers how many.
  template <class Session, class NameOf>
  size_t note_all(const std::vector<Session>& sessions, NameOf name_of) {
    for (const auto& session : sessions) note(name_of(session), session.written);
    return sessions.size();
  }
  void note(const std::string& name, std::filesystem::file_time_type written) { seen_[name] = written; }
  // Seen before, and not written since.
  bool unchanged(const std::string& name, std::filesystem::file_time_type written) const {
    auto seen = seen_.find(name);
    return seen != seen_.end() && seen->second >= written;
  }

 private:
  std::map<std::string, std::filesystem::file_time_type> seen_;
};

using ListingRule = std::function<void(const std::vector<platform::FolderEntry>&)>;
using BaselineRule = std::function<size_t(const std::vector<platform::FolderEntry>&)>;
using PathRule = std::function<void(const std::filesystem::path&)>;

// Every tick (the first at once) lists the folder; the first listing is handed to `baseline`,
// later ones to `later`. Ends when the stop flag is seen or the task is cancelled.
rt::Task<void> run_poll_scan(ProviderVoice voice, std::filesystem::path folder, std::chrono::nanoseconds interval,
                             StopFlag stop, BaselineRule baseline, ListingRule later);

// Starts `poll_scan` beside itself, watches the folder and hands each reported path to `on_path`
// until the stop flag is set; without a watch it goes on and leaves the work to the poll scan.
rt::Task<void> run_folder_watcher(ProviderTasks& tasks, ProviderVoice voice, std::filesystem::path folder,
                                  WatchTimings timings, StopFlag stop, rt::Task<void> poll_scan, PathRule on_path);

}  // namespace kv
