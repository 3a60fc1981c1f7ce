/*
 * Runs the ACC provider. It finds the MoTeC folder and starts a provider thread whose watcher
 * pairs each reported .ld with its .ldx, and whose poll scan finds pairs the watcher did not
 * report. For each pair it claims the session name in processing_sessions, waits for the .ld to
 * stop changing, and sends a SessionBundle through the provider's sender. The claim keeps the
 * watcher and the poll scan from waiting for one session twice at once; it is released when the
 * stability task ends or is dropped unstarted. The shared AccProvider holds the folder, sender,
 * stop flag, config, name sets and a pointer to the thread's ProviderTasks.
 */
#include "providers/sims/acc.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <map>

#include "path_detect/detect.hpp"
#include "path_detect/path_text.hpp"
#include "providers/session_file.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kv {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::providers::sims::acc";
constexpr ProviderVoice kVoice{kTarget, "ACC", "new .ld files", "existing pairs ignored"};

// The extension without its dot, lower-cased; none when absent or not UTF-8.
std::optional<std::string> lower_extension(const fs::path& path) {
  std::string ext = path.extension().native();
  // A size under 2 means no extension or a bare dot. Only ASCII letters are lowered, so ".LDX"
  // gives "ldx" and other bytes stay as they are.
  if (ext.size() < 2 || !is_valid_utf8(ext)) return std::nullopt;
  ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

// The claim is taken by value, so the name stays claimed for as long as this coroutine frame
// lives.
rt::Task<void> await_acc_stability(std::shared_ptr<AccProvider> provider, ClaimedName claim, fs::path ld_path,
                                   fs::path ldx_path) {
  const auto& config = provider->config.stability;
  const std::string name = loggable_name(claim.name());
  log::info(kTarget, "ACC: Waiting for file stability ({}s): {}",
            whole_seconds(config.poll_interval * config.stable_polls), name);
  const auto outcome = co_await wait_for_stability(ld_path, config);
  switch (outcome.decision) {
    case StabilityDecision::Ready: {
      log::info(kTarget, "ACC: File stable, emitting bundle: {}", name);
      SessionBundle bundle{"acc", claim.name(), ld_path, ldx_path, utc_now()};
      // as_tuple turns a closed or cancelled channel into an error code rather than an exception.
      auto [ec] = co_await provider->sender->async_send(asio::error_code{}, std::move(bundle),
                                                        asio::experimental::as_tuple(asio::use_awaitable));
      auto state = co_await asio::this_coro::cancellation_state;
      // The failure is logged only when this coroutine was not cancelled, so a stop that cancels
      // the send stays quiet.
      if (ec && state.cancelled() == asio::cancellation_type::none)
        log::error(kTarget, "ACC: Failed to send bundle to upload engine: {}", "channel closed");
      break;
    }
    case StabilityDecision::Missing:
      log::warn(kTarget, "ACC: Empty or missing .ld after stability wait: {}", name);
      break;
    case StabilityDecision::Wait:
      log::warn(kTarget, "ACC: File not stable within {}s — skipping upload: {}", whole_seconds(config.max_wait), name);
      break;
  }
}  // the claim is released here, and also when a stop cancels the wait

// The sibling that completes a pair, when it is a regular file (one that is not is logged).
std::optional<fs::path> regular_sibling(const fs::path& path, std::string_view extension,
                                        std::string_view target = kTarget, std::string_view prefix = "ACC: ") {
  auto sibling = platform::find_sibling_with_extension(path, extension);
  // A missing sibling answers none without a log line; one that exists but is not a regular file
  // is logged by keep_session_file and also answers none.
  if (sibling && !keep_session_file(target, prefix, *sibling)) return std::nullopt;
  return sibling;
}

// The watcher's pairing: a .ld waits in `pending_ld` until its .ldx is reported or found on disk.
class AccPairing {
 public:
  explicit AccPairing(std::shared_ptr<AccProvider> provider) : provider_(std::move(provider)) {}

  void handle(const fs::path& path) {
    auto ext = lower_extension(path);
    if (!ext) return;
    if (*ext == "ld") on_ld(path);
    else if (*ext == "ldx") on_ldx(path);
  }

 private:
  void on_ld(const fs::path& path) {
    auto name = acc_session_name(path);
    if (!name) return;
    log::debug(kTarget, "ACC: Detected .ld file: {}", quoted_path(path));
    if (!keep_session_file(kTarget, "ACC: ", path)) return;
    // The .ld is recorded before the sibling check, so a .ldx reported later still finds it; a
    // second .ld with the same name replaces the path.
    pending_ld_[*name] = path;
    if (auto ldx = regular_sibling(path, "ldx")) {
      pending_ld_.erase(*name);
      schedule_acc_session(provider_, path, *ldx, *name);
    }
  }

  void on_ldx(const fs::path& path) {
    auto name = acc_session_name(path);
    if (!name) return;
    if (!keep_session_file(kTarget, "ACC: ", path)) return;
    // A pending .ld for this name is used before anything on disk is looked at.
    if (auto pending = pending_ld_.find(*name); pending != pending_ld_.end()) {
      fs::path ld = std::move(pending->second);
      pending_ld_.erase(pending);
      log::debug(kTarget, "ACC: .ldx appeared for pending .ld: {}", loggable_name(*name));
      schedule_acc_session(provider_, ld, path, *name);
    } else if (auto ld = regular_sibling(path, "ld")) {
      log::debug(kTarget, "ACC: .ldx matched existing .ld on disk: {}", loggable_name(*name));
      schedule_acc_session(provider_, *ld, path, *name);
    }
  }

  std::shared_ptr<AccProvider> provider_;
  std::map<std::string, fs::path> pending_ld_;
};
}  // namespace

