#pragma once
// A headless application in a temporary HOME with the three registered states the engine uses
// (AppState, SyncEngineState and a real UploadQueue), for the engine, scan and command tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "patience.hpp"
#include "providers/engine/provider_reload.hpp"
#include "queue/upload_queue.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "temp_home.hpp"

namespace kv::test {

struct EngineFixture {
  // A second fixture on the same home plays the next start of the program.
  std::shared_ptr<TempHome> home_ptr;
  TempHome& home;
  std::unique_ptr<shell::HeadlessApp> app;
  std::shared_ptr<AppState> app_state = std::make_shared<AppState>();
  std::shared_ptr<SyncEngineState> engine = std::make_shared<SyncEngineState>();
  std::shared_ptr<UploadQueue> queue;

  // `requeue`: the folders whose session files the queue's opening looks for, as setup's does.
  explicit EngineFixture(std::shared_ptr<TempHome> shared_home = std::make_shared<TempHome>(),
                         const std::vector<RequeueFolder>& requeue = {})
      : home_ptr(std::move(shared_home)),
        home(*home_ptr),
        app(std::make_unique<shell::HeadlessApp>(home.app_data(), 2)) {
    app->manage(app_state);
    app->manage(engine);
    auto opened = open_upload_queue(home.app_data(), requeue);
    if (!opened) throw std::runtime_error(opened.error().chain());
    queue = *opened;
    app->manage(queue);
  }

  // Channels live on the app's runtime; none may outlive it, so the cells let go of them before
  // the app goes (the engine's own tasks hold the rest and end with the runtime).
  ~EngineFixture() {
    stop_providers();
    engine->set_bundle_sender(BundleSender{});
    engine->set_trigger_sender(TriggerSender{});
    app.reset();
    queue.reset();
  }

  void sign_in() { app_state->set_auth_session("token-1", std::nullopt); }
  void sign_out() { app_state->clear_auth_session(); }

  void set_settings(const std::function<void(AppSettings&)>& change) {
    AppSettings s = app_state->read_settings();
    change(s);
    app_state->replace_settings(std::move(s));
  }

  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on(app->runtime(), std::move(task));
  }

  // Every provider the reloads started, for the tests that count them and for the teardown.
  struct Started {
    std::string sim_id;
    std::shared_ptr<ProviderThread> thread;
  };
  std::mutex started_mutex;
  std::vector<Started> started;

  ProviderReloadOptions fast_reload() {
    using namespace std::chrono_literals;
    ProviderReloadOptions o;
    o.pause = 20ms;
    o.acc.watch = WatchTimings{20ms, 20ms, 50ms};
    o.iracing.watch = WatchTimings{20ms, 20ms, 50ms};
    o.ams2.read_pass = [] { return ams2::Ams2Pass{}; };  // the game is never running
    o.ams2.period = 5ms;
    o.ams2.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    o.on_started = [this](std::string_view sim, std::shared_ptr<ProviderThread> t) {
      std::lock_guard lock(started_mutex);
      started.push_back({std::string(sim), std::move(t)});
    };
    return o;
  }

  std::vector<Started> started_providers() {
    std::lock_guard lock(started_mutex);
    return started;
  }

  // Providers still running, by simulator.
  size_t running(std::string_view sim_id) {
    size_t n = 0;
    for (auto& s : started_providers())
      if (s.sim_id == sim_id && !s.thread->finished()) ++n;
    return n;
  }

  // Waits until every started provider of every kind but at most `keep` per kind has ended.
  bool wait_until_running_at_most(size_t keep, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (running("acc") <= keep && running("iracing") <= keep && running("ams2") <= keep) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void stop_providers() {
    if (auto flags = engine->provider_stop_flags())
      for (auto& f : {flags->acc, flags->iracing, flags->ams2})
        if (f) f->store(true);
    for (auto& s : started_providers()) EXPECT_TRUE(s.thread->wait_finished(kPatience)) << s.sim_id;
  }
};

// A bundle channel registered as the engine's, read from the test thread.
inline BundleSender install_bundle_channel(EngineFixture& f) {
  auto channel = std::make_shared<BundleChannel>(f.app->runtime().executor(), BUNDLE_CHANNEL_CAPACITY);
  f.engine->set_bundle_sender(channel);
  return channel;
}

inline std::vector<SessionBundle> drain(const BundleSender& channel) {
  std::vector<SessionBundle> out;
  while (channel->try_receive([&](asio::error_code ec, SessionBundle b) {
    if (!ec) out.push_back(std::move(b));
  })) {
  }
  return out;
}

// Writes the file and sets its last-write time `age` before now.
inline void write_aged(const std::filesystem::path& p, const std::string& bytes, std::chrono::seconds age) {
  write_file(p, bytes);
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age);
}

inline SessionBundle iracing_bundle(const std::string& name, const std::filesystem::path& file) {
  return SessionBundle{"iracing", name, file, std::nullopt, utc_now()};
}

}  // namespace kv::test
