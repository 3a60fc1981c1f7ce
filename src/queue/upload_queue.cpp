#include "queue/upload_queue.hpp"

#include <system_error>

#include "queue/queue_connection.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace kv {

UploadQueue::UploadQueue(std::filesystem::path path, std::unique_ptr<QueueConnection> db)
    : path_(std::move(path)), db_(std::move(db)), db_work_(asio::make_work_guard(db_context_)) {
  // One thread owns the connection: operations run there one at a time, in arrival order.
  db_thread_ = std::thread([this] {
    name_this_thread("upload queue");
    db_context_.run();
  });
}

UploadQueue::~UploadQueue() {
  // The last try of the kept writes; the timer must not hold the thread after the work is gone.
  if (db_thread_.get_id() != std::this_thread::get_id()) {
    asio::post(db_context_, [this] {
      std::lock_guard lock(connection_mutex_);
      closing_ = true;
      kept_retry_.cancel();
      if (!db_->in_batch()) (void)db_->write_kept();
    });
  }
  db_work_.reset();
  if (db_thread_.get_id() == std::this_thread::get_id())
    db_thread_.detach();  // the last holder let go on the queue's own thread
  else if (db_thread_.joinable()) db_thread_.join();
}

namespace {

template <class F, class Handler>
struct QueueOpFor final : QueueOp {
  using R = decltype(std::declval<F&>()(std::declval<QueueConnection&>()));
  using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
  QueueOpFor(F f, Handler h) : fn(std::move(f)), handler(std::move(h)) {}
  void run(QueueConnection& db) override {
    error = nullptr;
    try {
      if constexpr (std::is_void_v<R>) fn(db);
      else value = fn(db);
    } catch (...) {
      error = std::current_exception();
    }
  }
  void complete() override {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [h = std::move(handler), v = std::move(value), e = error]() mutable {
      if constexpr (std::is_void_v<R>) std::move(h)(e);
      else std::move(h)(e, std::move(v));
    });
  }
  F fn;
  Handler handler;
  Value value{};
  std::exception_ptr error;
};

template <class R>
struct CompletionOf {
  using type = void(std::exception_ptr, R);
};
template <>
struct CompletionOf<void> {
  using type = void(std::exception_ptr);
};

}  // namespace

template <class F>
auto UploadQueue::on_db(F fn, Access access) -> rt::Task<decltype(fn(std::declval<QueueConnection&>()))> {
  using R = decltype(fn(std::declval<QueueConnection&>()));
  using Signature = typename CompletionOf<R>::type;
  return asio::async_initiate<decltype(asio::use_awaitable), Signature>(
      [this, access](auto handler, F fn) {
        auto op = std::make_unique<QueueOpFor<F, decltype(handler)>>(std::move(fn), std::move(handler));
        waiting_.fetch_add(1);
        asio::post(db_context_, [this, access, op = std::move(op)]() mutable {
          std::lock_guard lock(connection_mutex_);
          serve(std::move(op), access);
        });
      },
      asio::use_awaitable, std::move(fn));
}

template <class F>
auto UploadQueue::read(F fn) -> rt::Task<decltype(fn(std::declval<QueueConnection&>()))> {
  // Idle: nothing posted and not yet run, and no operation (or open batch) on the connection.
  if (waiting_.load() == 0) {
    std::unique_lock lock(connection_mutex_, std::try_to_lock);
    if (lock.owns_lock() && !db_->in_batch()) co_return fn(*db_);
  }
  co_return co_await on_db(std::move(fn));
}

template <class F>
auto UploadQueue::outcome_write(F fn) -> rt::Task<decltype(fn(std::declval<QueueConnection&>()))> {
  // Idle: nothing posted and not yet run (looked at again under the lock: whatever was posted
  // before must run first), and no operation on the connection. Only outcome writes, whose commit
  // need not wait for the disk: a synced write goes to the queue's thread, where the writes that
  // come meanwhile share its sync.
  if (waiting_.load() == 0) {
    std::unique_lock lock(connection_mutex_, std::try_to_lock);
    if (lock.owns_lock() && waiting_.load() == 0 && begin_here()) co_return run_here(fn);
  }
  co_return co_await on_db(std::move(fn), Access::outcome);
}

bool UploadQueue::begin_here() {
  if (db_->in_batch() || !db_->uses_wal()) return false;  // an open batch keeps its own sync level
  db_->set_sync(QueueConnection::Sync::lazily);
  return db_->begin_without_waiting();
}

