// Runs on a private session bus with a real Secret Service (gnome-keyring, see with-keyring.sh)
// whose prompts go to kv_test_prompter, which answers them as the test tells it to.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/data_protection.hpp"

using namespace kv::platform;

namespace {

// GLib's own warnings and criticals of the run (a misused call shows up here).
std::mutex glib_mutex;
std::vector<std::string> glib_complaints;
const bool glib_capture = [] {
  g_log_set_writer_func(
      [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
        if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
          for (gsize i = 0; i < n; ++i) {
            if (std::string_view(fields[i].key) != "MESSAGE") continue;
            std::lock_guard lock(glib_mutex);
            glib_complaints.emplace_back(static_cast<const char*>(fields[i].value));
          }
        }
        return g_log_writer_default(level, fields, n, nullptr);
      },
      nullptr, nullptr);
  return true;
}();

std::vector<std::string> complaints() {
  std::lock_guard lock(glib_mutex);
  return glib_complaints;
}

// The prompter's answers file and its record of the prompts.
struct Prompter {
  const char* answers = std::getenv("KV_PROMPTER_ANSWERS");
  const char* record = std::getenv("KV_PROMPTER_RECORD");

  void answer(const std::string& line) const { std::ofstream(answers) << line << "\n"; }
  int count(const std::string& word) const {
    std::ifstream in(record);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(word + " ");
    return n;
  }
  int prompts() const { return count("prompt"); }
};

// The Secret Service as another client on the bus sees it.
struct Keyring {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);

  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) const {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              30000, nullptr, &err);
    if (!r) {
      ADD_FAILURE() << method << ": " << err->message;
      g_error_free(err);
    }
    return r;
  }
  GVariant* service(const char* method, GVariant* args) const {
    return call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", method, args);
  }
  std::string default_collection() const {
    GVariant* r = service("ReadAlias", g_variant_new("(s)", "default"));
    const char* path = "";
    if (r) g_variant_get(r, "(&o)", &path);
    std::string out = path;
    if (r) g_variant_unref(r);
    return out;
  }
  void lock() const {
    std::string c = default_collection();
    const gchar* paths[] = {c.c_str(), nullptr};
    if (GVariant* r = service("Lock", g_variant_new("(^ao)", paths))) g_variant_unref(r);
  }
  // Keys of the program that the service finds by their attributes, locked or not.
  size_t keys() const {
    GVariantBuilder attrs;
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attrs, "{ss}", "application", "io.orvanta.client");
    GVariant* r = service("SearchItems", g_variant_new("(a{ss})", &attrs));
    if (!r) return 0;
    GVariant *unlocked = nullptr, *locked = nullptr;
    g_variant_get(r, "(@ao@ao)", &unlocked, &locked);
    size_t n = g_variant_n_children(unlocked) + g_variant_n_children(locked);
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(r);
    return n;
  }
  pid_t daemon() const {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"));
    guint32 pid = 0;
    if (r) g_variant_get(r, "(u)", &pid);
    if (r) g_variant_unref(r);
    return pid_t(pid);
  }
  bool running() const {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", "org.freedesktop.secrets"));
    gboolean has = FALSE;
    if (r) g_variant_get(r, "(b)", &has);
    if (r) g_variant_unref(r);
    return has;
  }
  // A new login without the keyring's password: the keyring on disk is loaded locked.
  void restart_without_password() const {
    pid_t old = daemon();
    ASSERT_GT(old, 0);
    kill(old, SIGTERM);
    while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(std::system("gnome-keyring-daemon --components=secrets --daemonize >/dev/null 2>&1"), 0);
    while (!running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

// Each step is a new run of the program: no key known yet.
AesGcmProtection fresh() { return AesGcmProtection(make_secret_service_key_store()); }

}  // namespace

TEST(SecretService, KeyIsCreatedOnceAndSharedAcrossInstances) {
  AesGcmProtection first = fresh();
  auto sealed = first.protect("tok-\xC3\xA9", Prompting::never);
  ASSERT_TRUE(sealed) << sealed.error().chain();
  EXPECT_EQ(sealed->find("tok"), std::string::npos);

  // Another run of the program finds the same key in the keyring.
  AesGcmProtection second = fresh();
  auto opened = second.unprotect(*sealed, Prompting::never);
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(*opened, "tok-\xC3\xA9");

  // A value sealed with another key (another user account) does not open.
  std::string tampered = *sealed;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(second.unprotect(tampered, Prompting::never));
  EXPECT_EQ(Keyring().keys(), 1u);
}

// A Secret Service that gives no answer at all is given up on after the call limit.
TEST(SecretService, SilentServiceIsCutShort) {
  Keyring keyring;
  pid_t daemon = keyring.daemon();
  ASSERT_GT(daemon, 0);
  kill(daemon, SIGSTOP);
  auto found = make_secret_service_key_store({std::chrono::milliseconds(500), std::chrono::minutes(10)})
                   ->lookup(Prompting::allowed);
  kill(daemon, SIGCONT);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().chain().find("Secret Service"), std::string::npos) << found.error().chain();
  EXPECT_TRUE(no_keyring_service(found.error())) << found.error().chain();
}

