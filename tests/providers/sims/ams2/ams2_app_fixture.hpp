#pragma once
// A headless application in a temporary HOME with a detected-bundle channel and a recorder of
// the pending queue rows, for the AMS2 tests that save sessions.
#include <memory>
#include <mutex>
#include <vector>

#include "providers/sims/ams2/ams2_session_file.hpp"
#include "shell/headless/headless_app.hpp"
#include "temp_home.hpp"

namespace kv::test {

struct Ams2AppFixture {
  TempHome home;
  shell::HeadlessApp app{home.app_data()};
  BundleSender channel = std::make_shared<BundleChannel>(app.runtime().executor(), BUNDLE_CHANNEL_CAPACITY);

  struct Recorded {
    SessionBundle bundle;
    bool channel_had_items;  // whether anything was on the channel when the row was recorded
  };
  std::mutex mutex;
  std::vector<Recorded> recorded;

  ams2::RecordPendingRow recorder() {
    return [this](const SessionBundle& b) {
      std::lock_guard lock(mutex);
      recorded.push_back({b, channel->ready()});
    };
  }
  std::vector<Recorded> rows() {
    std::lock_guard lock(mutex);
    return recorded;
  }
  std::vector<SessionBundle> drain() {
    std::vector<SessionBundle> out;
    while (channel->try_receive([&](asio::error_code, SessionBundle b) { out.push_back(std::move(b)); })) {
    }
    return out;
  }
  std::filesystem::path captures() const { return home.app_data() / "ams2_captures"; }
  std::vector<std::filesystem::path> capture_files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(captures(), ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace kv::test