template <class F>
auto UploadQueue::run_here(F& fn) -> decltype(fn(std::declval<QueueConnection&>())) {
  using R = decltype(fn(std::declval<QueueConnection&>()));
  struct Ending {
    QueueConnection& db;
    ~Ending() {
      if (db.in_batch()) db.abandon_batch();  // left by a failure
      db.end_without_waiting();
    }
  } ending{*db_};
  auto finish = [&] {
    // A batch of one that broke or failed to commit is rolled back: run on its own, the write
    // meets (and logs) its own outcome, as in a batch of several.
    if (db_->batch_broken()) db_->abandon_batch();
    else if (db_->commit_batch()) return true;
    return false;
  };
  if constexpr (std::is_void_v<R>) {
    fn(*db_);
    if (!finish()) fn(*db_);
    after_writes();
  } else {
    R value = fn(*db_);
    if (!finish()) value = fn(*db_);
    after_writes();
    return value;
  }
}

void UploadQueue::serve(std::unique_ptr<QueueOp> op, Access access) {
  const size_t still_waiting = waiting_.fetch_sub(1) - 1;
  const bool writes = access != Access::read;
  if (writes) {
    using Sync = QueueConnection::Sync;
    const Sync sync = access == Access::outcome ? Sync::lazily : Sync::at_commit;
    // A write that must be on disk when it returns never joins a batch whose commit is not synced.
    if (db_->in_batch() && sync == Sync::at_commit && db_->sync() == Sync::lazily) finish_batch();
    if (!db_->in_batch()) {
      db_->set_sync(sync);
      // A write opens a batch only when more work waits behind it; alone, it runs as it stands.
      if (still_waiting > 0) db_->begin_batch();
    }
  }
  op->run(*db_);
  const bool in_batch = db_->in_batch();
  if (in_batch && db_->batch_broken()) {
    batch_.push_back(std::move(op));
    db_->abandon_batch();
    run_batch_alone();
    after_writes();
    return;
  }
  if (writes && !in_batch) {
    // Its caller resumes with the kept writes before it stored too, when the file took this one.
    after_writes();
    op->complete();
    return;
  }
  // A read answers at once, also inside a batch: it has seen the writes that came before it.
  if (writes) batch_.push_back(std::move(op));
  else op->complete();
  if (in_batch && (still_waiting == 0 || batch_.size() >= WRITE_BATCH_LIMIT)) {
    finish_batch();
    after_writes();
  }
}

void UploadQueue::finish_batch() {
  if (!db_->commit_batch()) return run_batch_alone();
  for (auto& op : batch_) op->complete();
  batch_.clear();
}

void UploadQueue::run_batch_alone() {
  // Rolled back: each operation again on its own, so each meets (and logs) its own outcome.
  for (auto& op : batch_) op->run(*db_);
  for (auto& op : batch_) op->complete();
  batch_.clear();
}

void UploadQueue::after_writes() {
  if (!db_->has_kept_writes()) return;
  if (db_->take_wrote() && db_->write_kept()) {
    kept_retry_wait_ = KEPT_WRITE_RETRY_FIRST;
    return;
  }
  arm_kept_retry();
}

void UploadQueue::arm_kept_retry() {
  if (kept_retry_armed_ || closing_) return;
  kept_retry_armed_ = true;
  kept_retry_.expires_after(kept_retry_wait_);
  kept_retry_.async_wait([this](asio::error_code ec) {
    std::lock_guard lock(connection_mutex_);
    kept_retry_armed_ = false;
    if (ec || closing_) return;
    // Inside a batch the writes waiting behind it come first; the batch's end looks again.
    if (db_->in_batch()) return arm_kept_retry();
    if (db_->write_kept()) {
      kept_retry_wait_ = KEPT_WRITE_RETRY_FIRST;
      return;
    }
    kept_retry_wait_ = std::min(kept_retry_wait_ * 2, KEPT_WRITE_RETRY_MOST);
    arm_kept_retry();
  });
}

rt::Task<bool> UploadQueue::write_kept_changes() {
  co_return co_await on_db([](QueueConnection& db) { return db.in_batch() ? !db.has_kept_writes() : db.write_kept(); });
}

void UploadQueue::on_disk_full(std::function<void(bool)> listener) {
  // In place before this returns: a later write may run at once on the caller's thread.
  std::lock_guard lock(connection_mutex_);
  db_->on_disk_full(std::move(listener));
}

rt::Task<bool> UploadQueue::is_session_completed(std::string session_name) {
  co_return co_await read([&](QueueConnection& db) { return db.is_session_completed(session_name); });
}

rt::Task<bool> UploadQueue::is_session_unavailable(std::string session_name) {
  co_return co_await read([&](QueueConnection& db) { return db.is_session_unavailable(session_name); });
}

rt::Task<std::vector<UploadQueue::Settled>> UploadQueue::sessions_settled(std::vector<std::string> session_names) {
  co_return co_await read([&](QueueConnection& db) {
    std::vector<Settled> out;
    out.reserve(session_names.size());
    for (const auto& name : session_names) out.push_back(db.session_settled(name));
    return out;
  });
}

