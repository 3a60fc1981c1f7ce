/*
 * Runs a single session bundle through its upload and records how it ended. Bundles whose shape or
 * files are wrong are marked unavailable without an upload. A bundle with no session token becomes
 * an offline pending row. Any other bundle is uploaded under the caller's time limit, and the
 * outcome is written to the queue, emitted as events and notified. Each of the three endings
 * clears the in-progress mark, lets go of the session's in-flight claim and active count, emits
 * the status and wakes the engine, so the retry ticker's pending pass can follow.
 */
#include "providers/engine/upload_flow.hpp"

// g++ 12 wrongly pairs the coroutine frame's sized delete with another allocation function.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include "api/client.hpp"
#include "api/upload.hpp"
#include "notifications/notify.hpp"
#include "platform/file_names.hpp"
#include "providers/engine/sync_status_event.hpp"
#include "providers/engine/upload_limit.hpp"
#include "providers/engine/upload_outcome.hpp"
#include "queue/upload_queue.hpp"
#include "state/app_state.hpp"
#include "state/persistence.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "sync_engine_state/sync_events.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::providers::engine";
constexpr const char* kSessionExpired = "Sessão expirada — faça login novamente";

std::string shown(const std::filesystem::path& p) { return repair_utf8(p.native()); }

// Why the bundle, as it came, cannot be uploaded in its shape.
std::optional<std::string> shape_failure(const SessionBundle& b) {
  if (auto fault = bundle_shape_fault(b)) return shape_fault_reason(*fault);
  return std::nullopt;
}

// Why the resolved bundle's files cannot be uploaded.
std::optional<std::string> files_failure(const SessionBundle& r) {
  // A FIFO, a device or a link in a file's place counts as missing.
  if (!platform::is_regular_file_entry(r.primary_file))
    return fmt::format("Ficheiro de telemetria não encontrado: {}", shown(r.primary_file));
  // Only ACC needs a second file, and a missing one gets the same reason as the shape check. For
  // other simulators the secondary file is not looked at here.
  if (r.sim_id == "acc") {
    if (!r.secondary_file) return shape_fault_reason(BundleShapeFault::acc_without_ldx);
    if (!platform::is_regular_file_entry(*r.secondary_file))
      return fmt::format("Ficheiro complementar não encontrado: {}", shown(*r.secondary_file));
  }
  return std::nullopt;
}

// Sends "sync:upload_failed"; a bundle without a JSON form (a path that is not valid Unicode)
// sends nothing.
void emit_upload_failed(shell::App& app, const SessionBundle& bundle, const std::string& error,
                        std::optional<bool> permanent) {
  if (auto value = bundle_to_value(bundle))
    app.emit(EVENT_UPLOAD_FAILED, upload_failed_payload(*value, error, permanent));
}

void emit_storage_quota(shell::App& app, SyncEngineState& sync, bool exhausted) {
  set_storage_quota_exhausted(sync, exhausted);
  app.emit(EVENT_STORAGE_QUOTA_EXHAUSTED, storage_quota_payload(exhausted));
}

// Lets go of the bundle: leaves the in-flight set and the active count.
void release(SyncEngineState& sync, const std::string& session_name) {
  sync.inflight_sessions().release(session_name);
  sync.decrement_active_uploads();
}

// The simulators whose per-run upload counts make up the batch total.
constexpr const char* kSimulatorIds[] = {"acc", "iracing", "ams2"};

// Uploads in this run over the three simulators.
uint32_t uploads_this_session(const AppState& state) {
  // The sum is kept in 64 bits and clamped, so it cannot wrap. For example, three counts of 2^31
  // give 3·2^31, which is reported as 4294967295.
  uint64_t n = 0;
  for (const char* id : kSimulatorIds) n += state.files_uploaded_session_for(id);
  return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

}  // namespace

