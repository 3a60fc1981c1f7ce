// The protection key in the Secret Service. The keyring's state (its default collection, locked
// or not) and its prompts go through the D-Bus interface itself, so that each call is bounded
// short while a prompt, which is a question to the user, is waited for as long as a person may
// take; the key's own transfer goes through libsecret, which encrypts it on the bus.
#include <libsecret/secret.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/data_protection.hpp"

namespace kv::platform {
namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "io.orvanta.client.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

constexpr const char* kApplication = "io.orvanta.client";
constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kNoObject = "/";

std::string take_message(GError* err) {
  std::string msg = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return msg;
}

// A failure that says no Secret Service answers, not that the keyring refused.
Failure no_service(std::string text) { return fail(Error(std::move(text)).context(std::string(kNoKeyringService))); }

// Nobody owns the service's name and none can be started, the bus or the daemon went away, or
// the call was not answered in time.
bool service_absent(const GError* err) {
  if (!err) return false;
  if (err->domain == G_IO_ERROR) return err->code == G_IO_ERROR_TIMED_OUT || err->code == G_IO_ERROR_CLOSED;
  if (err->domain != G_DBUS_ERROR) return false;
  switch (err->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
    default: return false;
  }
}

Failure call_failed(GError* err) {
  bool absent = service_absent(err);
  std::string text = "Secret Service: " + take_message(err);
  return absent ? no_service(std::move(text)) : fail(std::move(text));
}

template <class T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
using Connection = std::unique_ptr<GDBusConnection, Unref<GDBusConnection>>;
using Variant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

// Runs fn(cancellable) on its own thread; gives up (and cancels) after the timeout. Only for
// libsecret calls that bring up no prompt: cancelling a prompt would withdraw the user's question.
template <class T, class F>
Result<T> bounded(std::chrono::milliseconds timeout, F fn) {
  GCancellable* cancel = g_cancellable_new();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  g_object_ref(cancel);
  std::thread([promise, cancel, fn]() mutable {
    promise->set_value(fn(cancel));
    g_object_unref(cancel);
  }).detach();
  Result<T> out = no_service("the Secret Service did not answer in time");
  if (future.wait_for(timeout) == std::future_status::ready) out = future.get();
  else g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  return out;
}

enum class PromptKind { unlock, create };

// The prompts of this process on the screen that a quit may withdraw (see is_gnome_keyring).
class OpenPrompts {
 public:
  struct Prompt {
    Connection bus;
    std::string path;
  };

  uint64_t add(GDBusConnection* bus, std::string path) {
    std::lock_guard lock(mutex_);
    g_object_ref(bus);
    open_.emplace(++next_, Prompt{Connection(bus), std::move(path)});
    return next_;
  }
  void remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    open_.erase(id);
  }
  // Each prompt is dismissed; its waiting caller hears "dismissed" from the service.
  void dismiss_all(std::chrono::milliseconds limit) {
    std::vector<std::pair<Connection, std::string>> targets;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, p] : open_) {
        g_object_ref(p.bus.get());
        targets.emplace_back(Connection(p.bus.get()), p.path);
      }
    }
    for (auto& [bus, path] : targets) {
      GVariant* reply = g_dbus_connection_call_sync(bus.get(), kBusName, path.c_str(), kPromptInterface, "Dismiss",
                                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, int(limit.count()),
                                                    nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
  }

 private:
  std::mutex mutex_;
  uint64_t next_ = 0;
  std::map<uint64_t, Prompt> open_;
};

// gnome-keyring's unlock prompt cannot be taken back by its caller: its Dismiss starts the next
// unlock of its queue, which is the one still running, and the daemon aborts on its own
// assertion (every version since its D-Bus port). Its process names itself in /proc.
bool is_gnome_keyring(GDBusConnection* bus, const char* unique_name, std::chrono::milliseconds limit) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", unique_name), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, int(limit.count()), nullptr, nullptr);
  // Unknown counts as gnome-keyring: a prompt left up is better than a keyring daemon ended.
  if (!reply) return true;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  std::string comm;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
  return comm.empty() || comm.starts_with("gnome-keyring");
}

// One conversation with the Secret Service on the session bus.
class Keyring {
 public:
  Keyring(GDBusConnection* bus, SecretServiceLimits limits, OpenPrompts& prompts)
      : bus_(bus), limits_(limits), prompts_(prompts) {}

