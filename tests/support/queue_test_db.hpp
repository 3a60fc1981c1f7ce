#pragma once
// Test side of upload_queue.db: a second connection to the same file to seed and inspect rows,
// a queue opened in a temporary HOME, and a capture of the queue's log lines.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queue/upload_queue.hpp"
#include "runtime/runtime.hpp"
#include "log_capture.hpp"
#include "temp_home.hpp"

namespace kv::test {

using Row = std::vector<std::optional<std::string>>;

// A plain connection for the test's own statements (seeding rows, reading them back).
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file);
  ~RawDb();
  void exec(const std::string& sql);
  std::vector<Row> query(const std::string& sql);
  // The single value of a one-row, one-column query.
  std::optional<std::string> value(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// The library's log lines, all levels, for the queue's tests (see messages()).
inline constexpr std::string_view kQueueLogFilter = "orvanta_client_lib=trace";

SessionBundle make_bundle(std::string name, std::string sim_id = "acc", bool with_secondary = true);

// A temporary HOME, a runtime and the queue opened in the application data folder.
struct QueueFixture {
  QueueFixture();
  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on(runtime, std::move(task));
  }
  std::filesystem::path file() const { return home.app_data() / "upload_queue.db"; }

  TempHome home;
  rt::Runtime runtime{2, 1};
  std::shared_ptr<UploadQueue> queue;
  std::unique_ptr<RawDb> raw;
};

}  // namespace kv::test
