#include "providers/engine/sync_engine.hpp"

#include "providers/engine/sync_status_event.hpp"
#include "providers/engine/upload_flow.hpp"
#include "providers/engine/upload_limit.hpp"
#include "runtime/interval.hpp"
#include "state/app_state.hpp"
#include "support/allocator.hpp"
#include "support/log.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "sync_engine_state/sync_events.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::providers::engine";
using asio::experimental::as_tuple;

bool signed_in(shell::App& app) {
  auto state = app.state<AppState>();
  return state && state->has_session_token();
}

void emit_failed(shell::App& app, const SessionBundle& bundle, const std::string& error) {
  if (auto value = bundle_to_value(bundle)) app.emit(EVENT_UPLOAD_FAILED, upload_failed_payload(*value, error, true));
}

// A place among the bundles handled at once: taken before a bundle's task starts, given back
// when it ends.
using DispatchSlots = rt::Channel<SyncWake>;

rt::Task<void> handle_in_slot(shell::App& app, UploadSender upload, SessionBundle bundle,
                              std::shared_ptr<DispatchSlots> slots) {
  struct GiveBack {
    std::shared_ptr<DispatchSlots> slots;
    ~GiveBack() {
      (void)slots->try_receive([](asio::error_code, SyncWake) {});
    }
  } give_back{std::move(slots)};
  co_await handle_detected_bundle(app, std::move(upload), std::move(bundle));
}

// The next bundle of the channel; none when it is closed. One that waits already is taken at once,
// without a round through the executor (which would wake another worker for it).
rt::Task<std::optional<SessionBundle>> next_bundle(BundleChannel& channel) {
  std::optional<SessionBundle> bundle;
  if (channel.try_receive([&](asio::error_code ec, SessionBundle b) {
        if (!ec) bundle = std::move(b);
      }))
    co_return bundle;
  auto [ec, b] = co_await channel.async_receive(as_tuple(asio::use_awaitable));
  if (!ec) bundle = std::move(b);
  co_return bundle;
}

rt::Task<void> run_bundle_dispatcher(shell::App& app, BundleSender bundles, UploadSender upload) {
  auto slots = std::make_shared<DispatchSlots>(co_await asio::this_coro::executor, DISPATCH_CONCURRENCY);
  for (;;) {
    std::optional<SessionBundle> bundle = co_await next_bundle(*bundles);
    if (!bundle) co_return;
    // Waits while DISPATCH_CONCURRENCY bundles are being handled.
    if (!slots->try_send(asio::error_code{}, SyncWake{})) {
      auto [slot_ec] = co_await slots->async_send(asio::error_code{}, SyncWake{}, as_tuple(asio::use_awaitable));
      if (slot_ec) co_return;
    }
    app.runtime().spawn(handle_in_slot(app, upload, std::move(*bundle), slots), "handle_detected_bundle");
  }
}

// Gives the memory freed by a run of uploads back to the system, timed in a DEBUG line.
void give_back_after_uploads(size_t uploads) {
  const auto t0 = std::chrono::steady_clock::now();
  const bool given = give_back_free_memory();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  log::debug(kTarget, "Freed memory {} after {} upload(s) ({:.1f} ms)", given ? "given back" : "kept", uploads,
             static_cast<double>(us.count()) / 1000.0);
}

rt::Task<void> run_upload_worker(shell::App& app, UploadSender upload) {
  auto state = app.state<SyncEngineState>();
  UploadLimit limit(co_await asio::this_coro::executor);
  size_t since_give_back = 0;  // uploads since the freed memory was last given back
  for (;;) {
    std::optional<SessionBundle> bundle = co_await next_bundle(*upload);
    if (!bundle) co_return;
    state->decrement_queued_uploads();
    co_await emit_sync_status(app);
    co_await process_bundle(app, std::move(*bundle), limit);
    co_await emit_sync_status(app);
    // The events of each upload, and the pages' answers to them, leave freed memory that the
    // allocator keeps: given back once nothing waits for the worker, and every so often along a
    // long backlog (each time well under a millisecond), so that a burst does not keep it.
    if (++since_give_back >= GIVE_BACK_EVERY || (state->queued_uploads() == 0 && !upload->line_waiting())) {
      give_back_after_uploads(since_give_back);
      since_give_back = 0;
    }
  }
}