// The key exists; the keyring is locked the two ways a user meets it. Only the user's answer to
// the unlock prompt opens the token, an automatic step asks nothing, and a dismissal neither
// creates a second key nor makes the program withdraw the prompt.
TEST(SecretService, LockedKeyringAsksToBeUnlockedAndWaitsForTheAnswer) {
  Prompter prompter;
  Keyring keyring;
  auto sealed = fresh().protect("tok", Prompting::never);
  ASSERT_TRUE(sealed) << sealed.error().chain();
  ASSERT_EQ(prompter.prompts(), 0);

  struct Way {
    const char* name;
    void (Keyring::*lock)() const;
  };
  int prompts = 0;
  for (const Way& way : {Way{"locked through the Secret Service", &Keyring::lock},
                         Way{"started without its password", &Keyring::restart_without_password}}) {
    SCOPED_TRACE(way.name);
    (keyring.*way.lock)();
    pid_t daemon = keyring.daemon();

    // Automatic steps: no prompt, no answer of "no key", so no second key.
    EXPECT_FALSE(fresh().unprotect(*sealed, Prompting::never));
    EXPECT_FALSE(fresh().protect("other", Prompting::never));
    EXPECT_EQ(prompter.prompts(), prompts);

    // Dismissed after longer than any call may take.
    prompter.answer("dismiss 3000");
    auto dismissed = fresh().unprotect(*sealed, Prompting::allowed);
    ASSERT_FALSE(dismissed);
    EXPECT_NE(dismissed.error().chain().find("dismissed"), std::string::npos) << dismissed.error().chain();
    EXPECT_FALSE(no_keyring_service(dismissed.error())) << dismissed.error().chain();
    EXPECT_EQ(prompter.prompts(), ++prompts);
    EXPECT_FALSE(fresh().protect("other", Prompting::never));

    // Unlocked by the user after as long.
    prompter.answer("answer test 3000");
    auto opened = fresh().unprotect(*sealed, Prompting::allowed);
    ASSERT_TRUE(opened) << opened.error().chain();
    EXPECT_EQ(*opened, "tok");
    EXPECT_EQ(prompter.prompts(), ++prompts);
    EXPECT_EQ(keyring.daemon(), daemon);  // the same daemon all along: nothing made it abort
    EXPECT_EQ(keyring.keys(), 1u);
  }
  EXPECT_EQ(prompter.count("closed"), 0);
  EXPECT_EQ(complaints(), std::vector<std::string>{});
}