std::optional<std::string> acc_session_name(const fs::path& path) {
  // The stem keeps its case and everything before the last dot; for example, "race.1.ld" gives
  // "race.1".
  std::string stem = path.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::vector<AccPair> acc_pairs_in(const std::vector<platform::FolderEntry>& listing, std::string_view target,
                                  std::string_view prefix) {
  std::vector<AccPair> out;
  for (const auto& entry : listing) {
    // This compares the exact, case-sensitive ".ld", while the watcher compares a lower-cased
    // extension.
    if (entry.path.extension().native() != ".ld") continue;
    auto name = acc_session_name(entry.path);
    // The listing's own regular_file flag is used here, with no fresh check of the file.
    if (!name || !keep_session_file(target, prefix, entry.path, entry.regular_file)) continue;
    auto ldx = regular_sibling(entry.path, "ldx", target, prefix);
    if (!ldx) continue;
    out.push_back({*name, entry.path, *ldx, entry.last_write_time});
  }
  return out;
}

void schedule_acc_session(const std::shared_ptr<AccProvider>& provider, const fs::path& ld_path,
                          const fs::path& ldx_path, const std::string& session_name) {
  auto& set = provider->names->processing_sessions;
  // The claim fails while a wait for this name is in progress from the watcher or the poll scan;
  // this report is then dropped, not queued.
  if (!set.try_claim(session_name)) {
    log::debug(kTarget, "ACC: Already processing session {}", loggable_name(session_name));
    return;
  }
  ClaimedName claim(provider->names, set, session_name);
  // A provider that is stopping starts nothing; the dropped task releases the claim.
  provider->tasks->spawn(await_acc_stability(provider, std::move(claim), ld_path, ldx_path), "ACC stability");
}

rt::Task<void> poll_acc_folder(std::shared_ptr<AccProvider> provider) {
  auto candidates = [](const std::vector<platform::FolderEntry>& listing) {
    return acc_pairs_in(listing, kTarget, "ACC: ");
  };
  SeenSessions seen;
  // Every pair present at baseline is noted with its write time, so the poll scan skips it until
  // it is rewritten.
  auto baseline = [&](const std::vector<platform::FolderEntry>& listing) {
    return seen.note_all(candidates(listing), [](const AccPair& c) { return c.stem; });
  };
  auto later = [&](const std::vector<platform::FolderEntry>& listing) {
    const auto now = fs::file_time_type::clock::now();
    for (auto& c : candidates(listing)) {
      // A pair seen at the same or a later write time is skipped; a rewrite with a newer time
      // passes.
      if (seen.unchanged(c.stem, c.written)) continue;
      // Written moments ago: probably still being written; look again at the next tick.
      if (c.written <= now &&
          std::chrono::duration_cast<std::chrono::seconds>(now - c.written) <= provider->config.poll_fresh_age)
        continue;
      // This is reached only for a pair that is not fresh. Its write time lies in the future, or
      // it is older than poll_fresh_age in whole seconds (with 30 s, a pair written 40 s ago).
      // Noting it keeps the next tick from scheduling it again.
      seen.note(c.stem, c.written);
      log::info(kTarget, "ACC: Poll scan found new pair: {}", loggable_name(c.stem));
      schedule_acc_session(provider, c.ld_path, c.ldx_path, c.stem);
    }
  };
  // seen and the lambdas are locals of this frame captured by reference; awaiting run_poll_scan
  // here keeps them alive for every call.
  co_await run_poll_scan(kVoice, provider->folder, provider->config.watch.poll_scan_interval, provider->stop, baseline,
                         later);
}

rt::Task<void> watch_acc_folder(std::shared_ptr<AccProvider> provider) {
  // The path rule shares ownership of the pairing, so the pending .ld map lives as long as the
  // std::function that holds it.
  auto pairing = std::make_shared<AccPairing>(provider);
  // Named first: g++ 12 destroys a capturing lambda temporary of a co_await expression twice.
  auto poll_scan = poll_acc_folder(provider);
  PathRule on_path = [pairing](const fs::path& path) { pairing->handle(path); };
  co_await run_folder_watcher(*provider->tasks, kVoice, provider->folder, provider->config.watch, provider->stop,
                              std::move(poll_scan), std::move(on_path));
}

std::shared_ptr<ProviderThread> run_acc_watcher_thread(std::shared_ptr<AccProvider> provider) {
  return start_provider_thread("ACC provider", [provider](ProviderTasks& tasks) {
    // Set on the provider thread before the watcher coroutine is made, so every spawn in this file
    // goes to that thread's context.
    provider->tasks = &tasks;
    return watch_acc_folder(provider);
  });
}

std::shared_ptr<ProviderThread> start_acc_provider(const ProviderContext& context, BundleSender sender, StopFlag stop,
                                                   AccProviderConfig config) {
  fs::path folder;
  // A configured path wins over registry detection; with neither, no thread starts and the answer
  // is null.
  if (context.settings.acc_watch_path) {
    folder = *context.settings.acc_watch_path;
  } else if (auto detected = detect_acc_motec_path(*context.registry)) {
    log::info(kTarget, "ACC: Auto-detected MoTeC path: {}", quoted_path(*detected));
    folder = *detected;
  } else {
    log::warn(kTarget, "ACC: MoTeC folder not found. Provider idle.");
    return nullptr;
  }
  std::error_code ec;
  // A status failure is treated like a folder that does not exist.
  if (!fs::exists(fs::status(folder, ec)) || ec) {
    log::warn(kTarget, "ACC: Watch path does not exist: {}", quoted_path(folder));
    return nullptr;
  }
  log::info(kTarget, "ACC: Starting file watcher on {}", quoted_path(folder));
  auto provider = std::make_shared<AccProvider>();
  provider->folder = std::move(folder);
  provider->sender = std::move(sender);
  provider->stop = std::move(stop);
  provider->config = config;
  provider->names = context.names;
  return run_acc_watcher_thread(std::move(provider));
}

}  // namespace kv