rt::Task<uint32_t> UploadQueue::pending_upload_count() {
  co_return co_await read([](QueueConnection& db) { return db.pending_upload_count(); });
}

rt::Task<uint32_t> UploadQueue::get_attempts(std::string session_name) {
  co_return co_await read([&](QueueConnection& db) { return db.get_attempts(session_name); });
}

rt::Task<uint32_t> UploadQueue::reset_failed_uploads() {
  co_return co_await on_db([](QueueConnection& db) { return db.reset_failed_uploads(); }, Access::write);
}

rt::Task<void> UploadQueue::mark_unavailable(SessionBundle bundle, std::string reason) {
  co_await outcome_write([&](QueueConnection& db) { db.mark_unavailable(bundle, reason); });
}

rt::Task<void> UploadQueue::mark_completed(SessionBundle bundle) {
  co_await outcome_write([&](QueueConnection& db) { db.mark_completed(bundle); });
}

rt::Task<void> UploadQueue::schedule_retry(SessionBundle bundle, std::string error) {
  co_await outcome_write([&](QueueConnection& db) { db.schedule_retry(bundle, error); });
}

rt::Task<void> UploadQueue::insert_offline_row(SessionBundle bundle) {
  co_await on_db([&](QueueConnection& db) { db.insert_offline_row(bundle); }, Access::write);
}

rt::Task<void> UploadQueue::insert_handover_row(SessionBundle bundle) {
  co_await on_db([&](QueueConnection& db) { db.insert_handover_row(bundle); }, Access::write);
}

rt::Task<UploadQueue::Settled> UploadQueue::record_handover_unless_settled(SessionBundle bundle) {
  co_return co_await on_db([&](QueueConnection& db) { return db.record_handover_unless_settled(bundle); },
                           Access::write);
}

rt::Task<std::vector<PendingRow>> UploadQueue::fetch_due_pending_rows() {
  co_return co_await read([](QueueConnection& db) { return db.fetch_due_pending_rows(); });
}

rt::Task<std::vector<bool>> UploadQueue::sessions_due(std::vector<std::string> session_names) {
  co_return co_await read([&](QueueConnection& db) { return db.sessions_due(session_names); });
}

rt::Task<std::vector<UploadHistoryEntry>> UploadQueue::upload_history(uint32_t limit) {
  co_return co_await read([limit](QueueConnection& db) { return db.upload_history(limit); });
}

Result<std::shared_ptr<UploadQueue>> open_upload_queue(const std::filesystem::path& data_dir,
                                                       const std::vector<RequeueFolder>& requeue) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  std::filesystem::path file = data_dir / UPLOAD_QUEUE_FILE;
  auto db = QueueConnection::open(file);
  if (!db) return fail(db.error());
  // A damaged file would end every start (or, with the damage past the schema, answer "nothing
  // found" to every lookup); only a regular file is ever taken for one.
  std::optional<std::string> damage;
  Status schema = (*db)->initialize_schema();
  if (!schema && reports_damage((*db)->handle())) damage = sqlite3_errmsg((*db)->handle());
  else if (schema)
    if (std::string check = quick_check((*db)->handle()); check != "ok") damage = check;
  std::optional<QueueRecovery> recovery;
  if (damage && std::filesystem::is_regular_file(file, ec)) {
    // Closed without a checkpoint: the damaged file is moved aside as it was found, with the log
    // of the commits it had not taken in yet.
    sqlite3_db_config((*db)->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db->reset();
    QueueRecovery report;
    auto fresh = recover_damaged_queue(file, *damage, utc_now(), report);
    if (!fresh) return fail(fresh.error());
    db = std::move(fresh);
    recovery = std::move(report);
  } else if (!schema) {
    return fail(schema.error());
  }
  // The session files no row names: those of a damaged file's lost rows, and those whose row a
  // process that died just after writing the file never stored. Nothing else looks for them.
  size_t requeued = 0;
  for (const auto& rf : requeue) {
    const size_t n = queue_unlisted_sessions((*db)->handle(), rf);
    if (n != 0 && !recovery)
      log::info(kQueueTarget, "Queued {} session file(s) from {} that had no queue row", n, rf.folder.string());
    requeued += n;
  }
  if (recovery) {
    recovery->sessions_requeued = requeued;
    log::error(kQueueTarget,
               "Upload queue database {} is damaged ({}): moved aside to {}; {} row(s) recovered into a new "
               "queue, {} session file(s) queued again",
               file.string(), recovery->cause, recovery->aside.string(), recovery->rows_copied, requeued);
  }
  // The connection is handed to the queue's thread here and used by no other thread after this.
  auto queue = std::shared_ptr<UploadQueue>(new UploadQueue(std::move(file), std::move(*db)));
  queue->recovery_ = std::move(recovery);
  return queue;
}

}  // namespace kv
