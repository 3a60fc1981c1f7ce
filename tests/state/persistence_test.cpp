/*
 * Tests the persistence of state to settings.json (settings and upload_stats) and auth.json
 * (token, api_url, user) in the app data folder of a temporary home. Each start() builds a fresh
 * HeadlessApp with AES-GCM data protection over a fake key store whose state lasts across starts.
 * test::restore_at_start then loads the files into an empty AppState, and the persist_* calls
 * write them back. Captured log lines show what was restored, warned about or left silent. The
 * cases cover defaults, round trips, damaged, deep or huge files, field order, token protection,
 * late answers about an old session, a locked keyring and the autostart entry.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_key_store.hpp"
#include "start_restore.hpp"
#include "log_capture.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/persistence.hpp"
#include "temp_home.hpp"

using namespace kv;
namespace fs = std::filesystem;

namespace {
// Any of these lines means something was read from disk, so their absence shows that nothing was
// restored.
const char* kRestoreLines[] = {"Settings restored from disk", "Upload stats restored from disk",
                               "Auth session restored from disk", "session cleared"};

struct Fixture : ::testing::Test {
  test::TempHome home;
  // Shared by every start in a test, so a key created by one start is found by the next, as a real
  // keyring would keep it.
  std::shared_ptr<test::FakeKeyStoreState> keys = std::make_shared<test::FakeKeyStoreState>();
  test::LogCapture log;

  // A fresh process: new App (stores load from disk), new AppState.
  std::unique_ptr<shell::HeadlessApp> start() {
    // Each call is a new process as far as the stores go: nothing from an earlier App carries over
    // except the files and the key store state.
    auto app = std::make_unique<shell::HeadlessApp>(home.app_data(), 1);
    app->manage<platform::DataProtection>(
        std::make_shared<platform::AesGcmProtection>(std::make_unique<test::FakeKeyStore>(keys)));
    app->manage(std::make_shared<AppState>());
    return app;
  }
  fs::path settings_file() const { return home.app_data() / "settings.json"; }
  fs::path auth_file() const { return home.app_data() / "auth.json"; }
  nlohmann::json auth_json() const { return nlohmann::json::parse(test::read_file(auth_file())); }
  // A fixed profile; its workspace_id 7 is checked in the stored JSON.
  UserInfo user() const { return UserInfo{42, "ana@example.com", "Ana Lima", "ana", 7}; }
};
}  // namespace

// With no files, the start must give default settings, no token and no restore lines, and must
// create neither file. The first save then creates settings.json with mode 0600 inside a 0700
// folder.
TEST_F(Fixture, NoFilesGiveDefaultsAndNoLinesUntilTheFirstChange) {
  auto app = start();
  test::restore_at_start(*app);
  auto st = app->state<AppState>();
  EXPECT_EQ(st->read_settings(), AppSettings{});
  EXPECT_FALSE(st->has_session_token());
  for (auto l : kRestoreLines) EXPECT_FALSE(log.contains(l)) << l;
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_FALSE(fs::exists(auth_file()));

  AppSettings s;
  s.coach_mode = "text";
  persist_settings(*app, s);
  ASSERT_TRUE(fs::exists(settings_file()));
  struct stat file_stat {
  }, dir_stat{};
  ::stat(settings_file().c_str(), &file_stat);
  ::stat(home.app_data().c_str(), &dir_stat);
  // Only the permission bits are compared, so the file type bits do not matter.
  EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_stat.st_mode & 0777, 0700u);
}

// The stored locale " EN-us" must read back as "en" in memory while the file keeps its original
// text, since restoring writes nothing. The upload time 20:04:05.250+02:00 is held as an instant
// and formatted in UTC as 18:04:05.250Z. With no counts in the file, the upload total is 0.
TEST_F(Fixture, SettingsRoundTripWithLocaleNormalisedInMemoryOnly) {
  test::write_file(settings_file(), R"({"settings":{"api_base_url":"https://a.test","acc_enabled":false,)"
                                    R"("iracing_enabled":true,"start_on_boot":false,"minimize_to_tray":false,)"
                                    R"("show_notifications":true,"ui_locale":" EN-us"},)"
                                    R"("upload_stats":{"acc":"2026-03-01T20:04:05.250+02:00"}})");
  auto app = start();
  test::restore_at_start(*app);
  auto st = app->state<AppState>();
  EXPECT_EQ(st->read_settings().ui_locale, "en");
  EXPECT_FALSE(st->read_settings().acc_enabled);
  EXPECT_TRUE(log.contains("Settings restored from disk"));
  EXPECT_TRUE(log.contains("Upload stats restored from disk"));
  ASSERT_TRUE(st->last_upload_at_for("acc"));
  EXPECT_EQ(format_rfc3339(*st->last_upload_at_for("acc")), "2026-03-01T18:04:05.250Z");
  EXPECT_EQ(st->files_uploaded_total_for("acc"), 0u);
  EXPECT_NE(test::read_file(settings_file()).find(" EN-us"), std::string::npos);

  // A later save of the times keeps the settings written by the other writer.
  persist_upload_times(*app);
  // The rewrite must store the time in UTC and leave the settings object on disk as it was.
  auto saved = nlohmann::json::parse(test::read_file(settings_file()));
  EXPECT_EQ(saved["upload_stats"]["acc"], "2026-03-01T18:04:05.250Z");
  EXPECT_EQ(saved["settings"]["api_base_url"], "https://a.test");
}

// This settings object lacks minimize_to_tray and ui_locale, which the accepted one in the
// previous test has, so the whole entry is refused and defaults stay. upload_stats holds a number
// for iracing, so the valid acc time is not kept either. Nothing is restored and no restore line
// is logged.
TEST_F(Fixture, UnreadableEntriesRestoreNothing) {
  test::write_file(settings_file(), R"({"settings":{"api_base_url":"https://a.test","acc_enabled":false,)"
                                    R"("iracing_enabled":true,"start_on_boot":false,"show_notifications":true},)"
                                    R"("upload_stats":{"acc":"2026-03-01T18:04:05Z","iracing":5}})");
  auto app = start();
  test::restore_at_start(*app);
  auto st = app->state<AppState>();
  EXPECT_EQ(st->read_settings(), AppSettings{});
  EXPECT_TRUE(st->last_upload_times().empty());
  for (auto l : kRestoreLines) EXPECT_FALSE(log.contains(l)) << l;

  // Not JSON at all: an empty store, replaced by the next save.
  test::write_file(settings_file(), "{not json");
  // A file that is not JSON restores nothing, and the next save must write a whole new file with a
  // settings object.
  auto again = start();
  test::restore_at_start(*again);
  persist_settings(*again, AppSettings{});
  EXPECT_TRUE(nlohmann::json::parse(test::read_file(settings_file())).contains("settings"));
}

// Outside text in the two files can make neither a load nor a save unbounded: a file nested
// deeper than 128 levels or larger than 1 MiB is read as one that is not JSON, with a WARN line.
TEST_F(Fixture, DeepOrHugeFilesAreReadAsDamagedOnes) {
  // A complete settings object and a complete user that would be accepted on their own, so only
  // the added depth or padding decides each case.
  const std::string settings = R"("settings":{"api_base_url":"https://a.test","acc_enabled":false,)"
                               R"("iracing_enabled":true,"start_on_boot":false,"minimize_to_tray":false,)"
                               R"("show_notifications":true,"ui_locale":"pt"})";
  const std::string user = R"("user":{"id":42,"email":"a@b.c","name":"A","username":"a","workspace_id":7})";
  // levels opening brackets and then levels closing ones make an array nested levels deep. Inside
  // the top-level object, nested(127) reaches 128 levels and nested(128) reaches 129.
  auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    const char* what;
    std::string settings_text, auth_text;
    bool restored;
    const char* warning;
    bool keeps_junk = false;  // a readable file's other keys survive the next save
  };
  // The 1 MiB texts are exactly 1048576 bytes. The settings text is the object, its two braces and
  // padding, and the auth text is the user, 18 bytes of brace and token, and padding. One more
  // space of padding makes 1048577. The 50 MB text must be refused on size before its depth is
  // even read.
  const Case cases[] = {
      {"128 levels", "{" + settings + R"(,"junk":)" + nested(127) + "}",
       "{" + user + R"(,"token":"plain","junk":)" + nested(127) + "}", true, nullptr, true},
      {"129 levels", "{" + settings + R"(,"junk":)" + nested(128) + "}",
       "{" + user + R"(,"token":"plain","junk":)" + nested(128) + "}", false, "nested deeper than 128 levels"},
      {"200,000 levels", "{" + settings + R"(,"junk":)" + nested(200000) + "}",
       "{" + user + R"(,"token":"plain","junk":)" + nested(200000) + "}", false, "nested deeper than 128 levels"},
      {"1 MiB", "{" + settings + "}" + std::string(1048576 - settings.size() - 2, ' '),
       "{" + user + R"(,"token":"plain"})" + std::string(1048576 - user.size() - 18, ' '), true, nullptr},
      {"1 MiB and a byte", "{" + settings + "}" + std::string(1048577 - settings.size() - 2, ' '),
       "{" + user + R"(,"token":"plain"})" + std::string(1048577 - user.size() - 18, ' '), false,
       "larger than 1048576 bytes"},
      {"50 MB of [", std::string(50'000'000, '['), std::string(50'000'000, '['), false, "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture per case, shadowing the fixture's, so each warning count covers one start
    // only and must be exactly 1 per file.
    test::LogCapture log;
    test::write_file(settings_file(), c.settings_text);
    test::write_file(auth_file(), c.auth_text);
    auto app = start();
    test::restore_at_start(*app);
    auto st = app->state<AppState>();
    EXPECT_EQ(log.contains("Settings restored from disk"), c.restored);
    // Readable cases hold the plain token, so a session is restored exactly when the settings are.
    EXPECT_EQ(st->has_session_token(), c.restored);
    if (c.warning) {
      for (auto file : {settings_file(), auth_file()})
        EXPECT_EQ(log.count("Store file " + file.string() + " ignored: " + c.warning), 1u) << log.text();
    } else {
      EXPECT_FALSE(log.contains("ignored")) << log.text();
    }
    // The next save replaces a damaged file with the keys in memory alone.
    persist_settings(*app, AppSettings{});
    // The bound shows the rewrite holds only the keys in memory, none of the megabytes of a
    // refused file.
    EXPECT_LE(fs::file_size(settings_file()), 65536u);
    // Only the 128-level file was readable, so only its extra key survives the save.
    EXPECT_EQ(nlohmann::json::parse(test::read_file(settings_file())).contains("junk"), c.keeps_junk);
  }
}

// The two records are written in their field order; reading does not care about the order.
TEST_F(Fixture, RecordsAreWrittenInFieldOrder) {
  // Both records are written with no restore first, so the key order comes from the writers alone.
  // A restart then checks the user reads back equal.
  auto app = start();
  persist_settings(*app, AppSettings{});
  persist_auth(*app, "tok", "https://a.test", user());
  // Lists the keys in file order, which ordered_json preserves and plain json does not.
  auto keys = [](const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
  };
  auto settings = nlohmann::ordered_json::parse(test::read_file(settings_file()))["settings"];
  EXPECT_EQ(keys(settings),
            (std::vector<std::string>{"api_base_url", "acc_enabled", "acc_watch_path", "iracing_enabled",
                                      "iracing_watch_path", "ams2_enabled", "coach_mode", "ui_locale", "start_on_boot",
                                      "minimize_to_tray", "show_notifications"}));
  auto stored_user = nlohmann::ordered_json::parse(test::read_file(auth_file()))["user"];
  EXPECT_EQ(keys(stored_user), (std::vector<std::string>{"id", "email", "name", "username", "workspace_id"}));

  auto again = start();
  test::restore_at_start(*again);
  EXPECT_EQ(again->state<AppState>()->read_session_user(), user());
}

// The block ends the first App before the file is read and a new start is made. The file must
// never hold the plain token, only a value beginning with PROTECTED_TOKEN_MARKER. A restart must
// restore the plain token and profile without any log line containing it. Clearing must drop token
// and user but keep api_url.
TEST_F(Fixture, TokenIsStoredProtectedAndRestored) {
  {
    auto app = start();
    persist_auth(*app, "secret-token-123", "https://api.test", user());
  }
  std::string text = test::read_file(auth_file());
  EXPECT_EQ(text.find("secret-token-123"), std::string::npos);
  auto j = auth_json();
  EXPECT_TRUE(j["token"].get<std::string>().starts_with(PROTECTED_TOKEN_MARKER));
  EXPECT_EQ(j["api_url"], "https://api.test");
  EXPECT_EQ(j["user"]["workspace_id"], 7);

  auto app = start();
  test::restore_at_start(*app);
  auto st = app->state<AppState>();
  EXPECT_EQ(st->read_session_token(), "secret-token-123");
  EXPECT_EQ(st->read_session_user(), user());
  EXPECT_EQ(st->read_settings().api_base_url, "https://api.test");
  EXPECT_TRUE(log.contains("Auth session restored from disk"));
  for (auto& line : log.lines()) EXPECT_EQ(line.find("secret-token"), std::string::npos);

  clear_persisted_auth(*app);
  j = auth_json();
  EXPECT_FALSE(j.contains("token"));
  EXPECT_FALSE(j.contains("user"));
  EXPECT_EQ(j["api_url"], "https://api.test");
}

// A late answer about the session of "tok-1" writes auth.json only while memory still holds that
// session, and clears it only while memory holds none.
TEST_F(Fixture, ALateAnswerWritesAuthJsonOnlyForTheSessionHeldNow) {
  // Each case first writes a tok-2 session to disk and sets the token in memory, then tries the
  // late answer. For example, with tok-2 in memory a late write for tok-1 is stale and the file
  // must stay byte for byte as it was. A clear applies only when memory holds no token.
  auto app = start();
  auto st = app->state<AppState>();
  // A second profile with an empty username and workspace, so a disk or memory copy of it is easy
  // to tell from user().
  const UserInfo later{9, "bruno@example.com", "Bruno", {}, {}};
  struct Case {
    std::optional<std::string> held;  // the token in memory
    bool clear;                       // else the write of tok-1 with user()
    bool applied;
  } cases[] = {
      {"tok-1", false, true},     {"tok-2", false, false}, {std::nullopt, false, false},
      {std::nullopt, true, true}, {"tok-2", true, false},  {"tok-1", true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.held.value_or("none") + (c.clear ? ", clear" : ", write"));
    persist_auth(*app, "tok-2", "https://api.test", later);
    st->set_auth_session(c.held, later);
    // Captured after the setup write, so an answer that is not applied is shown to leave the file
    // exactly as it was.
    const std::string before = test::read_file(auth_file());
    if (c.clear) clear_persisted_auth_if_signed_out(*app);
    else persist_auth_if_current(*app, "tok-1", "https://api.test", user());
    if (!c.applied) {
      EXPECT_EQ(test::read_file(auth_file()), before);
    } else if (c.clear) {
      EXPECT_FALSE(auth_json().contains("token"));
      EXPECT_FALSE(auth_json().contains("user"));
    } else {
      EXPECT_EQ(auth_json()["user"]["name"], "Ana Lima");
      // A restart proves the written tok-1 can be unprotected and restored.
      auto again = start();
      test::restore_at_start(*again);
      EXPECT_EQ(again->state<AppState>()->read_session_token(), "tok-1");
    }
  }
}

// A token stored in plain text is still restored, and the next save rewrites it in protected form.
TEST_F(Fixture, PlainTokenIsReadAndRewrittenProtected) {
  test::write_file(auth_file(), R"({"token":"plain-tok","api_url":"https://api.test",)"
                                R"("user":{"id":1,"email":"e@x","name":"N"}})");
  auto app = start();
  test::restore_at_start(*app);
  EXPECT_EQ(app->state<AppState>()->read_session_token(), "plain-tok");
  persist_auth(*app, "plain-tok", "https://api.test", *app->state<AppState>()->read_session_user());
  EXPECT_EQ(test::read_file(auth_file()).find("plain-tok"), std::string::npos);
}

TEST_F(Fixture, TokenWithoutUserIsClearedAndUserWithoutTokenIgnored) {
  // This profile lacks the email the accepted one in the previous test carries, so the token is
  // dropped from memory and file. The user and api_url stay in the file.
  test::write_file(auth_file(), R"({"token":"t","api_url":"https://api.test","user":{"id":1,"name":"N"}})");
  auto app = start();
  test::restore_at_start(*app);
  EXPECT_FALSE(app->state<AppState>()->has_session_token());
  EXPECT_TRUE(log.contains("Auth token found but user profile missing \xE2\x80\x94 session cleared"));
  auto j = auth_json();
  EXPECT_FALSE(j.contains("token"));
  EXPECT_TRUE(j.contains("user"));
  EXPECT_EQ(j["api_url"], "https://api.test");

  log.clear();
  // A profile with no token gives no session and no log line at all, though its api_url is still
  // taken into the settings.
  test::write_file(auth_file(), R"({"api_url":"https://other.test","user":{"id":1,"email":"e","name":"N"}})");
  auto second = start();
  test::restore_at_start(*second);
  EXPECT_FALSE(second->state<AppState>()->has_session_token());
  EXPECT_EQ(second->state<AppState>()->read_settings().api_base_url, "https://other.test");
  EXPECT_TRUE(auth_json().contains("user"));
  EXPECT_TRUE(log.lines().empty());
}

// The first start stores a token, creating the one key. With the key store then unreachable, the
// restart must restore nothing and leave the file untouched. It must log why and make exactly one
// key request, with prompting allowed.
TEST_F(Fixture, LockedKeyringNeverWritesTheTokenOrCreatesAKey) {
  {
    auto app = start();
    persist_auth(*app, "first-token", "https://api.test", user());
  }
  keys->unreachable = true;
  keys->calls.clear();
  const std::string stored = test::read_file(auth_file());
  auto app = start();
  test::restore_at_start(*app);
  // Cannot be unprotected now: no session, but the stored token stays for a later start, and the
  // start says why. The start may ask the user to unlock the keyring.
  EXPECT_FALSE(app->state<AppState>()->has_session_token());
  EXPECT_EQ(test::read_file(auth_file()), stored);
  EXPECT_TRUE(
      log.contains("Stored session not restored, kept for the next start: the protection key could not be read"));
  EXPECT_EQ(keys->calls, std::vector<platform::Prompting>{platform::Prompting::allowed});

  // A new token that no key can protect: the file keeps the stored session for the next start.
  persist_auth(*app, "second-token", "https://api.test", user());
  EXPECT_EQ(test::read_file(auth_file()), stored);
  EXPECT_EQ(keys->stores, 1);
  EXPECT_TRUE(log.contains("kept for this run only"));
  for (auto& line : log.lines()) EXPECT_EQ(line.find("-token"), std::string::npos);
}

// A folder standing where settings.json should be makes the write fail; the failure must produce
// no log line.
TEST_F(Fixture, SaveFailureIsSilent) {
  auto app = start();
  fs::create_directories(home.app_data());
  fs::create_directories(settings_file());  // a folder where the file should be
  persist_settings(*app, AppSettings{});
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Fixture, AutostartEntryFollowsTheSetting) {
  // The program path holds a space, so the Exec line must quote it.
  shell::XdgAutostart autostart("/opt/kerbvane/kerbvane desktop");
  auto entry = home.config_home() / "autostart" / "io.orvanta.client.desktop";
  ASSERT_TRUE(sync_autostart(autostart, true));
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(test::read_file(entry).find("Exec=\"/opt/kerbvane/kerbvane desktop\"\n"), std::string::npos);
  // Repeating the on state succeeds again, and turning it off when no entry exists is also a
  // success.
  ASSERT_TRUE(sync_autostart(autostart, true));
  ASSERT_TRUE(sync_autostart(autostart, false));
  EXPECT_FALSE(fs::exists(entry));
  ASSERT_TRUE(sync_autostart(autostart, false));
}

// An entry another copy of the program wrote (a build folder, before the install) names that copy:
// with the setting on it is pointed at the one that runs, with it off it goes. One this copy wrote
// before entries named the icon gets it.
TEST_F(Fixture, AnAutostartEntryOfAnotherCopyIsPointedAtThisOne) {
  // Both entries lack an Icon line. The first names a different program path, and the second names
  // this copy's own path. With the setting on, each is rewritten to this copy's Exec and gains the
  // Icon line. With it off, each is removed.
  const std::string head = "[Desktop Entry]\nType=Application\nName=Kerbvane Desktop\n";
  const std::string others[] = {
      head + "Exec=\"/home/ana/src/kerbvane/build-run/app/kerbvane-desktop\"\nX-GNOME-Autostart-enabled=true\n",
      head + "Exec=\"/home/ana/.local/bin/kerbvane-desktop\"\nX-GNOME-Autostart-enabled=true\n",
  };
  auto entry = home.config_home() / "autostart" / "io.orvanta.client.desktop";
  shell::XdgAutostart autostart("/home/ana/.local/bin/kerbvane-desktop");
  for (const auto& other : others) {
    for (bool on : {true, false}) {
      SCOPED_TRACE(other + (on ? "on" : "off"));
      fs::create_directories(entry.parent_path());
      test::write_file(entry, other);
      ASSERT_TRUE(sync_autostart(autostart, on));
      ASSERT_EQ(fs::exists(entry), on);
      if (!on) continue;
      auto text = test::read_file(entry);
      EXPECT_NE(text.find("\nExec=\"/home/ana/.local/bin/kerbvane-desktop\"\n"), std::string::npos) << text;
      EXPECT_NE(text.find("\nIcon=io.orvanta.client\n"), std::string::npos) << text;
      EXPECT_EQ(text.find("build-run"), std::string::npos) << text;
    }
  }
}
