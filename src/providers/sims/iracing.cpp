/*
 * Watches the iRacing telemetry folder for .ibt files and turns each finished one into a
 * SessionBundle on the upload channel. Files reach schedule_iracing_finalization two ways: path
 * events from the folder watcher through handle_reported_path, and a periodic poll whose baseline
 * notes the files already listed and whose later scans schedule only files that are quiet and have
 * a new write time. Scheduling claims the session name in the shared finalizing set, so one name
 * has at most one wait running; the wait task holds that claim and sends the bundle only when the
 * file is judged stable.
 */
#include "providers/sims/iracing.hpp"

#include <asio/experimental/as_tuple.hpp>

#include "path_detect/detect.hpp"
#include "path_detect/path_text.hpp"
#include "providers/session_file.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kv {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::providers::sims::iracing";
constexpr ProviderVoice kVoice{kTarget, "iRacing", ".ibt changes", "existing .ibt ignored"};

// The same six characters std::isspace accepts in the C locale, without depending on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

rt::Task<void> await_iracing_finalization(std::shared_ptr<IracingProvider> provider, ClaimedName claim,
                                          fs::path ibt_path) {
  const auto& config = provider->config.finalization;
  const std::string name = loggable_name(claim.name());
  log::info(kTarget, "iRacing: Waiting for session finalization: {} (stable {}s + mtime quiescence {}s)", name,
            whole_seconds(config.poll_interval * config.stable_polls),
            whole_seconds(config.mtime_quiescence.value_or(std::chrono::nanoseconds(0))));
  // Suspends until wait_for_stability decides; only Ready sends a bundle, and the other two
  // outcomes only log.
  const auto outcome = co_await wait_for_stability(ibt_path, config);
  switch (outcome.decision) {
    case StabilityDecision::Ready: {
      log::info(kTarget, "iRacing: Session finalized ({} bytes), emitting: {}", outcome.last_size, name);
      SessionBundle bundle{"iracing", claim.name(), ibt_path, std::nullopt, utc_now()};
      auto [ec] = co_await provider->sender->async_send(asio::error_code{}, std::move(bundle),
                                                        asio::experimental::as_tuple(asio::use_awaitable));
      auto state = co_await asio::this_coro::cancellation_state;
      // A send that fails because the task was cancelled, as when the provider stops, is not
      // logged.
      if (ec && state.cancelled() == asio::cancellation_type::none)
        log::error(kTarget, "iRacing: Failed to send bundle to upload engine: {}", "channel closed");
      break;
    }
    case StabilityDecision::Missing:
      log::warn(kTarget, "iRacing: Empty or missing .ibt after finalization wait: {}", name);
      break;
    case StabilityDecision::Wait:
      log::warn(kTarget, "iRacing: Session not finalized within {}s — skipping upload: {}",
                whole_seconds(config.max_wait), name);
      break;
  }
}  // the claim is released here, and also when a stop cancels the wait

void handle_reported_path(const std::shared_ptr<IracingProvider>& provider, const fs::path& path) {
  // Events for other files, for names that are not valid UTF-8 or are all white space, and for
  // files keep_session_file rejects are dropped here.
  if (!is_ibt_file(path)) return;
  log::debug(kTarget, "iRacing: Detected .ibt activity: {}", quoted_path(path));
  auto name = session_name_from_path(path);
  if (!name) return;
  if (!keep_session_file(kTarget, "iRacing: ", path)) return;
  schedule_iracing_finalization(provider, *name, path);
}
}  // namespace

bool is_ibt_file(const fs::path& path) {
  const std::string ext = path.extension().native();
  // Example: ".ibt" and ".IBT" both match; the size check turns away longer extensions before the
  // case-insensitive compare.
  return ext.size() == 4 && platform::equals_ignoring_ascii_case(ext, ".ibt");
}

