#include "queue/upload_queue.hpp"

#include <system_error>

#include "queue/queue_connection.hpp"

namespace kv {

UploadQueue::UploadQueue(std::filesystem::path path, std::unique_ptr<QueueConnection> db)
    : path_(std::move(path)), db_(std::move(db)), db_work_(asio::make_work_guard(db_context_)) {
  // One thread owns the connection: operations run there one at a time, in arrival order.
  db_thread_ = std::thread([this] { db_context_.run(); });
}

UploadQueue::~UploadQueue() {
  db_work_.reset();
  if (db_thread_.get_id() == std::this_thread::get_id())
    db_thread_.detach();  // the last holder let go on the queue's own thread
  else if (db_thread_.joinable())
    db_thread_.join();
}

template <class F>
auto UploadQueue::on_db(F fn) -> rt::Task<decltype(fn(std::declval<QueueConnection&>()))> {
  using R = decltype(fn(std::declval<QueueConnection&>()));
  // co_spawn resumes the caller on its own executor once the work has run on the queue's thread.
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        db_context_, [this, fn = std::move(fn)]() mutable -> rt::Task<void> { fn(*db_); co_return; },
        asio::use_awaitable);
  } else {
    co_return co_await asio::co_spawn(
        db_context_, [this, fn = std::move(fn)]() mutable -> rt::Task<R> { co_return fn(*db_); },
        asio::use_awaitable);
  }
}

rt::Task<bool> UploadQueue::is_session_completed(std::string session_name) {
  co_return co_await on_db([&](QueueConnection& db) { return db.is_session_completed(session_name); });
}

rt::Task<bool> UploadQueue::is_session_unavailable(std::string session_name) {
  co_return co_await on_db([&](QueueConnection& db) { return db.is_session_unavailable(session_name); });
}

rt::Task<uint32_t> UploadQueue::pending_upload_count() {
  co_return co_await on_db([](QueueConnection& db) { return db.pending_upload_count(); });
}

rt::Task<uint32_t> UploadQueue::get_attempts(std::string session_name) {
  co_return co_await on_db([&](QueueConnection& db) { return db.get_attempts(session_name); });
}

rt::Task<uint32_t> UploadQueue::reset_failed_uploads() {
  co_return co_await on_db([](QueueConnection& db) { return db.reset_failed_uploads(); });
}

rt::Task<void> UploadQueue::mark_unavailable(SessionBundle bundle, std::string reason) {
  co_await on_db([&](QueueConnection& db) { db.mark_unavailable(bundle, reason); });
}

rt::Task<void> UploadQueue::mark_completed(SessionBundle bundle) {
  co_await on_db([&](QueueConnection& db) { db.mark_completed(bundle); });
}

rt::Task<void> UploadQueue::schedule_retry(SessionBundle bundle, std::string error) {
  co_await on_db([&](QueueConnection& db) { db.schedule_retry(bundle, error); });
}

rt::Task<void> UploadQueue::insert_offline_row(SessionBundle bundle) {
  co_await on_db([&](QueueConnection& db) { db.insert_offline_row(bundle); });
}

rt::Task<std::vector<PendingRow>> UploadQueue::fetch_due_pending_rows() {
  co_return co_await on_db([](QueueConnection& db) { return db.fetch_due_pending_rows(); });
}

rt::Task<std::vector<UploadHistoryEntry>> UploadQueue::upload_history(uint32_t limit) {
  co_return co_await on_db([limit](QueueConnection& db) { return db.upload_history(limit); });
}

Result<std::shared_ptr<UploadQueue>> open_upload_queue(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  std::filesystem::path file = data_dir / UPLOAD_QUEUE_FILE;
  auto db = QueueConnection::open(file);
  if (!db) return fail(db.error());
  if (auto schema = (*db)->initialize_schema(); !schema) return fail(schema.error());
  // The connection is handed to the queue's thread here and used by no other thread after this.
  return std::shared_ptr<UploadQueue>(new UploadQueue(std::move(file), std::move(*db)));
}

}  // namespace kv
