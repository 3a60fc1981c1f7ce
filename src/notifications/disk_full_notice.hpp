#pragma once
// The user is told once when the disk of the data folder is full: when a writer first finds no
// space, and again only after every writer that found none has since written what it held and
// the disk has filled once more. The writers go on trying meanwhile; nothing waits for the user.
#include <memory>
#include <mutex>

#include "notifications/notify.hpp"
#include "shell/app.hpp"

namespace kv {

NotificationText disk_full_notification();

class DiskFullNotice {
 public:
  enum class Writer : unsigned { session_files = 1, upload_queue = 2 };

  // The application's notice, registered on first use.
  static std::shared_ptr<DiskFullNotice> of(shell::App& app);

  // A writer found the disk full (true), or has written everything it held since (false). The
  // first writer to find it full while none did shows the notification (through `notify`).
  void report(shell::App& app, Writer writer, bool full);

 private:
  std::mutex mutex_;
  unsigned full_writers_ = 0;
};

}  // namespace kv
