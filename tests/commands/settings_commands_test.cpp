/*
 * Tests the settings commands through the dispatcher on a headless app. Seams are replaced so that
 * provider reloads and live-coach calls are recorded rather than run. The fixture builds save
 * arguments from the current in-memory settings, optionally edited, and reads back settings.json
 * and the autostart entry under a temporary home. The tests cover exact name matching, argument
 * errors, URL and folder checks, the order of file write, autostart, provider reload and live
 * update within a save, and locale normalisation. They also check that a save keeps a change
 * another task makes to the settings meanwhile, and pin the whole command table.
 */
#include <gtest/gtest.h>

#include <future>

#include "command_call.hpp"
#include "commands/dispatcher.hpp"
#include "commands/seams.hpp"
#include "commands/settings.hpp"
#include "log_capture.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "state/persistence.hpp"
#include "temp_home.hpp"

using namespace kv;
namespace fs = std::filesystem;

namespace {
struct SettingsCommands : ::testing::Test {
  test::TempHome home;
  test::LogCapture log;
  shell::HeadlessApp app{home.app_data(), 2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<commands::CommandSeams> seams = std::make_shared<commands::CommandSeams>();
  // Counts only reloads that found the engine ready; with engine_ready false the seam answers
  // false and the count stays.
  int reloads = 0;
  bool engine_ready = true;
  // Every live seam call in order: "stop" or "apply" after a save, "lang " plus the code after a
  // locale change.
  std::vector<std::string> live_calls;

  void SetUp() override {
    app.manage(state);
    seams->reload_providers = [this](shell::App&) -> rt::Task<bool> {
      if (engine_ready) ++reloads;
      co_return engine_ready;
    };
    // The off flag picks stop over apply; the tests show it set for coach mode "off" and not for
    // "OFF".
    seams->live_after_save = [this](shell::App&, bool off) -> rt::Task<Status> {
      live_calls.push_back(off ? "stop" : "apply");
      co_return ok();
    };
    // Called with the already normalised locale, as the locale test's "lang es" for "es-AR" shows.
    seams->live_language = [this](shell::App&, const std::string& code) { live_calls.push_back("lang " + code); };
    app.manage(seams);
  }
  test::CallAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return test::call_command(app, commands::dispatch_command, name, std::move(args));
  }
  nlohmann::json settings_arg(std::function<void(nlohmann::json&)> edit = {}) {
    // Dump and parse turn the settings JSON into a plain json that the edit lambdas can change;
    // the result is wrapped under the settings key that save expects.
    auto j = nlohmann::json::parse(settings_to_json(state->read_settings()).dump());
    if (edit) edit(j);
    return {{"settings", j}};
  }
  fs::path autostart_entry() const { return home.config_home() / "autostart" / "io.orvanta.client.desktop"; }
  nlohmann::json saved_settings() const {
    // settings.json keeps the settings under a "settings" key; only that object is returned.
    return nlohmann::json::parse(test::read_file(home.app_data() / "settings.json"))["settings"];
  }
};

// The two commands that change the settings, each with the change it makes and a check of it.
struct SettingsChange {
  std::string name;
  // Takes the fixture so the save case can start from the current settings.
  std::function<nlohmann::json(SettingsCommands&)> args;
  // True when the given settings show the change this command makes.
  std::function<bool(const AppSettings&)> made;
};
// Both concurrency tests below iterate or search this list, so a new entry adds a case to each.
std::vector<SettingsChange> settings_changes() {
  return {
      {"cmd_set_ui_locale",
       [](SettingsCommands&) {
         return nlohmann::json{{"locale", "it"}};
       },
       [](const AppSettings& s) { return s.ui_locale == "it"; }},
      {"cmd_save_settings",
       [](SettingsCommands& t) { return t.settings_arg([](auto& j) { j["show_notifications"] = false; }); },
       [](const AppSettings& s) { return !s.show_notifications; }},
  };
}
}  // namespace

// A detected folder whose name is not valid text cannot be written as JSON: the rejection is the
// JSON writer's own text, without the text of a detection that could not be joined.
TEST_F(SettingsCommands, DetectedFolderThatIsNotTextRejectsWithTheWritersText) {
  // The folder name holds a byte that is not valid UTF-8 and is set as the documents directory, so
  // detection finds the telemetry folder under it.
  const fs::path documents = home.home() / "Doc\xFF";
  fs::create_directories(documents / "iRacing" / "telemetry");
  test::write_file(home.config_home() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Doc\xFF\"\n");
  auto a = call("cmd_detect_sim_paths", {{"payload", {{"acc_enabled", false}, {"iracing_enabled", true}}}});
  ASSERT_FALSE(a.ok);
  // The whole error is the JSON library's type_error 316 text, with no detection text joined to
  // it.
  EXPECT_TRUE(a.error.starts_with("[json.exception.type_error.316] invalid UTF-8 byte")) << a.error;
  EXPECT_EQ(a.error.find("Detec"), std::string::npos) << a.error;
}

