#pragma once
// Reads the game's shared-memory block: open, copy into a private buffer, parse the copy. The two
// loops keep the object open from one pass to the next (Ams2MemoryReader); each owns its own.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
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

// The 64-byte text at `offset`: up to the first NUL, invalid UTF-8 replaced by U+FFFD, Unicode
// white space trimmed at both ends.
std::string read_fixed_string(std::span<const std::byte> block, size_t offset);

// The texts of the last parse and the bytes they were read from: a parse that meets the same bytes
// again (the car and the track stay the same for a whole session) takes the text as it was.
class Ams2TextMemo {
 public:
  std::string text(std::span<const std::byte> block, size_t offset);

 private:
  struct Entry {
    size_t offset = 0;
    std::array<std::byte, layout::kTextSize> bytes{};
    std::string text;
  };
  std::array<std::optional<Entry>, 3> entries_;
};

// The parse alone, on any byte block.
Ams2Result<Ams2Snapshot> parse_ams2_block(std::span<const std::byte> block);
// The parse of the values, which all lie in the block's first layout::kFieldsEnd bytes (fewer:
// BufferTooSmall); `texts`, when given, is the memo of the texts from one parse to the next.
Ams2Result<Ams2Snapshot> parse_ams2_fields(std::span<const std::byte> fields, Ams2TextMemo* texts = nullptr);

// One whole pass (open, read, close), as both loops make it; `opened` tells an open failure
// from a parse failure.
struct Ams2Pass {
  bool opened = false;
  Ams2Result<Ams2Snapshot> read = Ams2SmError::not_available();
};
Ams2Pass read_ams2_pass(const std::string& name = game_shm_name());

// The game's object held open from pass to pass: a pass is one copy of the part of the block that
// holds the values (layout::kFieldsEnd bytes) and one parse. It is opened again, with every check
// of the first open, when a read comes back short (the object shrank) and when a look at the name,
// once every `recheck_every` passes, finds it gone, naming another object (the game restarted), or
// shorter than the block. With no object open, each pass tries to open it.
class Ams2MemoryReader {
 public:
  // How often the loops look at the name: about once a second.
  static constexpr std::chrono::milliseconds kNameCheckPeriod{1000};
  static unsigned passes_between_checks(std::chrono::milliseconds loop_period) {
    return static_cast<unsigned>(kNameCheckPeriod / std::max(loop_period, std::chrono::milliseconds(1)));
  }

  // No `name`: the game's own, read at each open.
  explicit Ams2MemoryReader(unsigned recheck_every, std::optional<std::string> name = std::nullopt)
      : recheck_every_(recheck_every ? recheck_every : 1), name_(std::move(name)) {}
  Ams2Pass pass();
  bool is_open() const { return memory_.has_value(); }
  // How many times an object was opened (tests and benchmarks read it).
  unsigned opens() const { return opens_; }

 private:
  std::string name() const { return name_ ? *name_ : game_shm_name(); }
  bool open();
  void close();

  unsigned recheck_every_;
  std::optional<std::string> name_;
  std::string open_name_;  // the name the open object was found under
  std::optional<Ams2SharedMemory> memory_;
  Ams2TextMemo texts_;
  unsigned passes_since_check_ = 0;
  unsigned opens_ = 0;
};

}  // namespace kv::ams2