  Result<Variant> call(const char* path, const char* interface, const char* method, GVariant* args,
                       const char* reply_type) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kBusName, path, interface, method, args,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  int(limits_.call.count()), nullptr, &err);
    if (!reply) return call_failed(err);
    return Variant(reply, g_variant_unref);
  }

  // The default collection's object path; none when there is no default keyring.
  Result<std::optional<std::string>> default_collection() {
    auto reply = call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (!reply) return fail(reply.error());
    const char* path = nullptr;
    g_variant_get(reply->get(), "(&o)", &path);
    if (std::string_view(path) == kNoObject) return std::optional<std::string>{};
    return std::optional<std::string>(path);
  }

  Result<bool> locked(const std::string& collection) {
    auto reply = call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    if (!reply) return fail(reply.error());
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    bool is_locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    return is_locked;
  }

  // Unlocks the collection, asking the user when the keyring needs its password.
  Status unlock(const std::string& collection) {
    const gchar* paths[] = {collection.c_str(), nullptr};
    auto reply = call(kServicePath, kServiceInterface, "Unlock", g_variant_new("(^ao)", paths), "(aoo)");
    if (!reply) return fail(reply.error());
    const char* prompt = nullptr;
    g_variant_get(reply->get(), "(@ao&o)", nullptr, &prompt);
    if (std::string_view(prompt) != kNoObject) {
      auto answered = run_prompt(prompt, PromptKind::unlock);
      if (!answered) return fail(answered.error());
    }
    auto still = locked(collection);
    if (!still) return fail(still.error());
    if (*still) return fail("the keyring stays locked");
    return ok();
  }

  // Creates the default keyring; the Secret Service asks the user for its password.
  Result<std::string> create_default_collection() {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Default keyring"));
    auto reply = call(kServicePath, kServiceInterface, "CreateCollection", g_variant_new("(a{sv}s)", &props, "default"),
                      "(oo)");
    if (!reply) return fail(reply.error());
    const char *collection = nullptr, *prompt = nullptr;
    g_variant_get(reply->get(), "(&o&o)", &collection, &prompt);
    if (std::string_view(prompt) == kNoObject) return std::string(collection);
    auto answered = run_prompt(prompt, PromptKind::create);
    if (!answered) return fail(answered.error());
    if (!g_variant_is_of_type(answered->get(), G_VARIANT_TYPE_OBJECT_PATH))
      return fail("Secret Service: the new keyring was not named");
    return std::string(g_variant_get_string(answered->get(), nullptr));
  }

 private:
  struct PromptWait {
    bool completed = false, dismissed = false, vanished = false, out_of_time = false;
    GVariant* result = nullptr;
  };

  // Shows the prompt and waits for the user's answer (the Completed signal). The wait ends early
  // only when the Secret Service goes away, or when a quit dismisses the prompt.
  Result<Variant> run_prompt(const char* prompt_path, PromptKind kind) {
    auto owner = call_bus("GetNameOwner", g_variant_new("(s)", kBusName), "(s)");
    if (!owner) return fail(owner.error());
    const char* unique = nullptr;
    g_variant_get(owner->get(), "(&s)", &unique);

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PromptWait wait;
    guint completed = g_dbus_connection_signal_subscribe(
        bus_, unique, kPromptInterface, "Completed", prompt_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
          auto* w = static_cast<PromptWait*>(data);
          if (w->completed || !g_variant_is_of_type(params, G_VARIANT_TYPE("(bv)"))) return;
          gboolean dismissed = FALSE;
          g_variant_get(params, "(bv)", &dismissed, &w->result);
          w->dismissed = dismissed;
          w->completed = true;
        },
        &wait, nullptr);
    guint gone = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kBusName,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<PromptWait*>(data)->vanished = true;
        },
        &wait, nullptr);
    GSource* limit = g_timeout_source_new(guint(limits_.answer.count()));
    g_source_set_callback(
        limit,
        [](gpointer data) -> gboolean {
          static_cast<PromptWait*>(data)->out_of_time = true;
          return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(limit, context);

    const bool withdrawable = kind == PromptKind::create || !is_gnome_keyring(bus_, unique, limits_.call);
    const uint64_t open = withdrawable ? prompts_.add(bus_, prompt_path) : 0;
    auto shown = call(prompt_path, kPromptInterface, "Prompt", g_variant_new("(s)", ""), "()");
    while (shown && !wait.completed && !wait.vanished && !wait.out_of_time) g_main_context_iteration(context, TRUE);
    if (open) prompts_.remove(open);

    g_source_destroy(limit);
    g_source_unref(limit);
    g_dbus_connection_signal_unsubscribe(bus_, completed);
    g_dbus_connection_signal_unsubscribe(bus_, gone);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    Variant result(wait.result, g_variant_unref);
    if (!shown) return fail(shown.error());
    if (wait.completed && wait.dismissed) return fail("the keyring's prompt was dismissed");
    if (wait.completed) {
      if (!result) return fail("Secret Service: the prompt gave no result");
      return result;
    }
    if (wait.vanished) return no_service("the Secret Service went away during its prompt");
    return fail("the keyring's prompt was not answered");
  }

  Result<Variant> call_bus(const char* method, GVariant* args, const char* reply_type) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NONE, int(limits_.call.count()), nullptr, &err);
    if (!reply) return call_failed(err);
    return Variant(reply, g_variant_unref);
  }

  GDBusConnection* bus_;
  SecretServiceLimits limits_;
  OpenPrompts& prompts_;
};