TEST_F(SettingsCommands, NamesAreMatchedExactlyAndAnsweredOnce) {
  // Names that differ in case, carry a trailing space or are unknown are left unhandled rather
  // than rejected.
  for (const char* name : {"cmd_GET_settings", "cmd_get_settings ", "nope"}) EXPECT_FALSE(call(name).handled) << name;
  auto a = call("cmd_get_settings");
  ASSERT_TRUE(a.ok) << a.error;
  // answers counts the replies to one call; a command must reply exactly once.
  EXPECT_EQ(a.answers, 1);
  // A fresh AppState holds default settings, so the answer equals default AppSettings in JSON.
  EXPECT_EQ(a.value.dump(), settings_to_json(AppSettings{}).dump());
}

TEST_F(SettingsCommands, ArgumentErrorsNameTheKeyAndLeaveSettingsAlone) {
  // The error names both the missing key, in backticks, and the command.
  auto missing = call("cmd_save_settings", nlohmann::json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("`settings`"), std::string::npos) << missing.error;
  EXPECT_NE(missing.error.find("cmd_save_settings"), std::string::npos) << missing.error;
  auto bad = call("cmd_save_settings", settings_arg([](auto& j) { j.erase("show_notifications"); }));
  EXPECT_NE(bad.error.find("show_notifications"), std::string::npos) << bad.error;
  EXPECT_NE(call("cmd_set_ui_locale", {{"locale", 5}}).error.find("`locale`"), std::string::npos);
  // None of the three rejected calls changed the in-memory settings.
  EXPECT_EQ(state->read_settings(), AppSettings{});
}