// The retry ticks, handed to the ticker's loop through the trigger channel like any wake. A tick
// waits for room instead of being dropped, so a tick and a wake that come together are each owed
// a pass of their own; one interval wait lives across all wakes. Ends when the trigger closes.
rt::Task<void> feed_retry_ticks(TriggerSender trigger, std::chrono::milliseconds period) {
  rt::Interval interval(co_await asio::this_coro::executor, period);
  for (;;) {
    co_await interval.tick();
    if (trigger->try_send(asio::error_code{}, SyncWake{})) continue;
    auto [ec] = co_await trigger->async_send(asio::error_code{}, SyncWake{}, as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

rt::Task<void> run_retry_ticker(shell::App& app, TriggerSender trigger, UploadSender upload,
                                std::chrono::milliseconds period) {
  app.runtime().spawn(feed_retry_ticks(trigger, period), "feed_retry_ticks");
  for (;;) {
    // A wake that waits already is taken at once, without a round through the executor.
    bool woken = trigger->try_receive([](asio::error_code, SyncWake) {});
    if (!woken) {
      auto [ec, wake] = co_await trigger->async_receive(as_tuple(asio::use_awaitable));
      (void)wake;
      if (ec) co_return;  // the trigger closed
    }
    if (signed_in(app)) co_await process_pending_queue(app, upload);
  }
}

}  // namespace

UploadChannel::Waiting::Waiting(SessionBundle&& b)
    : sim_id(std::move(b.sim_id)),
      session_name(std::move(b.session_name)),
      primary_file(b.primary_file.native()),
      detected_at(b.detected_at) {
  if (b.secondary_file) secondary_file = b.secondary_file->native();
}

SessionBundle UploadChannel::Waiting::bundle() && {
  SessionBundle b{std::move(sim_id), std::move(session_name), std::filesystem::path(std::move(primary_file)),
                  std::nullopt, detected_at};
  if (secondary_file) b.secondary_file = std::filesystem::path(std::move(*secondary_file));
  return b;
}

// Hands bundles to the upload worker in the order they were accepted; the ones that find the
// channel full (or behind others already waiting) wait in the channel's line.
struct UploadLine {
  // Counted before the hand-over, so the worker's decrease can never come first; false (with the
  // counts and the name given back) when the channel is closed.
  static bool try_hand_on(SyncEngineState& state, UploadChannel& channel, SessionBundle& bundle) {
    state.increment_queued_uploads();
    state.increment_active_uploads();
    if (channel.try_send(asio::error_code{}, std::move(bundle))) return true;
    state.decrement_queued_uploads();
    state.decrement_active_uploads();
    return false;
  }

  static void dropped(SyncEngineState& state, const std::string& name) {
    log::warn(kTarget, "Upload channel closed \xE2\x80\x94 bundle dropped");
    state.inflight_sessions().release(name);
  }

  // Empties the line, waiting for room before each bundle; ends when the line is empty.
  static rt::Task<void> hand_on_waiting(shell::App& app, UploadSender upload) {
    auto state = app.state<SyncEngineState>();
    for (;;) {
      SessionBundle bundle;
      {
        std::lock_guard lock(upload->line_mutex_);
        if (upload->line_.empty()) {
          upload->handing_on_ = false;
          co_return;
        }
        bundle = std::move(upload->line_.front()).bundle();
        upload->line_.pop_front();
      }
      std::string name = bundle.session_name;
      state->increment_queued_uploads();
      state->increment_active_uploads();
      auto [ec] = co_await upload->async_send(asio::error_code{}, std::move(bundle), as_tuple(asio::use_awaitable));
      if (ec) {
        state->decrement_queued_uploads();
        state->decrement_active_uploads();
        dropped(*state, name);
        continue;
      }
      co_await emit_sync_status(app);
    }
  }

  // True when the bundle went to the worker at once; otherwise it waits in the line.
  static bool hand_on(shell::App& app, const UploadSender& upload, SyncEngineState& state, SessionBundle& bundle) {
    {
      std::lock_guard lock(upload->line_mutex_);
      if (upload->line_.empty() && try_hand_on(state, *upload, bundle)) return true;
      upload->line_.emplace_back(std::move(bundle));
      if (upload->handing_on_) return false;
      upload->handing_on_ = true;
    }
    // Started outside the lock: the task may begin at once on this thread and take it.
    app.runtime().spawn(hand_on_waiting(app, upload), "hand_on_waiting");
    return false;
  }
};

namespace {

// Test builds: the hold a test puts before a detected bundle's claim (where an upload of the same
// session may end).
rt::Task<void> hold_before_claim([[maybe_unused]] shell::App& app, [[maybe_unused]] const SessionBundle& bundle) {
#ifdef KV_TEST_HOOKS
  if (auto hold = app.state<DetectionHold>(); hold && hold->before_claim) co_await hold->before_claim(bundle);
#endif
  co_return;
}

rt::Task<void> startup_scan_task(shell::App& app, std::chrono::milliseconds delay, std::function<void()> ended) {
  co_await rt::sleep_for(delay);
  co_await scan_unuploaded_sessions(app);
  if (ended) ended();
}
}  // namespace

rt::Task<void> start_sync_engine(shell::App& app, SyncEngineTiming timing) {
  auto state = app.state<SyncEngineState>();
  log::info(kTarget, "Sync engine started");
  auto ex = co_await asio::this_coro::executor;
  auto bundles = std::make_shared<BundleChannel>(ex, BUNDLE_CHANNEL_CAPACITY);
  auto upload = std::make_shared<UploadChannel>(ex, BUNDLE_CHANNEL_CAPACITY);
  state->set_bundle_sender(bundles);
  co_await reload_providers(app, bundles, timing.reload);
  auto trigger = std::make_shared<TriggerChannel>(ex, TRIGGER_CHANNEL_CAPACITY);
  state->set_trigger_sender(trigger);
  app.runtime().spawn(run_retry_ticker(app, trigger, upload, timing.retry_tick), "run_retry_ticker");
  if (signed_in(app)) co_await process_pending_queue(app, upload);
  app.runtime().spawn(startup_scan_task(app, timing.startup_scan_delay, timing.startup_scan_ended),
                      "startup_scan_task");
  app.runtime().spawn(run_bundle_dispatcher(app, bundles, upload), "run_bundle_dispatcher");
  app.runtime().spawn(run_upload_worker(app, upload), "run_upload_worker");
}

rt::Task<void> handle_detected_bundle(shell::App& app, UploadSender upload, SessionBundle bundle) {
  auto queue = app.state<UploadQueue>();
  (void)emit_bundle_event(app, EVENT_NEW_FILE_DETECTED, bundle);
  // An AMS2 bundle with a second file goes on: the upload flow's own shape check sets it aside.
  const auto fault = bundle_shape_fault(bundle);
  if (fault == BundleShapeFault::acc_without_ldx) {
    log::warn(kTarget, "ACC bundle missing .ldx \xE2\x80\x94 cannot upload {}", bundle.session_name);
    co_await queue->mark_unavailable(bundle, shape_fault_reason(*fault));
    emit_failed(app, bundle, "Par ACC incompleto (.ld sem .ldx)");
    co_return;
  }
  if (fault == BundleShapeFault::iracing_with_second_file) {
    log::warn(kTarget, "iRacing bundle has unexpected secondary file \xE2\x80\x94 cannot upload {}",
              bundle.session_name);
    co_await queue->mark_unavailable(bundle, shape_fault_reason(*fault));
    emit_failed(app, bundle, shape_fault_reason(*fault));
    co_return;
  }
  if (!signed_in(app)) {
    log::warn(kTarget, "File detected but user not authenticated. Adding to offline queue.");
    co_await queue->insert_offline_row(bundle);
    co_await emit_sync_status(app);
    co_return;
  }
  co_await hold_before_claim(app, bundle);
  co_await enqueue_for_upload(app, std::move(upload), std::move(bundle));
}

namespace {

// The hand-over of a claimed bundle whose row is on file (a pending row's own, or the one a
// detection records first), so a crash or a quit before the upload ends loses nothing: the
// pending pass after a restart takes it up.
rt::Task<void> hand_on_recorded(shell::App& app, const UploadSender& upload, SessionBundle bundle) {
  app.emit(EVENT_UPLOAD_QUEUED, upload_queued_payload(bundle));
  auto state = app.state<SyncEngineState>();
  if (!upload->is_open()) {
    UploadLine::dropped(*state, bundle.session_name);
    co_return;
  }
  // A bundle that finds the channel full waits in its line; the line's task sends its status.
  if (UploadLine::hand_on(app, upload, *state, bundle)) co_await emit_sync_status(app);
}

// Test builds: the hold a test puts between a pass's read of the due rows and its claims.
rt::Task<void> hold_after_pending_read([[maybe_unused]] shell::App& app) {
#ifdef KV_TEST_HOOKS
  if (auto hold = app.state<PendingPassHold>(); hold && hold->after_read) co_await hold->after_read();
#endif
  co_return;
}

// Leaves out of the claimed rows, and lets go of the claims of, the sessions that have no due
// pending row any more: one look-up for the batch.
rt::Task<void> leave_out_settled(UploadQueue& queue, SessionNameSet& inflight, std::vector<PendingRow>& rows) {
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& r : rows) names.push_back(r.session_name);
  const std::vector<bool> due = co_await queue.sessions_due(names);
  std::vector<PendingRow> still_due;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (due[i]) still_due.push_back(std::move(rows[i]));
    else inflight.release(names[i]);
  }
  rows = std::move(still_due);
}

void log_settled_skip(UploadQueue::Settled settled, const std::string& name) {
  if (settled == UploadQueue::Settled::completed) {
    log::debug(kTarget, "Skipping already uploaded session: {}", name);
  } else {
    log::debug(kTarget, "Skipping session marked unavailable: {}", name);
  }
}
}  // namespace

