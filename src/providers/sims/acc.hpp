#pragma once
// The ACC folder provider: watches the MoTeC folder, pairs each .ld with its .ldx, waits until the
// .ld has stopped growing and hands the pair to the upload engine as one SessionBundle.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_names.hpp"
#include "providers/folder_watch.hpp"
#include "providers/provider_context.hpp"
#include "providers/provider_thread.hpp"
#include "providers/stability.hpp"
#include "sync_types/session_bundle.hpp"
#include "sync_types/stop_flag.hpp"

namespace kv {

struct AccProviderConfig {
  WatchTimings watch;
  StabilityConfig stability = ACC_STABILITY;
  // The poll scan leaves a pair whose .ld is at most this many whole seconds old for the next tick.
  std::chrono::seconds poll_fresh_age = std::chrono::seconds(3);
};

// One running provider instance; shared by its tasks on the provider thread.
struct AccProvider {
  std::filesystem::path folder;
  BundleSender sender;
  StopFlag stop;
  AccProviderConfig config;
  std::shared_ptr<ProviderNameSets> names;
  ProviderTasks* tasks = nullptr;
};

// The file name without its extension, as UTF-8, not trimmed; none when missing, not UTF-8 or empty.
std::optional<std::string> acc_session_name(const std::filesystem::path& path);

// One ACC session of a folder: a ".ld" file and the ".ldx" beside it.
struct AccPair {
  std::string stem;
  std::filesystem::path ld_path;
  std::filesystem::path ldx_path;
  std::filesystem::file_time_type written;  // the .ld's modification time, from the listing
};
// The sessions of a folder listing, in its order: each file named exactly ".ld" with a session
// name, and the ".ldx" beside it found ignoring letter case, both regular files. A file that is not
// regular is logged with `target` and the line prefix `prefix`.
std::vector<AccPair> acc_pairs_in(const std::vector<platform::FolderEntry>& listing, std::string_view target,
                                  std::string_view prefix);

// Resolves the folder (setting, else detection), checks that it exists and starts the provider
// thread; nullptr when the provider stays idle.
std::shared_ptr<ProviderThread> start_acc_provider(const ProviderContext& context, BundleSender sender, StopFlag stop,
                                                   AccProviderConfig config = {});

std::shared_ptr<ProviderThread> run_acc_watcher_thread(std::shared_ptr<AccProvider> provider);
rt::Task<void> watch_acc_folder(std::shared_ptr<AccProvider> provider);
rt::Task<void> poll_acc_folder(std::shared_ptr<AccProvider> provider);
// Claims the name in processing_sessions and starts its stability wait.
void schedule_acc_session(const std::shared_ptr<AccProvider>& provider, const std::filesystem::path& ld_path,
                          const std::filesystem::path& ldx_path, const std::string& session_name);

}  // namespace kv