// Whole seconds, truncated: a 90500 ms limit reads "90s".
std::string upload_timeout_text(std::chrono::milliseconds limit) {
  return fmt::format("Timeout após {}s — upload cancelado (sessões grandes demoram vários minutos no servidor)",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

// Whether the queue marks the bundle unavailable or schedules a retry depends only on the error
// text. The retryable flag only sets the event's permanent field, to its negation.
rt::Task<void> record_upload_failure(shell::App& app, const SessionBundle& bundle, std::string error, bool retryable) {
  auto sync = app.state<SyncEngineState>();
  auto queue = app.state<UploadQueue>();
  sync->set_last_error(error);
  // The exhausted flag stays set until a successful upload in process_bundle clears it.
  if (names_full_storage(error)) emit_storage_quota(app, *sync, true);
  if (is_permanent_failure(error)) co_await queue->mark_unavailable(bundle, error);
  else co_await queue->schedule_retry(bundle, error);
  emit_upload_failed(app, bundle, error, !retryable);
  auto text = upload_failed_notification(bundle.session_name, error);
  co_await notify(app, std::move(text.title), std::move(text.body));
}

// Fires the batch-completed event and its notification once no upload is in progress, active or
// queued and the queue has no pending rows.
rt::Task<void> maybe_emit_batch_completed(shell::App& app) {
  auto sync = app.state<SyncEngineState>();
  // The in-memory counts are checked first, so the awaited visit to the queue happens only when
  // they are all idle.
  if (sync->upload_in_progress()) co_return;
  if (sync->active_uploads() != 0) co_return;
  if (sync->queued_uploads() != 0) co_return;
  if (co_await app.state<UploadQueue>()->pending_upload_count() != 0) co_return;
  const uint32_t n = uploads_this_session(*app.state<AppState>());
  log::info(kTarget, "Batch sync completed — {} upload(s) this session", n);
  app.emit(EVENT_BATCH_COMPLETED, batch_completed_payload(n));
  auto text = sync_completed_notification(n);
  co_await notify(app, std::move(text.title), std::move(text.body));
}

// The switch covers each fault; the reason text is also the error stored for the bundle and shown
// to the user.
const char* shape_fault_reason(BundleShapeFault fault) {
  switch (fault) {
    case BundleShapeFault::acc_without_ldx: return "Par ACC incompleto (.ld sem .ldx no mesmo diretório)";
    case BundleShapeFault::iracing_with_second_file: return "Upload iRacing espera apenas um arquivo .ibt";
    case BundleShapeFault::ams2_with_second_file: return "Upload AMS2 espera apenas um arquivo .ams2session.json";
  }
  return "";
}

// Single-bundle form with a limit of its own; the upload worker passes one shared limit to the
// overload instead.
rt::Task<void> process_bundle(shell::App& app, SessionBundle bundle) {
  UploadLimit limit(co_await asio::this_coro::executor);
  co_await process_bundle(app, std::move(bundle), limit);
}

rt::Task<void> process_bundle(shell::App& app, SessionBundle bundle, UploadLimit& limit) {
  auto sync = app.state<SyncEngineState>();
  auto queue = app.state<UploadQueue>();
  auto state = app.state<AppState>();
  // A copy, because the bundle may be replaced by its resolved form while the claim is still
  // released under this name.
  const std::string name = bundle.session_name;

  // Missing or misshapen files: set aside for good, without an upload or a notification.
  std::optional<std::string> unavailable = shape_failure(bundle);
  // Files are resolved only for a well-shaped bundle. The resolved form replaces the bundle only
  // when its files pass, so a file failure is recorded against the bundle as it came.
  if (!unavailable) {
    SessionBundle resolved = resolve_bundle_files(bundle);
    unavailable = files_failure(resolved);
    if (!unavailable) bundle = std::move(resolved);
  }
  if (unavailable) {
    co_await queue->mark_unavailable(bundle, *unavailable);
    emit_upload_failed(app, bundle, *unavailable, true);
    release(*sync, name);
    co_await emit_sync_status(app);
    wake_sync_engine(app);
    co_return;
  }

  // Set only after the checks, so an unavailable bundle never shows as uploading.
  set_upload_in_progress(*sync, name);
  sync->set_last_error(std::nullopt);
  (void)emit_bundle_event(app, EVENT_UPLOAD_STARTED, bundle);
  log::info(kTarget, "Uploading bundle: {} ({})", name, bundle.sim_id);

  auto token = state->read_session_token();
  if (!token) {
    log::warn(kTarget, "No auth token available for upload");
    // Kept as a pending row, so it uploads after the next sign-in: AMS2 sessions are never
    // rescanned, and a dropped one would be lost.
    co_await queue->insert_offline_row(bundle);
    // The in-progress mark and the claim are cleared before the batch check, which otherwise would
    // see this bundle as still active.
    set_upload_in_progress(*sync, std::nullopt);
    release(*sync, name);
    co_await maybe_emit_batch_completed(app);
    emit_upload_failed(app, bundle, kSessionExpired, std::nullopt);
    co_await emit_sync_status(app);
    wake_sync_engine(app);
    co_return;
  }

  const AppSettings settings = state->read_settings();
  const api::UploadTiming timing = api::upload_timing(app);
  api::ApiClient client = api::new_api_client(app, settings.api_base_url, *token);
  // None when the limit came first: the upload was then cancelled at once (its request removed
  // from the HTTP thread).
  auto outcome = co_await limit.run(api::upload_bundle(std::move(client), bundle, app, timing), timing.upload_timeout);
  // There are two failures: no outcome means the time limit came first, and an outcome holding an
  // error means the upload itself failed.
  if (!outcome || !*outcome) {
    std::string error;
    if (!outcome) {
      error = upload_timeout_text(timing.upload_timeout);
      log::error(kTarget, "{}", error);
    } else {
      error = (*outcome).error().outer();
      log::error(kTarget, "Upload failed: {}", error);
    }
    // A permanent error skips the attempts lookup. Otherwise the count read here comes before
    // record_upload_failure updates the row. If MAX_UPLOAD_ATTEMPTS were 3, a row with 2 attempts
    // gives 2+1<3, which is false, so the event reports the failure as permanent.
    bool retryable = !is_permanent_failure(error) && co_await queue->get_attempts(name) + 1 < MAX_UPLOAD_ATTEMPTS;
    co_await record_upload_failure(app, bundle, std::move(error), retryable);
  } else {
    const api::UploadOutcome& response = **outcome;
    // A duplicate is treated like a success: both are marked completed and counted.
    if (response.status == "duplicate")
      log::info(kTarget, "Session already on server (duplicate): {}", response.message);
    else if (response.status == "success") log::info(kTarget, "Upload successful: session_id={}", response.session_id);
    // The outcome is recorded before the claim is released below; enqueue_for_upload and the
    // pending pass rely on this order so a finished session is never sent again.
    co_await queue->mark_completed(bundle);
    state->record_sim_upload(bundle.sim_id);
    // The upload times are written to disk through run_blocking, off the executor.
    co_await rt::run_blocking(app.runtime(), [&app] { persist_upload_times(app); });
    // A successful upload shows there is storage again, so the quota flag is cleared.
    emit_storage_quota(app, *sync, false);
    if (auto value = bundle_to_value(bundle))
      app.emit(EVENT_UPLOAD_COMPLETED, upload_completed_payload(*value, api::upload_response_to_value(response)));
    auto text = upload_completed_notification(name);
    co_await notify(app, std::move(text.title), std::move(text.body));
  }

  // The same closing order as the other endings: the mark and the claim go first, so the status
  // and the batch check count this upload as done.
  set_upload_in_progress(*sync, std::nullopt);
  release(*sync, name);
  co_await emit_sync_status(app);
  co_await maybe_emit_batch_completed(app);
  wake_sync_engine(app);
}

}  // namespace kv
