/*
 * Keeps one notice per App holding a bitmask of the writers that now find the disk full. `report`
 * updates the mask under a mutex, then acts outside the lock. Only the change from no full writer
 * to some spawns the notification; the change back to none only logs.
 */
#include "notifications/disk_full_notice.hpp"

#include "support/log.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::notifications";
}

NotificationText disk_full_notification() {
  return {"Disco cheio",
          "Não há espaço livre para gravar as sessões. Libere espaço no disco e mantenha o Kerbvane Desktop aberto: "
          "as sessões ficam guardadas na memória até poderem ser gravadas."};
}

std::shared_ptr<DiskFullNotice> DiskFullNotice::of(shell::App& app) {
  if (auto notice = app.state<DiskFullNotice>()) return notice;
  (void)app.manage(std::make_shared<DiskFullNotice>());  // another thread may have been first
  return app.state<DiskFullNotice>();
}

void DiskFullNotice::report(shell::App& app, Writer writer, bool full) {
  const auto bit = static_cast<unsigned>(writer);
  bool tell = false;
  bool space_back = false;
  {
    std::lock_guard lock(mutex_);
    const bool was_full = full_writers_ != 0;
    // Example: session_files (1) full, then upload_queue (2) full gives mask 3 with no second
    // notice; session_files clearing leaves 2, still full.
    full_writers_ = full ? full_writers_ | bit : full_writers_ & ~bit;
    tell = !was_full && full_writers_ != 0;
    space_back = was_full && full_writers_ == 0;
  }
  if (tell) {
    log::warn(kTarget, "The disk of the data folder {} is full; telling the user", app.data_dir().string());
    auto text = disk_full_notification();
    app.runtime().spawn(notify(app, std::move(text.title), std::move(text.body)), "disk full notice");
  } else if (space_back) {
    log::info(kTarget, "The disk of the data folder has room again");
  }
}

}  // namespace kv