TEST_F(SettingsCommands, ApiBaseUrlChecksTable) {
  struct Case {
    std::string typed;
    std::string stored_or_error;
    bool ok;
  } cases[] = {
      {"   ", "URL da API n\xC3\xA3o pode estar vazia", false},
      {"localhost:8080", "URL da API deve usar http ou https", false},
      {"https://", "URL da API inv\xC3\xA1lida", false},
      {"ftp://files.example.com", "URL da API deve usar http ou https", false},
      {"  https://api.example.com/base//  ", "https://api.example.com/base", true},
      {"HTTPS://Api.Example.com", "HTTPS://Api.Example.com", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", true},
      {"https://user:pw@api.example.com", "URL da API inv\xC3\xA1lida", false},
      {"https://api.example.com/?q=1", "URL da API inv\xC3\xA1lida", false},
      {"https://api.example.com/#x", "URL da API inv\xC3\xA1lida", false},
      {"https://api.exa mple.com", "URL da API inv\xC3\xA1lida", false},
      {"https://api.example.com\\x", "URL da API inv\xC3\xA1lida", false},
      {"http://api.example.com", "URL da API deve usar https", false},
  };
  for (auto& c : cases) {
    auto a = call("cmd_save_settings", settings_arg([&](auto& j) { j["api_base_url"] = c.typed; }));
    EXPECT_EQ(a.ok, c.ok) << c.typed << " -> " << a.error;
    if (c.ok) EXPECT_EQ(state->read_settings().api_base_url, c.stored_or_error) << c.typed;
    else EXPECT_TRUE(a.error.starts_with(c.stored_or_error)) << c.typed << " -> " << a.error;
  }
}

TEST_F(SettingsCommands, WatchPathChecksAndFolderComparison) {
  // A parent-directory step and a name that merely contains two dots are both rejected with the
  // same error.
  for (const char* bad : {"/home/u/../etc", "/home/u/my..folder"}) {
    auto a = call("cmd_save_settings", settings_arg([&](auto& j) { j["acc_watch_path"] = bad; }));
    EXPECT_EQ(a.error, "Caminho de telemetria inv\xC3\xA1lido") << bad;
  }
  // A folder that does not exist is accepted, and changing it causes one provider reload.
  EXPECT_TRUE(call("cmd_save_settings", settings_arg([](auto& j) { j["iracing_watch_path"] = "/does/not/exist"; })).ok);
  EXPECT_EQ(reloads, 1);
  // The same folder written with a trailing or doubled separator is no change.
  EXPECT_TRUE(
      call("cmd_save_settings", settings_arg([](auto& j) { j["iracing_watch_path"] = "/does//not/exist/"; })).ok);
  // Doubled and trailing separators compare equal to the stored folder, so no second reload
  // happens.
  EXPECT_EQ(reloads, 1);
  // Two absent folders count as the same; a folder and an absent one do not.
  EXPECT_TRUE(commands::same_folder(std::nullopt, std::nullopt));
  EXPECT_FALSE(commands::same_folder(std::string("/a"), std::nullopt));
}

TEST_F(SettingsCommands, SaveOrderFileAutostartProvidersLive) {
  // Only show_notifications changed: no reload, the entry is aligned, the coach stopped (mode off).
  auto a = call("cmd_save_settings", settings_arg([](auto& j) { j["show_notifications"] = false; }));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(reloads, 0);
  EXPECT_FALSE(log.contains("Simulator providers reloaded"));
  // start_on_boot is on by default here, so the save creates the autostart entry.
  EXPECT_TRUE(fs::exists(autostart_entry()));
  EXPECT_EQ(live_calls, std::vector<std::string>{"stop"});
  auto saved = nlohmann::json::parse(test::read_file(home.app_data() / "settings.json"));
  EXPECT_EQ(saved["settings"]["show_notifications"], false);

  // start_on_boot off removes the entry; ams2 on reloads providers; "OFF" is not "off".
  a = call("cmd_save_settings", settings_arg([](auto& j) {
             j["start_on_boot"] = false;
             j["ams2_enabled"] = true;
             j["coach_mode"] = "OFF";
             j["ui_locale"] = "it";
           }));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(fs::exists(autostart_entry()));
  // Turning ams2 on reloads providers once and logs it; coach mode "OFF" leads to "apply", not
  // "stop".
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(log.contains("Simulator providers reloaded from settings"));
  EXPECT_EQ(live_calls.back(), "apply");
  EXPECT_EQ(state->read_settings().ui_locale, "pt");  // only cmd_set_ui_locale changes it

  engine_ready = false;
  // With the engine not ready the save still succeeds and only logs that providers could not be
  // reloaded.
  ASSERT_TRUE(call("cmd_save_settings", settings_arg([](auto& j) { j["acc_enabled"] = false; })).ok);
  EXPECT_TRUE(log.contains("Cannot reload providers \xE2\x80\x94 sync engine not ready"));
}

TEST_F(SettingsCommands, AutostartFailureRejectsAfterSaving) {
  // A plain file where the autostart folder should be makes writing the entry fail.
  test::write_file(home.config_home() / "autostart", "a file, not a folder");
  auto a = call("cmd_save_settings", settings_arg([](auto& j) { j["ams2_enabled"] = true; }));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.error.starts_with("Autostart: ")) << a.error;
  // The new settings were already stored when autostart failed, yet neither the reload nor the
  // live seam ran, so autostart comes before both.
  EXPECT_TRUE(state->read_settings().ams2_enabled);
  EXPECT_EQ(reloads, 0);
  EXPECT_TRUE(live_calls.empty());
}

TEST_F(SettingsCommands, SetUiLocaleNormalisesStoresAndTellsTheCoach) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"es-AR", "es"}, {"de", "pt"}, {" EN ", "en"}};
  for (auto& c : cases) {
    auto a = call("cmd_set_ui_locale", {{"locale", c.in}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, c.out);
    EXPECT_EQ(state->read_settings().ui_locale, c.out);
    EXPECT_EQ(live_calls.back(), std::string("lang ") + c.out);
  }
  auto saved = nlohmann::json::parse(test::read_file(home.app_data() / "settings.json"));
  // The file holds the last case's value, written by each call.
  EXPECT_EQ(saved["settings"]["ui_locale"], "en");
}

