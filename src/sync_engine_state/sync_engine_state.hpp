#pragma once
// What the sync engine shares with the rest of the program: the registered SyncEngineState with
// its eight cells, the set of sessions on their way to the service, and the accessors the other
// modules use. Each cell has a lock of its own, held only to copy a value out or replace it.
#include <cstdint>
#include <optional>
#include <string>

#include "sync_types/cell.hpp"
#include "sync_types/session_bundle.hpp"
#include "sync_types/session_name_set.hpp"
#include "sync_types/stop_flag.hpp"

namespace kv {

class SyncEngineState {
 public:
  // 1. The session being uploaded now, if any.
  std::optional<std::string> upload_in_progress() const { return upload_in_progress_.get(); }
  void set_upload_in_progress(std::optional<std::string> session_name) {
    upload_in_progress_.set(std::move(session_name));
  }

  // 2. Bundles handed to the upload worker and not yet taken by it.
  uint32_t queued_uploads() const { return queued_uploads_.get(); }
  void increment_queued_uploads();
  void decrement_queued_uploads();

  // 3. Bundles accepted for upload and not yet finished.
  uint32_t active_uploads() const { return active_uploads_.get(); }
  void increment_active_uploads();
  void decrement_active_uploads();

  // 4. Text of the last upload failure.
  std::optional<std::string> last_error() const { return last_error_.get(); }
  void set_last_error(std::optional<std::string> text) { last_error_.set(std::move(text)); }

  // 5. Whether the service reported the account's storage as full.
  bool storage_quota_exhausted() const { return storage_quota_exhausted_.get(); }
  void set_storage_quota_exhausted(bool exhausted) { storage_quota_exhausted_.set(exhausted); }

  // 6. Sender of the engine's trigger channel; set once when the engine starts.
  std::optional<TriggerSender> trigger_sender() const { return trigger_sender_.get(); }
  void set_trigger_sender(TriggerSender sender) { trigger_sender_.set(std::move(sender)); }

  // 7. Sender of the detected-bundle channel; set once when the engine starts.
  std::optional<BundleSender> bundle_sender() const { return bundle_sender_.get(); }
  void set_bundle_sender(BundleSender sender) { bundle_sender_.set(std::move(sender)); }

  // 8. Stop flags of the running providers; written only by the provider reload.
  std::optional<ProviderStopFlags> provider_stop_flags() const { return provider_stop_flags_.get(); }
  void set_provider_stop_flags(std::optional<ProviderStopFlags> flags) { provider_stop_flags_.set(std::move(flags)); }

  // The names of the sessions accepted for upload and not yet finished (lives with this state, one
  // per application); a name claimed there is never accepted a second time.
  SessionNameSet& inflight_sessions() { return inflight_sessions_; }

 private:
  Cell<std::optional<std::string>> upload_in_progress_;
  Cell<uint32_t> queued_uploads_{0};
  Cell<uint32_t> active_uploads_{0};
  Cell<std::optional<std::string>> last_error_;
  Cell<bool> storage_quota_exhausted_{false};
  Cell<std::optional<TriggerSender>> trigger_sender_;
  Cell<std::optional<BundleSender>> bundle_sender_;
  Cell<std::optional<ProviderStopFlags>> provider_stop_flags_;
  SessionNameSet inflight_sessions_;
};

// A copy of the detected-bundle sender, or none while the engine has not started.
std::optional<BundleSender> engine_bundle_sender(const SyncEngineState& state);
void set_upload_in_progress(SyncEngineState& state, std::optional<std::string> session_name);
void set_storage_quota_exhausted(SyncEngineState& state, bool exhausted);

}  // namespace kv
