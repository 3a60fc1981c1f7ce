// The two JSON forms of a bundle and the payloads of the sync events.
#include <gtest/gtest.h>

#include "providers/engine/sync_status_event.hpp"
#include "queue/upload_queue.hpp"
#include "queue_test_db.hpp"
#include "shell/headless/headless_app.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "sync_engine_state/sync_events.hpp"

using namespace kv;
using nlohmann::json;

namespace {

// bundle_at builds a bundle with a fixed name and primary path. The secondary path is set only
// when pair is true. The time must parse, because the result is dereferenced.
SessionBundle bundle_at(const char* sim, bool pair, const char* time) {
  SessionBundle b;
  b.sim_id = sim;
  b.session_name = "s1";
  b.primary_file = "/t/s1.ld";
  if (pair) b.secondary_file = "/t/s1.ldx";
  b.detected_at = *parse_rfc3339(time);
  return b;
}

}  // namespace

// The fields form keeps the member order, while the value form sorts keys alphabetically. A
// missing secondary file becomes null, and a .25 s fraction is written with three digits, as .250.
TEST(BundleForms, FieldOrderAndAlphabeticalOrder) {
  struct Case {
    SessionBundle bundle;
    const char* fields;
    const char* value;
  } cases[] = {
      {bundle_at("acc", true, "2026-03-01T18:04:05Z"),
       R"({"sim_id":"acc","session_name":"s1","primary_file":"/t/s1.ld","secondary_file":"/t/s1.ldx","detected_at":"2026-03-01T18:04:05Z"})",
       R"({"detected_at":"2026-03-01T18:04:05Z","primary_file":"/t/s1.ld","secondary_file":"/t/s1.ldx","session_name":"s1","sim_id":"acc"})"},
      {bundle_at("iracing", false, "2026-03-01T18:04:05.25Z"),
       R"({"sim_id":"iracing","session_name":"s1","primary_file":"/t/s1.ld","secondary_file":null,"detected_at":"2026-03-01T18:04:05.250Z"})",
       R"({"detected_at":"2026-03-01T18:04:05.250Z","primary_file":"/t/s1.ld","secondary_file":null,"session_name":"s1","sim_id":"iracing"})"},
  };
  for (auto& c : cases) {
    auto fields = bundle_to_fields(c.bundle);
    auto value = bundle_to_value(c.bundle);
    ASSERT_TRUE(fields && value);
    EXPECT_EQ(fields->dump(), c.fields);
    EXPECT_EQ(value->dump(), c.value);
  }
}

// A 0xFF byte in either path gives no JSON in either form. emit_bundle_event then returns false
// and records no event.
TEST(BundleForms, PathThatIsNotValidUnicodeHasNoForm) {
  auto primary = bundle_at("acc", true, "2026-03-01T18:04:05Z");
  primary.primary_file = "/t/\xff.ld";
  auto secondary = bundle_at("acc", true, "2026-03-01T18:04:05Z");
  secondary.secondary_file = "/t/\xff.ldx";
  for (auto& b : {primary, secondary}) {
    EXPECT_FALSE(bundle_to_fields(b));
    EXPECT_FALSE(bundle_to_value(b));
  }
  test::TempHome home;
  shell::HeadlessApp app(home.app_data(), 1);
  EXPECT_FALSE(emit_bundle_event(app, EVENT_NEW_FILE_DETECTED, primary));
  EXPECT_TRUE(app.events().empty());
}

// Every payload dumps with its keys in alphabetical order. upload_failed_payload leaves out
// "permanent" when given nullopt. The failed and completed payloads embed the bundle's sorted
// value form.
TEST(SyncEventPayloads, KeysAndValues) {
  auto b = bundle_at("acc", false, "2026-03-01T18:04:05Z");
  json value = *bundle_to_value(b);
  const std::string v = value.dump();
  const std::pair<json, std::string> cases[] = {
      {upload_queued_payload(b), R"({"session_name":"s1","sim_id":"acc"})"},
      {upload_progress_payload("s1", "Processing…"), R"({"message":"Processing…","session_name":"s1"})"},
      {upload_failed_payload(value, "boom", true), R"({"bundle":)" + v + R"(,"error":"boom","permanent":true})"},
      {upload_failed_payload(value, "Not signed in", std::nullopt),
       R"({"bundle":)" + v + R"(,"error":"Not signed in"})"},
      {upload_completed_payload(value, json{{"status", "ok"}, {"message", "m"}}),
       R"({"bundle":)" + v + R"(,"response":{"message":"m","status":"ok"}})"},
      {storage_quota_payload(true), R"({"exhausted":true})"},
      {status_changed_payload(3, 1, std::nullopt),
       R"({"pending_uploads":3,"queued_uploads":1,"upload_in_progress":null})"},
      {status_changed_payload(0, 0, "s1"), R"({"pending_uploads":0,"queued_uploads":0,"upload_in_progress":"s1"})"},
      {batch_completed_payload(4), R"({"total_uploaded_session":4})"},
  };
  // Each payload is compared by its dumped text, so key order and formatting are both checked.
  for (auto& [payload, text] : cases) EXPECT_EQ(payload.dump(), text);
}

// pending_uploads is 2 from the two offline rows in the queue, while queued_uploads and
// upload_in_progress come from the state cells set here.
TEST(SyncEvents, EmittedToThePages) {
  test::QueueFixture fx;
  fx.run(fx.queue->insert_offline_row(test::make_bundle("due1")));
  fx.run(fx.queue->insert_offline_row(test::make_bundle("due2")));
  shell::HeadlessApp app(fx.home.app_data(), 1);
  auto state = std::make_shared<SyncEngineState>();
  app.manage(state);
  app.manage(fx.queue);
  state->increment_queued_uploads();
  set_upload_in_progress(*state, "due1");

  // emit_sync_status is a task run to completion before the direct emits, which makes it the first
  // recorded event.
  rt::block_on(app.runtime(), emit_sync_status(app));
  ASSERT_TRUE(emit_bundle_event(app, EVENT_UPLOAD_STARTED, test::make_bundle("due1")));
  emit_upload_progress(app, "due1", "Uploading");

  // Events are recorded in emission order. upload_started carries the fields form in member order,
  // and progress carries sorted keys.
  auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "sync:status_changed");
  EXPECT_EQ(events[0].payload.dump(), R"({"pending_uploads":2,"queued_uploads":1,"upload_in_progress":"due1"})");
  EXPECT_EQ(events[1].name, "sync:upload_started");
  EXPECT_EQ(events[1].payload.dump(),
            R"({"sim_id":"acc","session_name":"due1","primary_file":"/sessions/due1.ld",)"
            R"("secondary_file":"/sessions/due1.ldx","detected_at":"2026-03-01T18:04:05.250Z"})");
  EXPECT_EQ(events[2].name, "sync:upload_progress");
  EXPECT_EQ(events[2].payload.dump(), R"({"message":"Uploading","session_name":"due1"})");
}