// No default keyring yet (a first sign-in on a minimal desktop): creating it asks the user for
// its password; only a sign-in may ask, and a dismissal leaves no keyring behind.
TEST(SecretServiceFirstUse, KeyringIsCreatedOnlyWithTheUsersAnswer) {
  Prompter prompter;
  Keyring keyring;
  ASSERT_EQ(keyring.default_collection(), "/");

  EXPECT_FALSE(fresh().protect("tok", Prompting::never));
  EXPECT_EQ(prompter.prompts(), 0);

  prompter.answer("dismiss 3000");
  auto dismissed = fresh().protect("tok", Prompting::allowed);
  ASSERT_FALSE(dismissed);
  EXPECT_NE(dismissed.error().chain().find("dismissed"), std::string::npos) << dismissed.error().chain();
  EXPECT_EQ(keyring.default_collection(), "/");
  EXPECT_EQ(prompter.prompts(), 1);

  prompter.answer("answer first-password 3000");
  auto sealed = fresh().protect("tok", Prompting::allowed);
  ASSERT_TRUE(sealed) << sealed.error().chain();
  EXPECT_NE(keyring.default_collection(), "/");
  EXPECT_EQ(prompter.prompts(), 2);

  // The next run finds the key without asking.
  auto opened = fresh().unprotect(*sealed, Prompting::never);
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(*opened, "tok");
  EXPECT_EQ(keyring.keys(), 1u);
  EXPECT_EQ(prompter.prompts(), 2);
  EXPECT_EQ(prompter.count("closed"), 0);
  EXPECT_EQ(complaints(), std::vector<std::string>{});
}

namespace {
// Waits for `done` with a deadline generous on a busy machine; the test fails when it passes.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
}  // namespace

// A quit withdraws the questions this process has on the screen, where the keyring can take them
// back: the prompt to create a keyring goes, and its caller hears "dismissed". gnome-keyring's
// unlock prompt is left to the user (its daemon aborts when the caller dismisses it), and the
// daemon lives on. A daemon gone while its prompt is up means no keyring service answers.
TEST(SecretServiceQuit, OpenPromptsAreWithdrawnWhereTheKeyringCanTakeThemBack) {
  Prompter prompter;
  Keyring keyring;
  ASSERT_EQ(keyring.default_collection(), "/");
  const std::string release = std::string(std::getenv("HOME")) + "/release";
  pid_t daemon = keyring.daemon();
  ASSERT_GT(daemon, 0);

  // The first sign-in's question: choose the new keyring's password.
  prompter.answer("answer first-password on " + release);
  AesGcmProtection signing_in = fresh();
  auto creating = std::async(std::launch::async, [&] { return signing_in.protect("tok", Prompting::allowed); });
  ASSERT_TRUE(eventually([&] { return prompter.prompts() == 1; }));
  signing_in.dismiss_open_questions();
  ASSERT_TRUE(eventually([&] { return prompter.count("closed") == 1; }));
  auto created = creating.get();
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().chain().find("dismissed"), std::string::npos) << created.error().chain();
  EXPECT_EQ(keyring.default_collection(), "/");
  EXPECT_EQ(keyring.daemon(), daemon);

  // Created with the user's answer, then locked: the start's unlock question stays for the user.
  prompter.answer("answer first-password 0");
  auto sealed = fresh().protect("tok", Prompting::allowed);
  ASSERT_TRUE(sealed) << sealed.error().chain();
  keyring.lock();
  prompter.answer("answer first-password on " + release);
  AesGcmProtection starting = fresh();
  auto opening = std::async(std::launch::async, [&] { return starting.unprotect(*sealed, Prompting::allowed); });
  ASSERT_TRUE(eventually([&] { return prompter.prompts() == 3; }));
  starting.dismiss_open_questions();
  EXPECT_EQ(keyring.daemon(), daemon);
  EXPECT_EQ(prompter.count("closed"), 1);
  std::ofstream(release) << "go\n";
  auto opened = opening.get();
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(*opened, "tok");
  EXPECT_EQ(keyring.daemon(), daemon);

  // The daemon ends while its unlock prompt is up.
  std::remove(release.c_str());
  keyring.lock();
  AesGcmProtection waiting = fresh();
  auto orphaned = std::async(std::launch::async, [&] { return waiting.unprotect(*sealed, Prompting::allowed); });
  ASSERT_TRUE(eventually([&] { return prompter.prompts() == 4; }));
  kill(daemon, SIGKILL);
  auto lost = orphaned.get();
  ASSERT_FALSE(lost);
  EXPECT_TRUE(no_keyring_service(lost.error())) << lost.error().chain();
}
