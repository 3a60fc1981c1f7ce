#pragma once
// Reads the game's shared-memory block: open, copy into a private buffer, parse the copy, close.
// Nothing stays open from one pass to the next; each caller owns the object it opened.
#include <cstddef>
#include <span>
#include <string>

#include "platform/shared_memory.hpp"
#include "providers/sims/ams2/ams2_layout.hpp"
#include "providers/sims/ams2/ams2_snapshot.hpp"

namespace kv::ams2 {

// The open object, owned by the caller until close_ams2_shared_memory.
struct Ams2SharedMemory {
  platform::SharedMemoryReader object;
};

// The name of the game's object: always "/$pcars2$". Test builds (KV_TEST_HOOKS) take it from
// the environment variable KV_TEST_AMS2_SHM_NAME when that holds "/name", so each test reads an
// object of its own and never a game (or another test) running on the same machine.
inline constexpr const char* kShmNameVariable = "KV_TEST_AMS2_SHM_NAME";
std::string game_shm_name();

// Opens the game's object read-only. Any failure (no object, not ours, shorter than the block)
// is NotAvailable. `name` is the game's own name except in tests.
Ams2Result<Ams2SharedMemory> open_ams2_shared_memory(const std::string& name = game_shm_name());
// Copies the block out of the open object and parses the copy.
Ams2Result<Ams2Snapshot> read_ams2_snapshot(const Ams2SharedMemory& memory);
void close_ams2_shared_memory(Ams2SharedMemory& memory);

// The parse alone, on any byte block.
Ams2Result<Ams2Snapshot> parse_ams2_block(std::span<const std::byte> block);
// The 64-byte text at `offset`: up to the first NUL, invalid UTF-8 replaced by U+FFFD, Unicode
// white space trimmed at both ends.
std::string read_fixed_string(std::span<const std::byte> block, size_t offset);

// One whole pass (open, read, close), as both loops make it; `opened` tells an open failure
// from a parse failure.
struct Ams2Pass {
  bool opened = false;
  Ams2Result<Ams2Snapshot> read = Ams2SmError::not_available();
};
Ams2Pass read_ams2_pass(const std::string& name = game_shm_name());

}  // namespace kv::ams2
