#pragma once
// Restarting the simulator providers from the settings, and the on-demand scan of the folders.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "providers/provider_thread.hpp"
#include "providers/sims/acc.hpp"
#include "providers/sims/ams2/ams2_provider.hpp"
#include "providers/sims/iracing.hpp"
#include "shell/app.hpp"
#include "sync_types/session_bundle.hpp"

namespace kv {

inline constexpr std::chrono::milliseconds PROVIDER_RELOAD_PAUSE{150};
// An iRacing file must be untouched this long before the scan hands it on.
inline constexpr std::chrono::seconds SCAN_IRACING_QUIET_AGE{120};
// The scan hands its sessions on this many at a time, the next batch once fewer than this many
// are on their way to the service.
inline constexpr size_t SCAN_BATCH = 32;

// What a reload hands the providers it starts; the program uses the defaults, tests shorten them.
struct ProviderReloadOptions {
  std::chrono::milliseconds pause = PROVIDER_RELOAD_PAUSE;
  // Empty: the pause sleeps. Tests hold a reload in its pause here.
  std::function<rt::Task<void>(std::chrono::milliseconds)> pause_wait;
  AccProviderConfig acc;
  IracingProviderConfig iracing;
  ams2::Ams2LoopOptions ams2;
  // Told of each provider instance started ("acc", "iracing", "ams2") with the handle that says
  // when it has ended; nothing is told of a folder provider that stays idle.
  std::function<void(std::string_view sim_id, std::shared_ptr<ProviderThread>)> on_started;
};

// Restarts the providers whose settings changed since the reload that started them (switched on or
// off, another folder), and those no longer at work (a folder provider that found no folder, an
// instance that ended): their stop flags are set, a pause, then the ones the settings enable start
// with fresh flags and copies of `sender`, without waiting for the old ones to end. A provider
// whose settings did not change and that still runs goes on with its flag (an AMS2 session being
// recorded is not cut). The first reload starts every enabled provider. Reloads that overlap wait
// their turn in a queue and run one after the other.
rt::Task<void> reload_providers(shell::App& app, BundleSender sender, ProviderReloadOptions options = {});

// What the reloads know of a folder provider ("acc", "iracing") now.
enum class FolderProviderState {
  not_started,  // switched off, or no reload has started it
  starting,     // its start is looking for the folder
  watching,     // its watcher runs on the folder
  idle,         // enabled, but no folder is watched: none found, or its watcher ended
};
FolderProviderState folder_provider_state(shell::App& app, std::string_view sim_id);

// The pairs of the folder in listing order; empty when the folder cannot be listed.
std::vector<AccPair> list_acc_pairs(const std::filesystem::path& folder);

// Hands every session of the configured folders that the queue does not hold as completed or
// unavailable to the engine: the first SCAN_BATCH before it answers, the rest by a task of its own
// as the engine takes them down. Answers how many it hands over. Never fails.
rt::Task<uint32_t> scan_unuploaded_sessions(shell::App& app);

}  // namespace kv
