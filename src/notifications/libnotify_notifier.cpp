/*
 * Wraps libnotify on its own GlibThread. The constructor posts `notify_init` to that thread. Each
 * `show_async` posts a job that builds, shows and releases one notification there, then calls
 * `done` with the outcome. `show` blocks on a promise that this callback fulfils. The destructor
 * waits on the thread for `notify_uninit`, which runs only when init succeeded. `initialised_` is
 * touched only on that thread.
 */
#include "notifications/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include "support/utf8.hpp"

namespace kv::notifications {
namespace {
Status show_now(const std::string& app_id, const std::string& title, const std::string& body) {
  // The bus carries UTF-8 only.
  std::string summary = repair_utf8(title);
  // The body is repaired to UTF-8 and escaped as markup, so characters such as & or < show
  // literally; the title is only repaired.
  std::string markup = notification_markup(body);
  NotifyNotification* n = notify_notification_new(summary.c_str(), markup.c_str(), app_id.c_str());
  notify_notification_set_hint_string(n, "desktop-entry", app_id.c_str());
  GError* error = nullptr;
  bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (shown) return ok();
  // Without a GError the failure text is a fixed message; the error is freed after its message has
  // been copied.
  std::string text = error ? error->message : "the notification server did not answer";
  if (error) g_error_free(error);
  return fail(text);
}
}  // namespace

std::string notification_markup(std::string_view text) {
  std::string valid = repair_utf8(text);
  char* escaped = g_markup_escape_text(valid.c_str(), static_cast<gssize>(valid.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::string app_id)
    : app_id_(std::move(app_id)), thread_("kv-notify") {
  thread_.post([this, app_name = std::move(app_name)] { initialised_ = notify_init(app_name.c_str()); });
}

LibnotifyNotifier::~LibnotifyNotifier() {
  thread_.call([this] {
    if (initialised_) notify_uninit();
  });
}

void LibnotifyNotifier::show_async(std::string title, std::string body, std::function<void(Status)> done) {
  thread_.post([this, title = std::move(title), body = std::move(body), done = std::move(done)] {
    done(initialised_ ? show_now(app_id_, title, body) : Status(fail("the notification library did not start")));
  });
}

Status LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  // The promise sits behind a shared_ptr because std::function needs a copyable callable, and a
  // promise can only be moved.
  auto outcome = std::make_shared<std::promise<Status>>();
  auto future = outcome->get_future();
  show_async(title, body, [outcome](Status s) { outcome->set_value(std::move(s)); });
  return future.get();
}

}  // namespace kv::notifications