rt::Task<void> enqueue_for_upload(shell::App& app, UploadSender upload, SessionBundle bundle) {
  auto state = app.state<SyncEngineState>();
  auto queue = app.state<UploadQueue>();
  if (!state->inflight_sessions().try_claim(bundle.session_name)) {
    // Skipped either way; an upload that has recorded its end but not yet let its claim go is
    // told as finished, as it would be a moment later.
    std::vector<std::string> names(1, bundle.session_name);
    const auto settled = co_await queue->sessions_settled(std::move(names));
    if (settled.at(0) != UploadQueue::Settled::no) log_settled_skip(settled.at(0), bundle.session_name);
    else log::debug(kTarget, "Skipping duplicate bundle already queued/uploading: {}", bundle.session_name);
    co_return;
  }
  // Looked up only once the claim is held: an upload records its outcome before it lets its claim
  // go, so one that ended before the claim is seen here and a finished session is never sent
  // again. The same visit to the queue records the hand-over row.
  const auto settled = co_await queue->record_handover_unless_settled(bundle);
  if (settled != UploadQueue::Settled::no) {
    state->inflight_sessions().release(bundle.session_name);
    log_settled_skip(settled, bundle.session_name);
    co_return;
  }
  co_await hand_on_recorded(app, upload, std::move(bundle));
}

