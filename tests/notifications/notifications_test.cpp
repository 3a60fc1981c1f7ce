/*
 * Tests desktop notifications: the program's three fixed texts, and the gate that shows or skips a
 * notice by setting and logs failures. It also covers the disk-full notice shared by two writers
 * and the libnotify notifier against real D-Bus notification servers. NotifierApp wraps the
 * headless app so that notify can run against any notifier. Fixture supplies a temporary home, the
 * settings and the managed AppState. The server tests start dunst or a recorder as child
 * processes, and they check over the session bus that the notification name is owned before
 * showing anything.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "log_capture.hpp"
#include "notifications/disk_full_notice.hpp"
#include "notifications/libnotify_notifier.hpp"
#include "notifications/notify.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {
using namespace std::chrono_literals;

TEST(NotificationTexts, AreTheProgramsThree) {
  EXPECT_EQ(upload_completed_notification("lap_01"),
            (NotificationText{"Upload concluído", "lap_01 enviado com sucesso"}));
  EXPECT_EQ(upload_failed_notification("lap_01", "503 Service Unavailable"),
            (NotificationText{"Upload falhou", "lap_01 — 503 Service Unavailable"}));
  EXPECT_EQ(sync_completed_notification(3),
            (NotificationText{"Sincronização concluída", "3 arquivo(s) enviado(s) nesta sessão"}));
}

// The headless shell with a notifier of the test's choice.
class NotifierApp final : public shell::App {
 public:
  // Everything is forwarded to the headless app except notifier(); managing the same AppState lets
  // notify see the settings the fixture chose.
  NotifierApp(shell::HeadlessApp& inner, shell::Notifier& notifier) : inner_(inner), notifier_(notifier) {
    manage(inner.state<AppState>());
  }
  std::shared_ptr<shell::Window> window(const std::string& l) override { return inner_.window(l); }
  std::vector<std::string> window_labels() override { return inner_.window_labels(); }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions& o) override {
    return inner_.create_window(o);
  }
  void emit(const std::string& e, const nlohmann::ordered_json& p) override { inner_.emit(e, p); }
  bool run_on_main(std::function<void()> fn) override { return inner_.run_on_main(std::move(fn)); }
  void exit(int code) override { inner_.exit(code); }
  std::filesystem::path data_dir() override { return inner_.data_dir(); }
  shell::Notifier& notifier() override { return notifier_; }
  shell::Autostart& autostart() override { return inner_.autostart(); }
  shell::Dialogs& dialogs() override { return inner_.dialogs(); }
  shell::Opener& opener() override { return inner_.opener(); }
  rt::Runtime& runtime() override { return inner_.runtime(); }

 private:
  shell::HeadlessApp& inner_;
  shell::Notifier& notifier_;
};

struct Fixture {
  test::TempHome home;
  shell::HeadlessApp app{home.app_data()};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  // Settings are replaced before the state is managed, so each test starts with show_notifications
  // as given and every other setting default-constructed.
  explicit Fixture(bool show_notifications = true) {
    AppSettings s;
    s.show_notifications = show_notifications;
    state->replace_settings(s);
    app.manage(state);
  }
  void notify_on(shell::App& target, const NotificationText& n) {
    // Runs the notify task to the end on the app's runtime, so the notifier and the log can be
    // checked right afterwards.
    rt::block_on(app.runtime(), notify(target, n.title, n.body));
  }
};

// One row of the gate: whether notifications are on, the error the recording notifier returns, and
// how many shows and skip lines are expected.
struct Gate {
  const char* name;
  bool show_notifications;
  std::optional<std::string> failure;
  size_t shown, skipped_lines;
};

class NotifyGate : public ::testing::TestWithParam<Gate> {};

TEST_P(NotifyGate, ShowsOnlyWhenAllowedAndLogsAFailureAtDebug) {
  const auto& g = GetParam();
  Fixture f(g.show_notifications);
  test::LogCapture log;
  f.app.recording_notifier().set_failure(g.failure);
  f.notify_on(f.app, upload_completed_notification("s1"));
  EXPECT_EQ(f.app.recording_notifier().shown().size(), g.shown);
  EXPECT_EQ(log.count("Native notification skipped: "), g.skipped_lines);
  if (g.skipped_lines) {
    EXPECT_TRUE(log.contains("Native notification skipped: " + *g.failure));
  }
  if (!g.show_notifications) {
    // With notifications off the notifier's failure is never reached, so the log stays completely
    // empty.
    EXPECT_EQ(log.text(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NotifyGate,
                         ::testing::Values(Gate{"allowed", true, std::nullopt, 1, 0},
                                           Gate{"turned_off", false, std::string("unused"), 0, 0},
                                           Gate{"server_missing", true, std::string("no server"), 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two writers on one disk: the first to find it full tells the user; the notice comes again only
// after both have written what they held and one finds the disk full anew.
TEST(DiskFullNotice, TellsOnceUntilEveryWriterHasWrittenWhatItHeld) {
  using Writer = DiskFullNotice::Writer;
  Fixture f;
  auto notice = DiskFullNotice::of(f.app);
  EXPECT_EQ(DiskFullNotice::of(f.app), notice) << "one notice per application";
  struct Step {
    Writer writer;
    bool full;
    size_t shown_after;
  };
  // Trace: at step 0 session_files finds the disk full and the notice shows (1); steps 1 and 2 add
  // nothing. session_files writes at step 3 and fills again at step 4, still 1. upload_queue
  // writes at step 5 and session_files at step 6, so both have written what they held. Step 7
  // changes nothing, and upload_queue's full report at step 8 shows the second notice.
  const Step steps[] = {
      {Writer::session_files, true, 1},  {Writer::upload_queue, true, 1},  {Writer::session_files, true, 1},
      {Writer::session_files, false, 1}, {Writer::session_files, true, 1}, {Writer::upload_queue, false, 1},
      {Writer::session_files, false, 1}, {Writer::upload_queue, false, 1}, {Writer::upload_queue, true, 2},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    notice->report(f.app, steps[i].writer, steps[i].full);
    // Waits until the expected count is reached before the exact check below.
    ASSERT_TRUE(test::eventually([&] { return f.app.recording_notifier().shown().size() >= steps[i].shown_after; }));
    // Nothing more may come: a notice is shown from a task, so the next step's count shows it.
    EXPECT_EQ(f.app.recording_notifier().shown().size(), steps[i].shown_after) << "step " << i;
  }
  auto shown = f.app.recording_notifier().shown();
  EXPECT_EQ(shown[0].title, disk_full_notification().title);
  EXPECT_EQ(shown[0].body, disk_full_notification().body);
}

// Asks the session bus's NameHasOwner with a 1000 ms timeout; no bus or a failed call counts as
// not owned.
bool name_has_owner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return owned;
}

// dunst's history: the summary and body of each notification it has closed.
std::vector<NotificationText> read_dunst_history() {
  // Collects all of dunstctl's output until the child closes it, then parses it as one JSON
  // document: data[0] lists the entries, each field holding its value under data.
  test::ChildProcess history(DUNSTCTL, {"history"});
  std::string text;
  while (auto line = history.read_line()) text += *line + "\n";
  std::vector<NotificationText> out;
  auto parsed = nlohmann::json::parse(text);
  for (auto& n : parsed["data"][0])
    out.push_back({n["summary"]["data"].get<std::string>(), n["body"]["data"].get<std::string>()});
  return out;
}

// dunst's history after closing everything it shows; dunst moves closed notifications into its
// history in its own time, so the history is read until it has some.
std::vector<NotificationText> dunst_history() {
  // close-all moves what dunst shows into its history; waiting lets that command finish before the
  // history is polled.
  test::ChildProcess(DUNSTCTL, {"close-all"}).wait();
  std::vector<NotificationText> out;
  test::eventually([&] { return !(out = read_dunst_history()).empty(); });
  return out;
}

TEST(LibnotifyNotifier, ShowsThroughARealNotificationServer) {
  Fixture f;
  test::write_file(f.home.root() / "dunstrc", "[global]\n");
  test::ChildProcess dunst(DUNST, {"-conf", (f.home.root() / "dunstrc").string()});
  // Waiting until the notification name is owned makes sure the show below reaches this dunst.
  ASSERT_TRUE(test::eventually([] { return name_has_owner("org.freedesktop.Notifications"); }))
      << "dunst did not start (needs a display)";
  notifications::LibnotifyNotifier notifier("Kerbvane Desktop", "io.orvanta.client");
  NotifierApp app(f.app, notifier);
  test::LogCapture log;
  // The lap name carries markup characters so the escaping of outside text shows up in the
  // history.
  f.notify_on(app, upload_failed_notification("<b>lap</b> & co", "500 Internal Server Error"));

  EXPECT_EQ(log.count("Native notification skipped"), 0u);
  auto history = dunst_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].title, "Upload falhou");
  // The outside text arrives escaped: the server shows it as written, not as markup.
  EXPECT_EQ(history[0].body, "&lt;b&gt;lap&lt;/b&gt; &amp; co — 500 Internal Server Error");
  // SIGTERM ends dunst so that it no longer owns the notification name after this test.
  dunst.kill(SIGTERM);
}

// The server learns the program's desktop entry and icon from each notification: it shows their
// name and icon, not the generic ones of an unknown sender.
TEST(LibnotifyNotifier, NamesTheDesktopEntryAndTheIcon) {
  Fixture f;
  auto file = f.home.root() / "notifications.jsonl";
  // The recorder owns the notification name and writes what it receives to file; the test closes
  // its stdin and waits for exit code 0 before reading the file.
  test::ChildProcess server(KV_NOTIFICATION_RECORDER, {file.string(), "cat"});
  ASSERT_TRUE(test::eventually([] { return name_has_owner("org.freedesktop.Notifications"); }));
  notifications::LibnotifyNotifier notifier("Kerbvane Desktop", "io.orvanta.client");
  ASSERT_TRUE(notifier.show("Upload concluído", "lap_01 enviado com sucesso"));
  server.close_stdin();
  ASSERT_EQ(server.wait(), 0);

  auto lines = test::read_file(file);
  // Exactly one newline means exactly one notification was recorded, so the whole file parses as
  // one JSON object.
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  auto shown = nlohmann::json::parse(lines);
  EXPECT_EQ(shown["app_name"], "Kerbvane Desktop");
  EXPECT_EQ(shown["app_icon"], "io.orvanta.client");
  EXPECT_EQ(shown["hints"]["desktop-entry"], "io.orvanta.client") << shown.dump();
  EXPECT_EQ(shown["summary"], "Upload concluído");
}

TEST(LibnotifyNotifier, WithoutAServerTheShowFailsAndNotifyLogsOneDebugLine) {
  Fixture f;
  // Precondition: no process owns the notification name, so show has no server to reach.
  ASSERT_FALSE(name_has_owner("org.freedesktop.Notifications"));
  notifications::LibnotifyNotifier notifier("Kerbvane Desktop", "io.orvanta.client");
  EXPECT_FALSE(notifier.show("t", "b"));

  NotifierApp app(f.app, notifier);
  test::LogCapture log;
  f.notify_on(app, sync_completed_notification(2));
  ASSERT_EQ(log.count("Native notification skipped: "), 1u);
  std::string text = log.text();
  size_t at = text.find("Native notification skipped: ");
  // Cuts the log line from just after the previous newline up to the message, keeping the level
  // and target prefix for the checks below.
  std::string line = text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at));
  // The skip is logged at DEBUG level under the notifications target.
  EXPECT_NE(line.find("DEBUG"), std::string::npos) << line;
  EXPECT_NE(line.find("orvanta_client_lib::notifications"), std::string::npos) << line;
}

}  // namespace
}  // namespace kv