// Another task changes the settings right after a command has taken its copy of them (a sign-in
// applies its base URL, or the page sets the language during a save): the command's update
// keeps that change in memory and in settings.json.
TEST_F(SettingsCommands, AChangeMadeWhileACommandChangesTheSettingsIsKept) {
  struct Case {
    std::string command;
    std::string other;  // what the other task changes
    std::function<void()> change;
    std::function<bool(const AppSettings&)> kept;
  } cases[] = {
      {"cmd_set_ui_locale", "a sign-in's base URL", [&] { state->set_api_base_url("https://signed-in.example"); },
       [](const AppSettings& s) { return s.api_base_url == "https://signed-in.example"; }},
      {"cmd_save_settings", "the language", [&] { state->update_settings([](AppSettings& s) { s.ui_locale = "es"; }); },
       [](const AppSettings& s) { return s.ui_locale == "es"; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.command + " while another task changes " + c.other);
    // Memory and file are reset to defaults so each case starts from the same known state.
    state->replace_settings(AppSettings{});
    persist_settings(app, AppSettings{});
    const auto changes = settings_changes();
    const SettingsChange& command = *std::find_if(changes.begin(), changes.end(),
                                                  [&](const SettingsChange& s) { return s.name == c.command; });
    const nlohmann::json args = command.args(*this);
    bool changed = false;
    // The hook fires after the command's next read of the settings, so the other change lands
    // between that read and the command's update.
    state->after_next_settings_read([&] {
      c.change();
      changed = true;
    });
    ASSERT_TRUE(call(c.command, args).ok);
    ASSERT_TRUE(changed);
    persist_current_settings(app);  // the other task's own write
    const AppSettings now = state->read_settings();
    EXPECT_TRUE(command.made(now));
    EXPECT_TRUE(c.kept(now)) << settings_to_json(now).dump();
    // Memory holds both changes and the file matches memory exactly.
    EXPECT_EQ(saved_settings(), nlohmann::json::parse(settings_to_json(now).dump()));
  }
}

// A sign-in applies its base URL after a command has changed the settings in memory, and writes
// settings.json before the command's write: the command's write puts the settings memory holds
// then, never its own older copy.
TEST_F(SettingsCommands, EverySaveWritesTheSettingsMemoryHoldsAtTheStoresTurn) {
  const std::string signed_in = "https://signed-in.example";
  for (const SettingsChange& command : settings_changes()) {
    SCOPED_TRACE(command.name);
    state->replace_settings(AppSettings{});
    persist_settings(app, AppSettings{});
    const nlohmann::json args = command.args(*this);
    std::future<test::CallAnswer> answer;
    // The sign-in's write holds the store while the command changes memory, and lets it go once
    // the sign-in's own change is in memory and in the file.
    ASSERT_TRUE(app.store(SETTINGS_STORE)->update([&](nlohmann::ordered_json& file) {
      // launch::async runs the call on its own thread; its future is read only after update has
      // released the store.
      answer = std::async(std::launch::async, [&] { return call(command.name, args); });
      // The sign-in applies its URL only after the command's change is in memory.
      EXPECT_TRUE(test::eventually([&] { return command.made(state->read_settings()); }));
      state->set_api_base_url(signed_in);
      file["settings"] = settings_to_json(state->read_settings());
      return true;
    }));
    // The command wrote after the store was released, so the file must hold the signed-in URL that
    // the command never read.
    ASSERT_TRUE(answer.get().ok);
    const AppSettings now = state->read_settings();
    EXPECT_TRUE(command.made(now));
    EXPECT_EQ(now.api_base_url, signed_in);
    EXPECT_EQ(saved_settings(), nlohmann::json::parse(settings_to_json(now).dump()));
  }
}

TEST(CommandSurface, HoldsTheTwentyCommandsInTableOrder) {
  std::vector<std::string> names;
  for (auto& row : commands::command_table()) names.push_back(row.name);
  // Pins all twenty names and their order in the table; only the four small live rows have main
  // set.
  EXPECT_EQ(names, (std::vector<std::string>{"cmd_login",
                                             "cmd_logout",
                                             "cmd_mfa_send",
                                             "cmd_mfa_verify",
                                             "cmd_validate_session",
                                             "cmd_get_current_user",
                                             "cmd_get_settings",
                                             "cmd_save_settings",
                                             "cmd_set_ui_locale",
                                             "cmd_detect_sim_paths",
                                             "cmd_get_sync_status",
                                             "cmd_get_upload_history",
                                             "cmd_force_sync",
                                             "cmd_retry_failed_uploads",
                                             "cmd_live_start",
                                             "cmd_live_apply_settings",
                                             "cmd_live_stop",
                                             "cmd_live_status",
                                             "cmd_live_available",
                                             "cmd_live_install_pack"}));
  // The four small live commands answer at once on the main thread; the others run as tasks.
  for (auto& row : commands::command_table())
    EXPECT_EQ(static_cast<bool>(row.main), row.name == "cmd_live_stop" || row.name == "cmd_live_status" ||
                                               row.name == "cmd_live_available" || row.name == "cmd_live_install_pack")
        << row.name;
}
