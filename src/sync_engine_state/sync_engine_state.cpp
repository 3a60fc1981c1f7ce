/*
 * Out-of-line parts of SyncEngineState: the four counter steps go through saturating helpers that
 * change the value under the cell's write lock, and three free functions forward to the state's
 * own accessors.
 */
#include "sync_engine_state/sync_engine_state.hpp"

#include <limits>

namespace kv {
namespace {

// The counters never wrap: an increase stops at the top, a decrease at 0.
void saturating_add(Cell<uint32_t>& cell) {
  // The test and the step run in one update under the write lock, so concurrent steps are not
  // lost; at UINT32_MAX an increment changes nothing.
  cell.update([](uint32_t& v) {
    if (v < std::numeric_limits<uint32_t>::max()) ++v;
  });
}
void saturating_sub(Cell<uint32_t>& cell) {
  cell.update([](uint32_t& v) {
    // An unmatched decrement at 0 leaves 0 instead of wrapping to 4294967295.
    if (v > 0) --v;
  });
}

}  // namespace

void SyncEngineState::increment_queued_uploads() { saturating_add(queued_uploads_); }
void SyncEngineState::decrement_queued_uploads() { saturating_sub(queued_uploads_); }
void SyncEngineState::increment_active_uploads() { saturating_add(active_uploads_); }
void SyncEngineState::decrement_active_uploads() { saturating_sub(active_uploads_); }

std::optional<BundleSender> engine_bundle_sender(const SyncEngineState& state) { return state.bundle_sender(); }

void set_upload_in_progress(SyncEngineState& state, std::optional<std::string> session_name) {
  state.set_upload_in_progress(std::move(session_name));
}

void set_storage_quota_exhausted(SyncEngineState& state, bool exhausted) {
  state.set_storage_quota_exhausted(exhausted);
}

}  // namespace kv
