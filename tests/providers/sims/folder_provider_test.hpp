#pragma once
// The fixture of the folder providers' tests: the simulator's folder in a temporary home, the
// provider's context and stop flag, its bundles read from the test thread and its log lines. The
// provider's thread is stopped and waited for at the end of each test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "log_capture.hpp"
#include "patience.hpp"
#include "provider_test_support.hpp"
#include "providers/provider_context.hpp"
#include "providers/provider_thread.hpp"

namespace kv::test {

class FolderProviderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    stop->store(true);
    if (thread) {
      EXPECT_TRUE(thread->wait_finished(kPatience));
    }
  }
  // Makes the simulator's folder, `relative` under the home.
  void make_folder(const std::filesystem::path& relative) {
    folder = home.home() / relative;
    std::filesystem::create_directories(folder);
  }
  // Keeps the provider's thread once `sim` has logged its poll scan's baseline and its watch.
  void started(std::shared_ptr<ProviderThread> provider, const std::string& sim) {
    thread = std::move(provider);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(logs.wait_for(sim + ": Poll scan baseline — ")) << logs.text();
    ASSERT_TRUE(logs.wait_for(sim + ": Watching ")) << logs.text();
  }

  TempHome home;
  LogCapture logs;
  BundleInbox inbox;
  ProviderContext context;
  StopFlag stop = new_stop_flag();
  std::shared_ptr<ProviderThread> thread;
  std::filesystem::path folder;
};

}  // namespace kv::test
