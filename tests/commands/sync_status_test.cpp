// The sync status command: the whole answer, and its two optional service requests.
#include <gtest/gtest.h>

#include "commands/sync_status.hpp"
#include "upload_fixture.hpp"

using namespace kv;
using kv::test::Answer;
using kv::test::kPrefix;

namespace {

// Health is asked without a token, usage with one, both under the test service's prefix.
const std::string kHealth = std::string(kPrefix) + "/health";
const std::string kUsage = std::string(kPrefix) + "/account/usage";

std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  // ordered_json keeps insertion order, so iterating it checks the order of keys in the answer.
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

class SyncStatusTest : public kv::test::UploadTest {
 protected:
  // Cases can pass a limit shorter than this four-second default to make the health check give up.
  nlohmann::ordered_json status(std::chrono::milliseconds health_timeout = std::chrono::seconds(4)) {
    auto answer = run(commands::cmd_get_sync_status(*app, health_timeout));
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().chain());
    // An error yields an empty json so the caller's checks fail instead of crashing.
    return answer ? *answer : nlohmann::ordered_json();
  }
};

TEST_F(SyncStatusTest, SignedOutMakesNoRequestAndShowsTheCells) {
  AppSettings s = state->read_settings();
  s.acc_enabled = false;
  s.acc_watch_path = "/games/acc/MoTeC";
  s.iracing_watch_path.reset();
  state->replace_settings(s);
  // Signed out, so no request should reach the service at all.
  sign_out();
  // Each sync cell gets a value other than its default, so every one can be seen passed through to
  // the answer.
  sync->set_storage_quota_exhausted(true);
  sync->increment_queued_uploads();
  sync->set_upload_in_progress(std::string("race_7"));
  sync->set_last_error(std::string("Upload failed (500 Internal Server Error): "));
  run(queue->insert_offline_row(iracing_bundle("waiting")));
  // Two iracing uploads and one acc upload give total_uploaded_session 3 and per-simulator counts
  // of 2 and 1.
  state->record_sim_upload("iracing");
  state->record_sim_upload("iracing");
  state->record_sim_upload("acc");

  auto st = status();
  EXPECT_EQ(keys_of(st), (std::vector<std::string>{"is_connected", "simulators", "pending_uploads", "queued_uploads",
                                                   "upload_in_progress", "last_error", "total_uploaded_session",
                                                   "storage_quota_exhausted"}));
  EXPECT_EQ(st["is_connected"], false);
  // pending_uploads counts the queue row inserted above; queued_uploads is the sync cell's own
  // counter.
  EXPECT_EQ(st["pending_uploads"], 1);
  EXPECT_EQ(st["queued_uploads"], 1);
  EXPECT_EQ(st["upload_in_progress"], "race_7");
  EXPECT_EQ(st["last_error"], "Upload failed (500 Internal Server Error): ");
  EXPECT_EQ(st["total_uploaded_session"], 3);
  EXPECT_EQ(st["storage_quota_exhausted"], true);
  // Signed out, the quota flag shows the cell as set and the service received nothing.
  EXPECT_TRUE(svc.requests().empty());

  const auto& sims = st["simulators"];
  ASSERT_EQ(sims.size(), 3u);
  EXPECT_EQ(keys_of(sims[0]), (std::vector<std::string>{"id", "name", "short_name", "tier", "status", "watch_path",
                                                        "files_uploaded_session", "files_uploaded_total",
                                                        "last_upload_at", "logo_asset", "color"}));
  struct Row {
    const char *id, *name, *short_name, *tier, *status;
    nlohmann::ordered_json watch_path;
    int session;
    const char *logo, *color;
  } rows[] = {
      {"acc", "Assetto Corsa Competizione", "ACC", "s", "disabled", "/games/acc/MoTeC", 1, "acc", "#00D4FF"},
      // Enabled, but no reload has started it: no folder is watched.
      {"iracing", "iRacing", "iRacing", "s", "idle", nullptr, 2, "iracing", "#FF6B35"},
      {"ams2", "Automobilista 2", "AMS2", "a", "disabled", home.app_data().string(), 0, "ams2", "#27AE60"},
  };
  // Each simulator's session and total counts are both expected to equal the uploads recorded
  // above.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].id);
    const auto& e = sims[i];
    EXPECT_EQ(e["id"], rows[i].id);
    EXPECT_EQ(e["name"], rows[i].name);
    EXPECT_EQ(e["short_name"], rows[i].short_name);
    EXPECT_EQ(e["tier"], rows[i].tier);
    EXPECT_EQ(e["status"], rows[i].status);
    // A disabled simulator still shows its folder, while the enabled one that no reload started
    // shows null.
    EXPECT_EQ(e["watch_path"], rows[i].watch_path);
    EXPECT_EQ(e["files_uploaded_session"], rows[i].session);
    EXPECT_EQ(e["files_uploaded_total"], rows[i].session);
    auto at = state->last_upload_at_for(rows[i].id);
    // last_upload_at is the RFC 3339 text of the last recorded upload, or null when there was
    // none.
    EXPECT_EQ(e["last_upload_at"], at ? nlohmann::ordered_json(format_rfc3339(*at)) : nlohmann::ordered_json(nullptr));
    EXPECT_EQ(e["logo_asset"], rows[i].logo);
    EXPECT_EQ(e["color"], rows[i].color);
  }
}

