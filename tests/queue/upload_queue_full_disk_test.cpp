// The queue on a disk that fills up: writes the file refuses are kept in memory, the lookups
// answer as if they were written, and once space is back they are stored in their order, each
// once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "full_disk_vfs.hpp"
#include "queue/upload_queue.hpp"
#include "queue_test_db.hpp"

using namespace kv;
using namespace kv::test;

namespace {

class KeptWrites : public ::testing::Test {
 protected:
  KeptWrites() {
    f.queue->on_disk_full([this](bool full) {
      std::lock_guard lock(mutex);
      told.push_back(full);
    });
  }
  template <class T>
  T run(rt::Task<T> task) {
    return f.run(std::move(task));
  }
  std::vector<bool> told_so_far() {
    std::lock_guard lock(mutex);
    return told;
  }
  std::vector<Row> rows() {
    return f.raw->query("SELECT session_name, status, attempts FROM upload_queue ORDER BY session_name, id");
  }

  FullDiskVfs disk;  // before the queue: its connection opens through it
  QueueFixture f;
  std::mutex mutex;
  std::vector<bool> told;
};

TEST_F(KeptWrites, AreAnsweredAsWrittenAndStoredInTheirOrderOnceSpaceReturns) {
  LogCapture log{kQueueLogFilter};
  run(f.queue->insert_handover_row(make_bundle("uploaded")));
  run(f.queue->insert_offline_row(make_bundle("retried")));
  disk.set_full(true);

  run(f.queue->mark_completed(make_bundle("uploaded")));
  run(f.queue->insert_handover_row(make_bundle("new")));
  run(f.queue->schedule_retry(make_bundle("retried"), "HTTP 503"));
  run(f.queue->schedule_retry(make_bundle("retried"), "HTTP 503"));
  run(f.queue->mark_unavailable(make_bundle("gone"), "Ficheiro de telemetria não encontrado: /x"));
  ASSERT_GT(disk.refused(), 0u);
  EXPECT_EQ(rows(), (std::vector<Row>{{"retried", "pending", "0"}, {"uploaded", "pending", "0"}}))
      << "nothing reached the file";

  // Answered as the file will hold them.
  EXPECT_TRUE(run(f.queue->is_session_completed("uploaded")));
  EXPECT_FALSE(run(f.queue->is_session_completed("retried")));
  EXPECT_TRUE(run(f.queue->is_session_unavailable("gone")));
  EXPECT_EQ(run(f.queue->sessions_settled({"uploaded", "gone", "retried", "new"})),
            (std::vector<UploadQueue::Settled>{UploadQueue::Settled::completed, UploadQueue::Settled::unavailable,
                                               UploadQueue::Settled::no, UploadQueue::Settled::no}));
  EXPECT_EQ(run(f.queue->get_attempts("retried")), 2u);
  EXPECT_EQ(run(f.queue->get_attempts("gone")), MAX_UPLOAD_ATTEMPTS);
  EXPECT_TRUE(run(f.queue->fetch_due_pending_rows()).empty()) << "an uploaded or retried session is not due";
  EXPECT_EQ(run(f.queue->sessions_due({"uploaded", "retried", "gone", "new"})), std::vector<bool>(4, false));
  EXPECT_EQ(run(f.queue->pending_upload_count()), 0u);

  // Still full: tried again quietly.
  EXPECT_FALSE(run(f.queue->write_kept_changes()));
  EXPECT_EQ(told_so_far(), std::vector<bool>{true});
  EXPECT_EQ(log.count("Failed to enqueue bundle: database or disk is full"), 1u);
  EXPECT_EQ(log.count("WARN orvanta_client_lib::queue: Upload queue write failed (database or disk is full); the "
                      "change is kept and written when the queue can take it"),
            1u);

  disk.set_full(false);
  EXPECT_TRUE(run(f.queue->write_kept_changes()));
  EXPECT_EQ(rows(), (std::vector<Row>{{"gone", "unavailable", "5"},
                                      {"new", "pending", "0"},
                                      {"retried", "pending", "2"},
                                      {"uploaded", "completed", "0"}}));
  EXPECT_EQ(told_so_far(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(log.contains("INFO orvanta_client_lib::queue: Upload queue caught up: 5 kept change(s) written"));
  EXPECT_EQ(log.count("Bundle queued for retry: new"), 1u);
  EXPECT_EQ(log.count("Upload unavailable (no retry): gone"), 1u);
  EXPECT_EQ(run(f.queue->pending_upload_count()), 1u);
  EXPECT_TRUE(run(f.queue->is_session_completed("uploaded")));

  // Full a second time: told again.
  disk.set_full(true);
  run(f.queue->mark_completed(make_bundle("new")));
  EXPECT_EQ(told_so_far(), (std::vector<bool>{true, false, true}));
}

// The queue catches up by itself: at once after the next write the file takes, or at its timer
// when nothing else is written.
TEST_F(KeptWrites, CatchUpWithoutBeingAsked) {
  disk.set_full(true);
  run(f.queue->mark_completed(make_bundle("a")));
  disk.set_full(false);
  run(f.queue->insert_offline_row(make_bundle("b")));
  EXPECT_EQ(rows(), (std::vector<Row>{{"a", "completed", "0"}, {"b", "pending", "0"}}));

  disk.set_full(true);
  run(f.queue->mark_completed(make_bundle("b")));
  disk.set_full(false);
  EXPECT_TRUE(eventually([&] { return rows() == std::vector<Row>{{"a", "completed", "0"}, {"b", "completed", "0"}}; }));
  // The rows are committed before the queue's thread says the disk has room again.
  EXPECT_TRUE(eventually([&] { return told_so_far().size() == 4; }));
  EXPECT_EQ(told_so_far(), (std::vector<bool>{true, false, true, false}));
}

// Writes that arrive together share a transaction; one refused inside it gives the batch up, and
// each of its writes is kept once and stored once.
TEST_F(KeptWrites, WritesRefusedTogetherAreEachStoredOnce) {
  disk.set_full(true);
  constexpr int kSessions = 40;
  std::atomic<int> done{0};
  for (int i = 0; i < kSessions; ++i)
    f.runtime.spawn([](UploadQueue& q, int i, std::atomic<int>& d) -> rt::Task<void> {
      co_await q.schedule_retry(make_bundle("s" + std::to_string(i)), "e");
      co_await q.schedule_retry(make_bundle("same"), "e");
      ++d;
    }(*f.queue, i, done));
  while (done < kSessions) std::this_thread::yield();
  EXPECT_EQ(run(f.queue->get_attempts("same")), static_cast<uint32_t>(kSessions));
  disk.set_full(false);
  EXPECT_TRUE(run(f.queue->write_kept_changes()));
  EXPECT_EQ(*f.raw->value("SELECT COUNT(*) FROM upload_queue WHERE attempts = 1 AND session_name LIKE 's%'"),
            std::to_string(kSessions));
  EXPECT_EQ(*f.raw->value("SELECT group_concat(attempts) FROM upload_queue WHERE session_name = 'same'"),
            std::to_string(kSessions));
}

}  // namespace
