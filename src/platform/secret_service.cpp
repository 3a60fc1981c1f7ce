// The protection key in the Secret Service (libsecret), with every call bounded in time: a call
// runs on a thread of its own and is cancelled when it takes too long.
#include <libsecret/secret.h>

#include <future>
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

// Runs fn(cancellable) on its own thread; gives up (and cancels) after the timeout.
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
  Result<T> out = fail("the Secret Service did not answer in time");
  if (future.wait_for(timeout) == std::future_status::ready) out = future.get();
  else g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  return out;
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Result<std::optional<std::string>> lookup() override {
    return bounded<std::optional<std::string>>(timeout_, [](GCancellable* c) -> Result<std::optional<std::string>> {
      GError* err = nullptr;
      gchar* pw = secret_password_lookup_sync(key_schema(), c, &err, "application", kApplication, nullptr);
      if (err) {
        std::string msg = err->message;
        g_error_free(err);
        return fail("Secret Service: " + msg);
      }
      if (!pw) return std::optional<std::string>{};
      std::string key(pw);
      secret_password_free(pw);
      return std::optional<std::string>(std::move(key));
    });
  }

  Status store(const std::string& key_b64) override {
    auto r = bounded<bool>(timeout_, [key_b64](GCancellable* c) -> Result<bool> {
      GError* err = nullptr;
      gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Kerbvane Desktop token key",
                                               key_b64.c_str(), c, &err, "application", kApplication, nullptr);
      if (err) {
        std::string msg = err->message;
        g_error_free(err);
        return fail("Secret Service: " + msg);
      }
      if (!ok) return fail("Secret Service: the key was not stored");
      return true;
    });
    if (!r) return fail(r.error());
    return ok();
  }

 private:
  std::chrono::milliseconds timeout_;
};
}  // namespace

std::unique_ptr<KeyStore> make_secret_service_key_store(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceKeyStore>(timeout);
}

}  // namespace kv::platform
