#pragma once
// Native notifications about uploads, shown only when the user allows them.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace kv {

struct NotificationText {
  std::string title, body;
  bool operator==(const NotificationText&) const = default;
};

// The program's notifications.
NotificationText upload_completed_notification(std::string_view session_name);
NotificationText upload_failed_notification(std::string_view session_name, std::string_view error);
NotificationText sync_completed_notification(uint64_t files_uploaded_session);
// A damaged queue file was set aside under `aside_name` and a fresh queue took its place.
NotificationText queue_recovered_notification(std::string_view aside_name, uint64_t rows_recovered);

// Shows title and body when `show_notifications` is on. Never fails: a notification that cannot
// be shown is only logged. Awaited on the async runtime; no worker waits for the server.
rt::Task<void> notify(shell::App& app, std::string title, std::string body);

}  // namespace kv