rt::Task<void> process_pending_queue(shell::App& app, UploadSender upload) {
  auto state = app.state<SyncEngineState>();
  auto queue = app.state<UploadQueue>();
  auto rows = co_await queue->fetch_due_pending_rows();
  if (rows.empty()) co_return;
  co_await hold_after_pending_read(app);
  // The claims of the whole batch under one hold of the set's lock, before the files are looked
  // for: a row on its way is left out whatever its files, as the name alone decides.
  state->inflight_sessions().claim_free(rows, [](const PendingRow& r) -> const std::string& { return r.session_name; });
  if (rows.empty()) {
    log::debug(kTarget, "Pending queue items already in flight");
    co_return;
  }
  // An upload that ended after the read let its claim go with its row settled (completed,
  // unavailable, failed or due later): with the claims held, only rows still due go on, so a
  // finished session is never sent again.
  co_await leave_out_settled(*queue, state->inflight_sessions(), rows);
  if (rows.empty()) co_return;
  std::vector<SessionBundle> bundles;
  for (auto& row : rows) bundles.push_back(co_await map_pending_row(std::move(row)));
  log::info(kTarget, "Processing {} pending upload(s) from queue", bundles.size());
  for (auto& b : bundles) co_await hand_on_recorded(app, upload, std::move(b));
}

rt::Task<SessionBundle> map_pending_row(PendingRow row) {
  SessionBundle b;
  b.sim_id = std::move(row.sim_id);
  b.session_name = std::move(row.session_name);
  b.primary_file = row.primary_file;
  if (row.secondary_file) b.secondary_file = std::filesystem::path(*row.secondary_file);
  auto t = parse_rfc3339(row.detected_at);
  b.detected_at = t ? *t : utc_now();
  co_return resolve_bundle_files(b);
}

}  // namespace kv
