#pragma once
// The upload road's test bench: a temporary HOME, the fake service on 127.0.0.1, a headless
// application with the signed-in state, the sync engine's state, a real upload queue file and
// short upload waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/upload.hpp"
#include "fake_service.hpp"
#include "queue/upload_queue.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "temp_home.hpp"

namespace kv::test {

inline constexpr const char* kToken = "secret-token";
inline constexpr const char* kPrefix = "/api/client/v1";

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { app.reset(); }

  template <class T>
  T run(rt::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      rt::block_on(app->runtime(), std::move(task));
    } else {
      return *rt::block_on(app->runtime(), optional_of(std::move(task)));
    }
  }
  template <class T>
  static rt::Task<std::optional<T>> optional_of(rt::Task<T> task) {
    co_return co_await std::move(task);
  }

  // A file of `size` bytes (a repeating pattern) in the session folder.
  std::filesystem::path session_file(const std::string& name, size_t size = 3000);
  SessionBundle iracing_bundle(const std::string& session = "race_1");
  SessionBundle acc_bundle(const std::string& session = "acc_1");
  SessionBundle ams2_bundle(const std::string& session = "20260301_180405.ams2session");
  // As the engine hands a bundle over: in flight and counted active.
  void accept(const SessionBundle& bundle);
  api::ApiClient client();
  void sign_out() { state->clear_auth_session(); }
  std::vector<std::string> event_names() const;
  // The queue's newest row of the session.
  std::optional<UploadHistoryEntry> row(const std::string& session);

  FakeService svc;
  TempHome home;
  std::filesystem::path folder;
  std::unique_ptr<shell::HeadlessApp> app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<SyncEngineState> sync;
  std::shared_ptr<UploadQueue> queue;
  api::UploadTiming timing;
};

}  // namespace kv::test
