#pragma once
// The iRacing folder provider: watches the telemetry folder, waits for each .ibt file until iRacing
// has finished it and hands it to the upload engine as one SessionBundle.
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

struct IracingProviderConfig {
  WatchTimings watch;
  StabilityConfig finalization = IRACING_FINALIZATION;
  // The poll scan schedules only files untouched for this long.
  std::chrono::nanoseconds poll_quiet_age = std::chrono::seconds(120);
};

// One running provider instance; shared by its tasks on the provider thread.
struct IracingProvider {
  std::filesystem::path folder;
  BundleSender sender;
  StopFlag stop;
  IracingProviderConfig config;
  std::shared_ptr<ProviderNameSets> names;
  ProviderTasks* tasks = nullptr;
};

// An extension of "ibt" in any letter case.
bool is_ibt_file(const std::filesystem::path& path);
// The stem as UTF-8, white space trimmed; none when missing, not UTF-8 or empty.
std::optional<std::string> session_name_from_path(const std::filesystem::path& path);

// One iRacing session of a folder: its .ibt file.
struct IracingFile {
  std::string name;
  std::filesystem::path path;
  std::filesystem::file_time_type written;  // from the listing
};
// The sessions of a folder listing, in its order: each regular .ibt file with a session name. A
// file that is not regular is logged with `target` and the line prefix `prefix`.
std::vector<IracingFile> iracing_files_in(const std::vector<platform::FolderEntry>& listing, std::string_view target,
                                          std::string_view prefix);

// Resolves the folder (setting, else detection), checks that it exists and starts the provider
// thread; nullptr when the provider stays idle.
std::shared_ptr<ProviderThread> start_iracing_provider(const ProviderContext& context, BundleSender sender,
                                                       StopFlag stop, IracingProviderConfig config = {});

std::shared_ptr<ProviderThread> run_iracing_watcher_thread(std::shared_ptr<IracingProvider> provider);
rt::Task<void> watch_iracing_folder(std::shared_ptr<IracingProvider> provider);
rt::Task<void> poll_iracing_folder(std::shared_ptr<IracingProvider> provider);
// Claims the name in finalizing_sessions and starts its finalization wait.
void schedule_iracing_finalization(const std::shared_ptr<IracingProvider>& provider, const std::string& session_name,
                                   const std::filesystem::path& ibt_path);

}  // namespace kv
