#pragma once
// The start's restore run to its end at once: the files, then the stored session with its key.
#include "state/persistence.hpp"

namespace kv::test {

inline void restore_at_start(shell::App& app) {
  if (auto stored = restore_from_disk(app)) (void)restore_stored_session(app, *stored);
}

}  // namespace kv::test