TEST_F(SyncStatusTest, HealthAnswersDecideWhetherUsageIsAsked) {
  struct Case {
    const char* what;
    Answer health;
    std::optional<Answer> usage;
    bool connected;
    bool quota;                                             // in the answer and in the cell afterwards
    std::chrono::milliseconds limit = kv::test::kPatience;  // of the health check
  };
  // The slow answer comes only long after its limit has passed; every other answer is waited for as
  // long as the test waits for anything.
  std::vector<Case> cases;
  // The health answer comes only after kPatience while the limit is 300 ms, so the command must
  // give up and report not connected.
  cases.push_back({"slow health check", Answer::json(200, "{}").after(kv::test::kPatience), std::nullopt, false, true,
                   std::chrono::milliseconds(300)});
  // A failed health check means not connected and no usage request; the quota keeps its earlier
  // true.
  cases.push_back({"health 503", Answer::text(503, "down"), std::nullopt, false, true});
  cases.push_back({"usage says full", Answer::json(200, "{}"), Answer::json(200, R"({"storage_quota_exhausted":true})"),
                   true, true});
  cases.push_back({"usage says not full", Answer::json(200, "{}"), Answer::json(200, R"({})"), true, false});
  // A failed or unreadable usage answer leaves the quota as it was, true; only a readable answer
  // sets it, true or false.
  cases.push_back({"usage fails", Answer::json(200, "{}"), Answer::text(500, "err"), true, true});
  cases.push_back(
      {"usage unreadable", Answer::json(200, "{}"), Answer::json(200, R"({"storage_bytes":null})"), true, true});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc.reset();
    app->clear_events();
    // The quota cell starts true in each case, so only "usage says not full" can turn it false.
    sync->set_storage_quota_exhausted(true);
    const bool asks_usage = c.usage.has_value();
    svc.push("GET", kHealth, std::move(c.health));
    if (c.usage) svc.push("GET", kUsage, std::move(*c.usage));
    auto begun = std::chrono::steady_clock::now();
    auto st = status(c.limit);
    // Shows the slow case returned at its limit rather than waiting for the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, kv::test::kPatience) << "never waited for the slow answer";
    EXPECT_EQ(st["is_connected"], c.connected);
    EXPECT_EQ(st["storage_quota_exhausted"], c.quota);
    EXPECT_EQ(sync->storage_quota_exhausted(), c.quota);
    auto usage_requests = svc.requests_to(kUsage);
    EXPECT_EQ(usage_requests.size(), asks_usage ? 1u : 0u);
    if (asks_usage) {
      EXPECT_EQ(usage_requests[0].header("Authorization"), std::string("Bearer ") + kv::test::kToken);
    }
    auto health_requests = svc.requests_to(kHealth);
    ASSERT_EQ(health_requests.size(), 1u);
    // The health check carries no Authorization header, while usage carries the bearer token.
    EXPECT_FALSE(health_requests[0].header("Authorization"));
    // No case, not even a change of the quota cell, emits an app event.
    EXPECT_TRUE(app->events().empty());
  }
}

TEST_F(SyncStatusTest, FolderThatIsNotUnicodeRejects) {
  AppSettings s = state->read_settings();
  // A folder name with a byte that is not valid UTF-8 fails the whole command with an invalid
  // UTF-8 error.
  s.iracing_watch_path = std::string("/games/ir\xFF");
  state->replace_settings(s);
  sign_out();
  auto answer = run(commands::cmd_get_sync_status(*app));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().outer().find("invalid UTF-8"), std::string::npos) << answer.error().outer();
}

}  // namespace
