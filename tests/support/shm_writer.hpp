#pragma once
// Test side of the game's shared memory: builds whole blocks of the layout (version 14) and
// writes them into a named POSIX shared-memory object, as the running game would.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::test {

inline constexpr size_t kAms2BlockSize = 19456;

// One block of the layout; every field starts at 0, the version at 14, the viewed participant at 0.
class Ams2Block {
 public:
  Ams2Block();

  // Raw writes at a byte offset (little-endian).
  Ams2Block& u32(size_t offset, uint32_t v);
  Ams2Block& i32(size_t offset, int32_t v);
  Ams2Block& f32(size_t offset, float v);
  Ams2Block& u8(size_t offset, uint8_t v);
  // Copies up to 64 bytes of text; the rest of the field is NUL.
  Ams2Block& text(size_t offset, std::string_view bytes);

  // The named fields, at their offsets in the layout (the viewed participant's entry for the
  // per-participant ones).
  Ams2Block& version(uint32_t v) { return u32(0, v); }
  Ams2Block& build_version(uint32_t v) { return u32(4, v); }
  Ams2Block& game_state(uint32_t v) { return u32(8, v); }
  Ams2Block& session_state(uint32_t v) { return u32(12, v); }
  Ams2Block& race_state(uint32_t v) { return u32(16, v); }
  Ams2Block& viewed_participant(uint32_t v) { return u32(20, v); }
  Ams2Block& position(float x, float y, float z);
  Ams2Block& lap_distance(float m);
  Ams2Block& current_lap(uint32_t lap);
  Ams2Block& throttle(float v) { return f32(6428, v); }
  Ams2Block& brake(float v) { return f32(6432, v); }
  Ams2Block& steering(float v) { return f32(6436, v); }
  Ams2Block& car_name(std::string_view s) { return text(6444, s); }
  Ams2Block& track_location(std::string_view s) { return text(6576, s); }
  Ams2Block& track_variation(std::string_view s) { return text(6640, s); }
  Ams2Block& track_length(float m) { return f32(6704, m); }
  Ams2Block& lap_invalidated(bool on) { return u8(6712, on ? 1 : 0); }
  Ams2Block& last_lap_time(float s) { return f32(6720, s); }
  Ams2Block& current_time(float s) { return f32(6724, s); }
  Ams2Block& speed(float mps) { return f32(6848, mps); }
  Ams2Block& rpm(float v) { return f32(6852, v); }
  // The gear and the number of gears, where the game keeps them.
  Ams2Block& gear(int32_t g, int32_t gear_count = 6) { return i32(6876, g).i32(6880, gear_count); }
  Ams2Block& local_accel(float x, float y, float z) { return f32(6956, x).f32(6960, y).f32(6964, z); }
  Ams2Block& world_accel(float x, float y, float z) { return f32(6968, x).f32(6972, y).f32(6976, z); }
  Ams2Block& tyre_temps(float lf, float rf, float lr, float rr) {
    return f32(7072, lf).f32(7076, rf).f32(7080, lr).f32(7084, rr);
  }
  Ams2Block& sequence(uint32_t v) { return u32(7320, v); }

  // Byte offset of the viewed participant's entry.
  size_t participant_offset() const;
  std::span<const std::byte> bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// A named POSIX shared-memory object written whole, block by block; removed on destruction.
class ShmWriter {
 public:
  // Creates (or takes over) the object `name` ("/name") with `size` bytes, mode `mode`.
  explicit ShmWriter(std::string name, size_t size = kAms2BlockSize, unsigned mode = 0600);
  ~ShmWriter();
  ShmWriter(const ShmWriter&) = delete;
  ShmWriter& operator=(const ShmWriter&) = delete;

  // A name of its own for each call in this process: "/kv-test-<pid>-<n>".
  static std::string unique_name();

  const std::string& name() const { return name_; }
  // Writes the bytes from offset 0 (a block, or fewer bytes).
  void write(std::span<const std::byte> bytes);
  void write(const Ams2Block& block) { write(block.bytes()); }
  // Gives the object to another user (tests of the owner check; needs privileges).
  bool chown_to(unsigned uid);
  // Makes the object `size` bytes long (shorter or longer).
  void resize(size_t size);
  // Removes the name now; the object lives on for whoever holds it open, and this writer still
  // writes into it. The name is free for another object.
  void unlink();

 private:
  std::string name_;
  int fd_ = -1;
  bool named_ = true;
};

}  // namespace kv::test
