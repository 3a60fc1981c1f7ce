/*
 * Drives the live-coach commands through the command dispatcher on a LiveAppFixture, checking each
 * answer, the log lines written and the runtime's running flag. The call helper sends a named
 * command with JSON arguments and returns its CallAnswer. wait_running polls the flag, because
 * start and stop change it on another thread after the call returns. The tests cover availability
 * and status when idle, how apply-settings reacts to coach mode and the ams2 setting, starting and
 * stopping the loop, and pack installation rejecting bad input before any file is written.
 */
#include <gtest/gtest.h>

#include "command_call.hpp"
#include "commands/dispatcher.hpp"
#include "commands/live.hpp"
#include "live_app_fixture.hpp"

using namespace kv;
namespace fs = std::filesystem;

namespace {
// Read once at load; the install test compares the written file byte for byte with this text.
const std::string kPack = kv::test::read_file(KV_TEST_PACKS "/test_ring.object.json");

struct LiveCommands : test::LiveAppFixture {
  test::CallAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return test::call_command(app, commands::dispatch_command, name, std::move(args));
  }
  bool wait_running(bool want) {
    // The loop flips the running flag on its own thread, so a single read right after start or
    // stop could still see the old value.
    return test::eventually([&] { return runtime->running->load() == want; });
  }
};
}  // namespace

TEST_F(LiveCommands, AvailableStatusAndStopWithNothingRunning) {
  EXPECT_EQ(call("cmd_live_available").value, true);
  EXPECT_EQ(call("cmd_live_status").value, false);
  auto stop = call("cmd_live_stop");
  ASSERT_TRUE(stop.ok);
  EXPECT_TRUE(stop.value.is_null());
}

TEST_F(LiveCommands, ApplySettingsTable) {
  struct Case {
    const char* mode;
    bool ams2;
    bool ok;
    const char* text;  // the rejection, or a log line
  } cases[] = {
      {"off", true, true, "live coach parado (modo off)"},
      {"Full", true, true, "live coach parado (modo off)"},
      {"text", false, false,
       "Active AMS2 nas defini\xC3\xA7\xC3\xB5"
       "es para usar o live coach."},
  };
  // Each case sets mode and ams2 and clears the log, so the checks see only this call's lines;
  // "Full" is accepted and logs the same stopped line as "off", while "text" with ams2 off is
  // rejected.
  for (auto& c : cases) {
    settings(c.mode, c.ams2);
    log.clear();
    auto a = call("cmd_live_apply_settings");
    EXPECT_EQ(a.ok, c.ok) << c.mode;
    if (c.ok) EXPECT_TRUE(log.contains(c.text)) << c.mode;
    else {
      EXPECT_EQ(a.error, c.text);
      EXPECT_TRUE(
          log.contains("live coach bloqueado: AMS2 desligado nas defini\xC3\xA7\xC3\xB5"
                       "es"));
    }
    // The apply line is logged whether the call succeeds or fails, with the mode exactly as passed
    // and ams2 spelled true or false.
    EXPECT_TRUE(log.contains("apply_live_settings coach_mode=" + std::string(c.mode) +
                             " ams2_enabled=" + (c.ams2 ? "true" : "false")));
    // No case leaves the loop running, including the accepted ones.
    EXPECT_FALSE(runtime->running->load());
  }
}

TEST_F(LiveCommands, StartRunsTheLoopEvenWithAms2OffAndStopEndsIt) {
  // Mode off rejects start outright; mode text then starts the loop even with ams2 off, the
  // pairing apply-settings refused above.
  settings("off", true);
  EXPECT_EQ(call("cmd_live_start").error,
            "coach_mode est\xC3\xA1 desligado \xE2\x80\x94 escolha texto ou voz nas defini\xC3\xA7\xC3\xB5"
            "es");
  settings("text", false);
  auto a = call("cmd_live_start");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(wait_running(true));
  EXPECT_EQ(call("cmd_live_status").value, true);
  ASSERT_TRUE(call("cmd_live_stop").ok);
  EXPECT_TRUE(wait_running(false));
  EXPECT_EQ(call("cmd_live_status").value, false);
}

TEST_F(LiveCommands, InstallPackChecksBeforeWriting) {
  auto only_id = call("cmd_live_install_pack", {{"trackId", "test_ring"}});
  EXPECT_NE(only_id.error.find("`packJson`"), std::string::npos) << only_id.error;
  auto bad = call("cmd_live_install_pack", {{"trackId", "test_ring"}, {"packJson", R"({"schema":"other"})"}});
  EXPECT_FALSE(bad.ok);
  // A trackId with a parent-directory step is rejected even with a valid pack, and none of the
  // three rejections leaves the target file behind.
  auto escape = call("cmd_live_install_pack", {{"trackId", "../x"}, {"packJson", kPack}});
  EXPECT_FALSE(escape.ok);
  EXPECT_FALSE(fs::exists(home.app_data() / "coaching_packs" / "test_ring.v1.json"));

  auto good = call("cmd_live_install_pack", {{"trackId", "test_ring"}, {"packJson", kPack}});
  ASSERT_TRUE(good.ok) << good.error;
  // The answer is the path written, named after the trackId with a .v1.json suffix.
  fs::path written = good.value.get<std::string>();
  EXPECT_EQ(written.filename(), "test_ring.v1.json");
  EXPECT_EQ(test::read_file(written), kPack);
}