std::optional<std::string> session_name_from_path(const fs::path& path) {
  const std::string stem = path.stem().native();
  // Example: a stem "  race 1 " gives "race 1"; a stem that is empty after trimming gives no name.
  if (!is_valid_utf8(stem)) return std::nullopt;
  std::string_view s = stem;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

void schedule_iracing_finalization(const std::shared_ptr<IracingProvider>& provider, const std::string& session_name,
                                   const fs::path& ibt_path) {
  auto& set = provider->names->finalizing_sessions;
  // try_claim fails when the name is already claimed, so a second event for a session already
  // waiting is only logged.
  if (!set.try_claim(session_name)) {
    log::debug(kTarget, "iRacing: Already waiting for session finalization: {}", loggable_name(session_name));
    return;
  }
  // The claim releases the name when it is destroyed, which is why it is moved into the task
  // rather than kept here.
  ClaimedName claim(provider->names, set, session_name);
  // A provider that is stopping starts nothing; the dropped task releases the claim.
  provider->tasks->spawn(await_iracing_finalization(provider, std::move(claim), ibt_path), "iRacing finalization");
}

std::vector<IracingFile> iracing_files_in(const std::vector<platform::FolderEntry>& listing, std::string_view target,
                                          std::string_view prefix) {
  std::vector<IracingFile> out;
  for (const auto& entry : listing) {
    if (!is_ibt_file(entry.path)) continue;
    auto name = session_name_from_path(entry.path);
    if (!name || !keep_session_file(target, prefix, entry.path, entry.regular_file)) continue;
    out.push_back({*name, entry.path, entry.last_write_time});
  }
  return out;
}

rt::Task<void> poll_iracing_folder(std::shared_ptr<IracingProvider> provider) {
  auto candidates = [](const std::vector<platform::FolderEntry>& listing) {
    return iracing_files_in(listing, kTarget, "iRacing: ");
  };
  SeenSessions seen;
  auto baseline = [&](const std::vector<platform::FolderEntry>& listing) {
    // The baseline notes every candidate's name and write time in `seen` without scheduling any of
    // them.
    return seen.note_all(candidates(listing), [](const IracingFile& c) { return c.name; });
  };
  auto later = [&](const std::vector<platform::FolderEntry>& listing) {
    for (auto& c : candidates(listing)) {
      // The listing's own time: each poll looks each entry up once.
      if (!was_written_before(c.written, provider->config.poll_quiet_age)) {
        log::debug(kTarget, "iRacing: Poll skip — still writing: {}", loggable_name(c.name));
        continue;
      }
      // A name already noted with the same write time is skipped; a new write time is noted and
      // scheduled again, and the name claim keeps this from starting a second wait while one runs.
      if (seen.unchanged(c.name, c.written)) continue;
      seen.note(c.name, c.written);
      log::info(kTarget, "iRacing: Poll scan — session finalized, scheduling: {}", loggable_name(c.name));
      schedule_iracing_finalization(provider, c.name, c.path);
    }
  };
  co_await run_poll_scan(kVoice, provider->folder, provider->config.watch.poll_scan_interval, provider->stop, baseline,
                         later);
}

rt::Task<void> watch_iracing_folder(std::shared_ptr<IracingProvider> provider) {
  // Named first: g++ 12 destroys a capturing lambda temporary of a co_await expression twice.
  auto poll_scan = poll_iracing_folder(provider);
  PathRule on_path = [provider](const fs::path& path) { handle_reported_path(provider, path); };
  // The poll task goes to run_folder_watcher together with the path rule, so both sources feed
  // schedule_iracing_finalization.
  co_await run_folder_watcher(*provider->tasks, kVoice, provider->folder, provider->config.watch, provider->stop,
                              std::move(poll_scan), std::move(on_path));
}

std::shared_ptr<ProviderThread> run_iracing_watcher_thread(std::shared_ptr<IracingProvider> provider) {
  return start_provider_thread("iRacing provider", [provider](ProviderTasks& tasks) {
    // The tasks pointer is set on the provider thread before the watch starts, so the spawn in
    // schedule_iracing_finalization has somewhere to run.
    provider->tasks = &tasks;
    return watch_iracing_folder(provider);
  });
}

std::shared_ptr<ProviderThread> start_iracing_provider(const ProviderContext& context, BundleSender sender,
                                                       StopFlag stop, IracingProviderConfig config) {
  fs::path folder;
  // A configured watch path is used as given, without detection; either way the folder must exist,
  // as checked below.
  if (context.settings.iracing_watch_path) {
    folder = *context.settings.iracing_watch_path;
  } else if (auto detected = detect_iracing_telemetry_path()) {
    log::info(kTarget, "iRacing: Auto-detected telemetry path: {}", quoted_path(*detected));
    folder = *detected;
  } else {
    log::warn(kTarget, "iRacing: Telemetry folder not found. Provider idle.");
    return nullptr;
  }
  std::error_code ec;
  // A status error counts the same as a missing folder: the provider stays idle and nullptr is
  // returned, as in the cases above.
  if (!fs::exists(fs::status(folder, ec)) || ec) {
    log::warn(kTarget, "iRacing: Watch path does not exist: {}", quoted_path(folder));
    return nullptr;
  }
  log::info(kTarget, "iRacing: Starting file watcher on {} (finalize: {}s stable + {}s mtime quiescence)",
            quoted_path(folder), 60, 120);
  auto provider = std::make_shared<IracingProvider>();
  provider->folder = std::move(folder);
  provider->sender = std::move(sender);
  provider->stop = std::move(stop);
  provider->config = config;
  provider->names = context.names;
  return run_iracing_watcher_thread(std::move(provider));
}

}  // namespace kv
