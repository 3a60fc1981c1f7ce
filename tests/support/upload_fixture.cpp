/*
 * SetUp builds the bench in order: the session folder, a headless app on the temporary app data, a
 * signed-in AppState aimed at the fake service, the sync engine state, an opened upload queue, and
 * short timings. Each piece is registered with app->manage. The helpers then make session files
 * and per-simulator bundles, mirror the engine's handoff, build a client, and read back events and
 * queue history.
 */
#include "upload_fixture.hpp"

#include "api/client.hpp"

namespace kv::test {

void UploadTest::SetUp() {
  folder = home.home() / "telemetry";
  std::filesystem::create_directories(folder);
  app = std::make_unique<shell::HeadlessApp>(home.app_data(), 2);
  state = std::make_shared<AppState>();
  AppSettings settings;
  // Using the fake service's base URL sends every request from the app and client to 127.0.0.1.
  settings.api_base_url = svc.base_url();
  state->replace_settings(settings);
  UserInfo user;
  user.id = 1;
  user.email = "driver@example.com";
  user.name = "Driver";
  state->set_auth_session(std::string(kToken), user);
  app->manage(state);
  sync = std::make_shared<SyncEngineState>();
  app->manage(sync);
  auto opened = open_upload_queue(home.app_data());
  // An ASSERT in SetUp stops the test before its body runs if the queue file cannot be opened.
  ASSERT_TRUE(opened) << opened.error().chain();
  queue = *opened;
  app->manage(queue);
  // Short poll and retry waits keep each test quick, while the long waits are set to kPatience.
  timing.poll_interval = std::chrono::milliseconds(20);
  timing.status_retry_wait = std::chrono::milliseconds(10);
  // Limits only the tests of a limit reach (they set their own).
  timing.processing_max_wait = kPatience;
  timing.upload_timeout = kPatience;
  app->manage(std::make_shared<api::UploadTiming>(timing));
}

std::filesystem::path UploadTest::session_file(const std::string& name, size_t size) {
  std::string bytes(size, '\0');
  // Byte i is 'a' + i % 26, so byte 0 is 'a', byte 25 is 'z' and byte 26 is 'a' again.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  auto p = folder / name;
  write_file(p, bytes);
  return p;
}

SessionBundle UploadTest::iracing_bundle(const std::string& session) {
  return SessionBundle{"iracing", session, session_file(session + ".ibt"), std::nullopt, utc_now()};
}

SessionBundle UploadTest::acc_bundle(const std::string& session) {
  // An ACC bundle has two files (.ld of 5000 bytes and .ldx of 700); the iRacing and AMS2 bundles
  // have one.
  return SessionBundle{"acc", session, session_file(session + ".ld", 5000), session_file(session + ".ldx", 700),
                       utc_now()};
}

SessionBundle UploadTest::ams2_bundle(const std::string& session) {
  return SessionBundle{"ams2", session, session_file(session + ".json", 1200), std::nullopt, utc_now()};
}

void UploadTest::accept(const SessionBundle& bundle) {
  // The result of try_claim is ignored, so an already claimed name still bumps the active counter.
  sync->inflight_sessions().try_claim(bundle.session_name);
  sync->increment_active_uploads();
}

api::ApiClient UploadTest::client() { return api::new_api_client(*app, svc.base_url(), kToken); }

std::vector<std::string> UploadTest::event_names() const {
  std::vector<std::string> names;
  for (const auto& e : app->events()) names.push_back(e.name);
  return names;
}

std::optional<UploadHistoryEntry> UploadTest::row(const std::string& session) {
  // The helper scans up to 1000 history rows and returns the first one with the session's name, or
  // nullopt if none matches.
  for (auto& entry : run(queue->upload_history(1000)))
    if (entry.session_name == session) return entry;
  return std::nullopt;
}

}  // namespace kv::test