using Service = std::unique_ptr<SecretService, Unref<SecretService>>;

// A connection of its own for each operation: libsecret's shared one keeps the session of a
// Secret Service that may since have been started anew.
Result<Service> open_service(GCancellable* c) {
  GError* err = nullptr;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, &err);
  if (!service) return call_failed(err);
  return Service(service);
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(SecretServiceLimits limits) : limits_(limits) {}

  Result<std::optional<std::string>> lookup(Prompting prompting) override {
    auto bus = session_bus();
    if (!bus) return fail(bus.error());
    Keyring keyring(bus->get(), limits_, prompts_);
    auto collection = keyring.default_collection();
    if (!collection) return fail(collection.error());
    // A locked keyring hides its items: "no key" is an answer only once it is unlocked.
    if (*collection) {
      if (auto s = unlocked(keyring, **collection, prompting); !s) return fail(s.error());
    }
    return search();
  }

  Status store(const std::string& key_b64, Prompting prompting) override {
    auto bus = session_bus();
    if (!bus) return fail(bus.error());
    Keyring keyring(bus->get(), limits_, prompts_);
    auto collection = keyring.default_collection();
    if (!collection) return fail(collection.error());
    std::string path;
    if (*collection) {
      path = **collection;
      if (auto s = unlocked(keyring, path, prompting); !s) return fail(s.error());
    } else {
      if (prompting == Prompting::never) return fail("no keyring exists, and creating one asks the user");
      auto created = keyring.create_default_collection();
      if (!created) return fail(created.error());
      path = *created;
    }
    auto r = bounded<bool>(limits_.call, [key_b64, path](GCancellable* c) -> Result<bool> {
      auto service = open_service(c);
      if (!service) return fail(service.error());
      GError* err = nullptr;
      GHashTable* attributes = secret_attributes_build(key_schema(), "application", kApplication, nullptr);
      SecretValue* value = secret_value_new(key_b64.c_str(), gssize(key_b64.size()), "text/plain");
      gboolean stored = secret_service_store_sync(service->get(), key_schema(), attributes, path.c_str(),
                                                  "Kerbvane Desktop token key", value, c, &err);
      secret_value_unref(value);
      g_hash_table_unref(attributes);
      if (err) return call_failed(err);
      if (!stored) return fail("Secret Service: the key was not stored");
      return true;
    });
    if (!r) return fail(r.error());
    return ok();
  }

  // Each call of the service is bounded short here: a quit waits for it.
  void dismiss_open_prompts() override { prompts_.dismiss_all(std::chrono::milliseconds(500)); }

 private:
  Result<Connection> session_bus() {
    return bounded<Connection>(limits_.call, [](GCancellable* c) -> Result<Connection> {
      GError* err = nullptr;
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, c, &err);
      if (!bus) return no_service("Secret Service: " + take_message(err));
      return Connection(bus);
    });
  }

  static Status unlocked(Keyring& keyring, const std::string& collection, Prompting prompting) {
    auto locked = keyring.locked(collection);
    if (!locked) return fail(locked.error());
    if (!*locked) return ok();
    if (prompting == Prompting::never) return fail("the keyring is locked, and unlocking it asks the user");
    return keyring.unlock(collection);
  }

  // The key among the unlocked items; the search itself never brings up a prompt, and a key that
  // is there but locked is no "none".
  Result<std::optional<std::string>> search() {
    return bounded<std::optional<std::string>>(limits_.call, [](GCancellable* c) -> Result<std::optional<std::string>> {
      auto service = open_service(c);
      if (!service) return fail(service.error());
      GError* err = nullptr;
      GHashTable* attributes = secret_attributes_build(key_schema(), "application", kApplication, nullptr);
      GList* items = secret_service_search_sync(service->get(), key_schema(), attributes,
                                                SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), c,
                                                &err);
      g_hash_table_unref(attributes);
      if (err) return call_failed(err);
      std::optional<std::string> key;
      for (GList* l = items; l && !key; l = l->next) {
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(l->data));
        if (!value) continue;
        gsize length = 0;
        const gchar* text = secret_value_get(value, &length);
        if (text) key = std::string(text, length);
        secret_value_unref(value);
      }
      bool found_locked = !key && items;
      g_list_free_full(items, g_object_unref);
      if (found_locked) return fail("the key is in a locked keyring");
      return key;
    });
  }

  SecretServiceLimits limits_;
  OpenPrompts prompts_;
};
}  // namespace

std::unique_ptr<KeyStore> make_secret_service_key_store(SecretServiceLimits limits) {
  return std::make_unique<SecretServiceKeyStore>(limits);
}

}  // namespace kv::platform
