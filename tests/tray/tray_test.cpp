#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_watcher.hpp"
#include "log_capture.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"
#include "tray_host_side.hpp"
#include "tray/build_tray.hpp"
#include "tray/png_image.hpp"
#include "tray/status_notifier_item.hpp"
#include "tray/tray_icon_png.hpp"

namespace kv::tray {
namespace {
using namespace std::chrono_literals;

using test::eventually;

// GLib's global default context, iterated as the GTK main loop does in the program (dbusmenu
// hands menu clicks over through it). The stop is a flag and a wake-up rather than
// g_main_loop_quit: a quit that comes before the thread has entered g_main_loop_run is lost, and
// the join then waits for ever; a wake-up is kept until the next poll takes it.
class DefaultContextLoop {
 public:
  DefaultContextLoop()
      : thread_([this] {
          while (!stop_) g_main_context_iteration(nullptr, TRUE);
        }) {}
  ~DefaultContextLoop() {
    stop_ = true;
    g_main_context_wakeup(nullptr);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Fixture {
  test::TempHome home;
  test::LogCapture log;
  DefaultContextLoop default_loop;
  shell::HeadlessApp app{home.app_data()};
  std::shared_ptr<shell::HeadlessWindow> main;
  std::atomic<int> syncs{0};
  ForceSyncBody force_sync = [this](shell::App&) -> rt::Task<void> {
    ++syncs;
    co_return;
  };

  Fixture() {
    app.manage(std::make_shared<AppState>());
    shell::WindowOptions o;
    o.label = "main";
    EXPECT_TRUE(app.create_window(o));
    main = app.headless_window("main");
    main->hide();
    main->minimize();
  }
  ~Fixture() {
    // The icon reports to the app: it goes first.
    if (auto t = app.state<TrayRegistration>()) t->icon.reset();
  }
  bool tray_shown() {
    auto p = app.state<shell::TrayPresence>();
    return p && p->shown;
  }
  bool main_brought_back(int focus_count) {
    return eventually([&] {
      app.drain_main();
      return main->visible && !main->minimized && main->focus_count == focus_count;
    });
  }
};

// A method call from the tray host's side of the bus; a failed call is a test failure unless
// `quiet` (the caller is still waiting for the object to appear).
GVariant* call(GDBusConnection* host, const std::string& dest, const char* path, const char* iface, const char* method,
               GVariant* params, bool quiet = false) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(host, dest.c_str(), path, iface, method, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, static_cast<int>(test::kPatience / 1ms), nullptr,
                                            &error);
  if (!r) {
    if (!quiet) ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return r;
}

using test::MenuRow;

// The menu's rows; none while the menu is not on the bus yet (dbusmenu exports it from the main
// context, so it may come after the icon registered with the watcher).
std::vector<MenuRow> menu_layout(GDBusConnection* host, const std::string& item) {
  GVariant* r = call(host, item, kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), true);
  if (!r) return {};
  auto rows = test::menu_rows(r);
  g_variant_unref(r);
  return rows;
}

void click(GDBusConnection* host, const std::string& item, int id) {
  GVariant* r = call(host, item, kMenuPath, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
}

TEST(Tray, MenuActivateAndQuitThroughAStatusNotifierWatcher) {
  Fixture f;
  test::FakeWatcher watcher;
  GDBusConnection* host = test::private_session_connection();
  ASSERT_TRUE(build_tray(f.app, f.force_sync));
  EXPECT_EQ(f.log.count("System tray initialized"), 1u);
  auto item = watcher.wait_for_item();
  ASSERT_TRUE(item) << "the tray icon did not register with the watcher";

  // What a host reads: id, tooltip and the 32 x 32 picture, ARGB in network byte order.
  GVariant* all = call(host, *item, kItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_TRUE(all);
  GVariant* props = g_variant_get_child_value(all, 0);
  const gchar *id = nullptr, *title = nullptr, *menu = nullptr;
  gboolean is_menu = TRUE;
  EXPECT_TRUE(g_variant_lookup(props, "Id", "&s", &id));
  EXPECT_TRUE(g_variant_lookup(props, "Title", "&s", &title));
  EXPECT_TRUE(g_variant_lookup(props, "Menu", "&o", &menu));
  EXPECT_TRUE(g_variant_lookup(props, "ItemIsMenu", "b", &is_menu));
  EXPECT_STREQ(id, "main");
  EXPECT_STREQ(title, "Kerbvane Desktop");
  EXPECT_STREQ(menu, kMenuPath);
  EXPECT_FALSE(is_menu);  // a left click is an Activate
  GVariant* tooltip = g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
  ASSERT_TRUE(tooltip);
  const gchar* tip_title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, "Kerbvane Desktop");
  GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint w, h;
  GVariant* bytes;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  gsize n = 0;
  auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  auto expected = to_argb32_network_order(*decode_png(tray_icon_png()));
  EXPECT_EQ(std::vector<uint8_t>(argb, argb + n), expected);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
  g_variant_unref(tooltip);
  g_variant_unref(props);
  g_variant_unref(all);

  // The menu, in order.
  std::vector<MenuRow> rows;
  ASSERT_TRUE(eventually([&] { return (rows = menu_layout(host, *item)).size() == 4; }));
  EXPECT_EQ(rows[0].label, "Abrir Kerbvane Desktop");
  EXPECT_EQ(rows[1].label, "Forcar Sincronizacao");
  EXPECT_EQ(rows[2].type, "separator");
  EXPECT_EQ(rows[3].label, "Sair");

  // Left click.
  g_variant_unref(call(host, *item, kItemPath, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0)));
  EXPECT_TRUE(f.main_brought_back(1));

  click(host, *item, rows[1].id);
  EXPECT_TRUE(eventually([&] { return f.syncs == 1; }));
  EXPECT_TRUE(f.log.wait_for("Manual sync triggered from tray"));

  f.main->hide();
  click(host, *item, rows[0].id);
  EXPECT_TRUE(f.main_brought_back(2));

  EXPECT_FALSE(f.app.exit_code());
  click(host, *item, rows[3].id);
  EXPECT_TRUE(eventually([&] { return f.app.exit_code().has_value(); }));
  EXPECT_EQ(f.app.exit_code(), 0);
  EXPECT_EQ(f.log.count("User requested quit from tray"), 1u);
  g_object_unref(host);
}

struct NoHostCase {
  const char* name;
  bool session_bus;
};

class NoHost : public ::testing::TestWithParam<NoHostCase> {};

TEST_P(NoHost, TheIconIsInvisibleAndTheProgramGoesOn) {
  if (!GetParam().session_bus) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  Fixture f;
  ASSERT_TRUE(build_tray(f.app, f.force_sync));
  EXPECT_EQ(f.log.count("System tray initialized"), 1u);
  EXPECT_TRUE(f.app.state<TrayRegistration>());
  EXPECT_FALSE(f.tray_shown());
  EXPECT_FALSE(f.app.exit_code());
}

INSTANTIATE_TEST_SUITE_P(Cases, NoHost,
                         ::testing::Values(NoHostCase{"no_watcher_on_the_bus", true},
                                           NoHostCase{"no_session_bus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The backend's side as a test records it: fallback icons (how many live) and menus popped up.
struct RecordingBackend {
  struct Popup {
    std::vector<shell::TrayMenuEntry> entries;
    int x, y;
    std::function<void(const std::string&)> on_choice;
  };
  std::optional<shell::TrayIconSetup> fallback_setup;
  std::shared_ptr<int> fallbacks_alive = std::make_shared<int>(0);
  int fallbacks_made = 0;
  std::vector<Popup> popups;

  class Icon final : public shell::TrayIcon {
   public:
    explicit Icon(std::shared_ptr<int> alive) : alive_(std::move(alive)) { ++*alive_; }
    ~Icon() override { --*alive_; }

   private:
    std::shared_ptr<int> alive_;
  };

  // `with_fallback`: as on X11; without, as on Wayland.
  void install(shell::App& app, bool with_fallback) {
    shell::TrayBackend b;
    if (with_fallback)
      b.create_fallback = [this](const shell::TrayIconSetup& setup) {
        fallback_setup = setup;
        ++fallbacks_made;
        return Result<std::unique_ptr<shell::TrayIcon>>(std::make_unique<Icon>(fallbacks_alive));
      };
    b.popup_menu = [this](const shell::TrayMenu& menu, int x, int y, std::function<void(const std::string&)> choose) {
      popups.push_back({menu.entries(), x, y, std::move(choose)});
    };
    app.manage(std::make_shared<shell::TrayBackend>(std::move(b)));
  }
};

TEST(Tray, WithoutAWatcherTheBackendsFallbackShowsIt) {
  Fixture f;
  RecordingBackend backend;
  backend.install(f.app, true);
  ASSERT_TRUE(build_tray(f.app, f.force_sync));
  ASSERT_TRUE(backend.fallback_setup);
  auto& shown = backend.fallback_setup;
  EXPECT_EQ(*backend.fallbacks_alive, 1);
  EXPECT_EQ(shown->id, "main");
  EXPECT_EQ(shown->tooltip, "Kerbvane Desktop");
  EXPECT_EQ(shown->icon.width, 32);
  EXPECT_EQ(shown->icon.rgba.size(), 32u * 32u * 4u);
  const auto& entries = shown->menu.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].text, "Abrir Kerbvane Desktop");
  EXPECT_EQ(entries[1].text, "Forcar Sincronizacao");
  EXPECT_TRUE(entries[2].separator());
  EXPECT_EQ(entries[3].text, "Sair");

  // Seen only while a tray on the screen has docked it.
  EXPECT_FALSE(f.tray_shown());
  shown->on_shown(true);
  EXPECT_TRUE(f.tray_shown());
  shown->on_shown(false);
  EXPECT_FALSE(f.tray_shown());

  // Only a released left button brings `main` back.
  using shell::TrayButton, shell::TrayButtonState, shell::TrayEventKind;
  for (auto ignored : {shell::TrayIconEvent{TrayEventKind::Click, TrayButton::Right, TrayButtonState::Up},
                       shell::TrayIconEvent{TrayEventKind::Click, TrayButton::Left, TrayButtonState::Down},
                       shell::TrayIconEvent{TrayEventKind::DoubleClick, TrayButton::Left, TrayButtonState::Up},
                       shell::TrayIconEvent{TrayEventKind::Enter, TrayButton::Left, TrayButtonState::Up}})
    shown->on_icon(ignored);
  f.app.drain_main();
  EXPECT_FALSE(f.main->visible);
  shown->on_icon({TrayEventKind::Click, TrayButton::Left, TrayButtonState::Up});
  EXPECT_TRUE(f.main_brought_back(1));

  shown->on_menu("not-an-item");
  shown->on_menu(entries[1].id);
  EXPECT_TRUE(eventually([&] { return f.syncs == 1; }));
  EXPECT_FALSE(f.app.exit_code());
}

// What swaybar does on a right click: it has no menu of its own and calls ContextMenu.
TEST(Tray, ContextMenuShowsTheMenuAndSairEndsTheProgram) {
  Fixture f;
  RecordingBackend backend;
  backend.install(f.app, false);
  test::FakeWatcher watcher;
  GDBusConnection* host = test::private_session_connection();
  ASSERT_TRUE(build_tray(f.app, f.force_sync));
  auto item = watcher.wait_for_item();
  ASSERT_TRUE(item);

  g_variant_unref(
      call(host, *item, kItemPath, "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 1210, 14)));
  ASSERT_TRUE(eventually([&] {
    f.app.drain_main();
    return !backend.popups.empty();
  }));
  ASSERT_EQ(backend.popups.size(), 1u);
  auto& popup = backend.popups[0];
  EXPECT_EQ(popup.x, 1210);
  EXPECT_EQ(popup.y, 14);
  ASSERT_EQ(popup.entries.size(), 4u);
  EXPECT_EQ(popup.entries[0].text, "Abrir Kerbvane Desktop");
  EXPECT_EQ(popup.entries[1].text, "Forcar Sincronizacao");
  EXPECT_TRUE(popup.entries[2].separator());
  EXPECT_EQ(popup.entries[3].text, "Sair");
  EXPECT_FALSE(f.main->visible);  // a right click alone does not bring `main` back

  popup.on_choice(popup.entries[0].id);
  EXPECT_TRUE(f.main_brought_back(1));
  EXPECT_FALSE(f.app.exit_code());
  popup.on_choice(popup.entries[3].id);
  EXPECT_EQ(f.app.exit_code(), 0);
  EXPECT_EQ(f.log.count("User requested quit from tray"), 1u);
  g_object_unref(host);
}

struct LateWatcherCase {
  const char* name;
  bool fallback;  // an X11 desktop's XEmbed fallback is there
};

class LateWatcher : public ::testing::TestWithParam<LateWatcherCase> {};

// A panel that starts after the program (late at login, an extension switched on, plasmashell
// restarted) and again after a restart of its watcher gets the item; the fallback makes way.
TEST_P(LateWatcher, AWatcherThatComesLaterAndAgainAfterARestartGetsTheItem) {
  const bool fallback = GetParam().fallback;
  Fixture f;
  RecordingBackend backend;
  backend.install(f.app, fallback);
  ASSERT_TRUE(build_tray(f.app, f.force_sync));
  EXPECT_EQ(*backend.fallbacks_alive, fallback ? 1 : 0);
  EXPECT_FALSE(f.tray_shown());

  auto shows = [&](bool item_seen) {
    return eventually([&] {
      f.app.drain_main();
      return f.tray_shown() == item_seen && *backend.fallbacks_alive == (fallback && !item_seen ? 1 : 0);
    });
  };
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the watcher comes late" : "the watcher restarted");
    {
      test::FakeWatcher watcher;
      ASSERT_TRUE(watcher.wait_for_item()) << "the tray icon did not register with the watcher";
      EXPECT_TRUE(shows(true));
    }
    EXPECT_TRUE(shows(false));  // the watcher went: the fallback is back where there is one
  }
  EXPECT_EQ(backend.fallbacks_made, fallback ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateWatcher,
                         ::testing::Values(LateWatcherCase{"with_the_xembed_fallback", true},
                                           LateWatcherCase{"without_a_fallback", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Seen where the watcher says a host runs; KDE's watcher (kded5) says so with no host running, so
// there a host's own name (plasmashell's) must be on the bus too. Each state is reached from its
// opposite, so that a wait proves the change was seen.
TEST(Tray, TheIconCountsAsSeenOnlyWhileAHostShowsIt) {
  Fixture f;
  test::OwnedName kded5("org.kde.kded5");
  test::FakeWatcher watcher;
  ASSERT_TRUE(build_tray(f.app, f.force_sync));
  ASSERT_TRUE(watcher.wait_for_item());
  std::optional<test::OwnedName> plasmashell;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    plasmashell.emplace("org.kde.StatusNotifierHost-77");
    EXPECT_TRUE(eventually([&] { return f.tray_shown(); }));
    plasmashell.reset();  // plasmashell ended: kded5's watcher still says a host runs
    EXPECT_TRUE(eventually([&] { return !f.tray_shown(); }));
  }
  plasmashell.emplace("org.kde.StatusNotifierHost-78");
  EXPECT_TRUE(eventually([&] { return f.tray_shown(); }));
  watcher.set_host_registered(false);
  EXPECT_TRUE(eventually([&] { return !f.tray_shown(); }));
  watcher.set_host_registered(true);
  EXPECT_TRUE(eventually([&] { return f.tray_shown(); }));
}

}  // namespace
}  // namespace kv::tray
