/*
 * Reads the game's shared-memory block into Ams2Snapshot values. Ams2MemoryReader keeps the object
 * open across passes and, every recheck_every_ passes, checks that the name still maps an object
 * large enough. It copies only the fields prefix and parses it with a text memo; read_ams2_pass
 * instead opens, reads the whole block and closes on each call. parse_ams2_fields checks the
 * version and the viewed participant index, then reads little-endian values at the layout offsets
 * and applies plausibility rules to rpm, tyre temperatures and gear.
 */
#include "providers/sims/ams2/ams2_reader.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "support/text.hpp"
#include "support/wake_path.hpp"
#include "support/utf8.hpp"

namespace kv::ams2 {
namespace {

// Builds the value byte by byte, so the host's byte order does not matter; the caller keeps off+4
// within the span.
uint32_t u32_at(std::span<const std::byte> b, size_t off) {
  return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
         static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
int32_t i32_at(std::span<const std::byte> b, size_t off) { return static_cast<int32_t>(u32_at(b, off)); }
float f32_at(std::span<const std::byte> b, size_t off) { return std::bit_cast<float>(u32_at(b, off)); }

// Non-finite values, negative values and values above 20000 become 0.
float rpm_rule(float rpm) { return std::isfinite(rpm) && rpm >= 0.0f && rpm <= 20000.0f ? rpm : 0.0f; }

// Non-finite values and values outside 20..200 give none.
std::optional<float> tyre_rule(float t) {
  if (std::isfinite(t) && t >= 20.0f && t <= 200.0f) return t;
  return std::nullopt;
}

bool plausible_gear(int32_t g, int32_t count) { return g >= -1 && g <= 10 && count >= 4 && count <= 10; }

// Two candidate (gear, gear count) pairs, then the raw middle value.
int32_t gear_rule(std::span<const std::byte> b) {
  // Example: middle 4 with last 6 gives 4. With last 0, first 3 and middle 6 give 3. Otherwise the
  // raw middle is kept, and finalize zeroes it if it lies outside -1..10.
  int32_t first = i32_at(b, layout::kGearCandidates[0]);
  int32_t middle = i32_at(b, layout::kGearCandidates[1]);
  int32_t last = i32_at(b, layout::kGearCandidates[2]);
  if (plausible_gear(middle, last)) return middle;
  if (plausible_gear(first, middle)) return first;
  return middle;
}

}  // namespace

std::string game_shm_name() {
#ifdef KV_TEST_HOOKS
  // Only in test builds: a name is taken from the environment when it starts with '/', has more
  // after it and no other '/'; otherwise the layout name is used.
  const char* name = std::getenv(kShmNameVariable);
  if (name && name[0] == '/' && name[1] != '\0' && !std::strchr(name + 1, '/')) return name;
#endif
  return layout::kShmName;
}

std::string display_ams2_sm_error(const Ams2SmError& error) {
  switch (error.kind) {
    case Ams2SmError::Kind::NotAvailable: return "AMS2 shared memory indisponível (jogo fechado ou SM desactivado?)";
    case Ams2SmError::Kind::BufferTooSmall: return "buffer AMS2 demasiado pequeno";
    case Ams2SmError::Kind::UnexpectedVersion:
      return fmt::format("versão shared memory inesperada: {}", error.found_version);
  }
  // Reached only for a kind outside the enumerators, and then gives an empty string.
  return {};
}

// Reads up to the first zero byte within the 64-byte field, or all 64 when there is none, then
// repairs invalid UTF-8 and trims Unicode whitespace.
std::string read_fixed_string(std::span<const std::byte> block, size_t offset) {
  auto field = block.subspan(offset, layout::kTextSize);
  size_t len = 0;
  while (len < field.size() && field[len] != std::byte{0}) ++len;
  std::string text = repair_utf8(std::string_view(reinterpret_cast<const char*>(field.data()), len));
  return std::string(trim_unicode_whitespace(text));
}

// Keyed by offset and the raw 64 bytes, an unchanged field returns its stored text without
// decoding it again.
KV_WAKE_PATH std::string Ams2TextMemo::text(std::span<const std::byte> block, size_t offset) {
  auto field = block.subspan(offset, layout::kTextSize);
  auto same = [&](const std::optional<Entry>& e) {
    return e && e->offset == offset && std::memcmp(e->bytes.data(), field.data(), field.size()) == 0;
  };
  for (const auto& e : entries_)
    if (same(e)) return e->text;
  // A new text takes the place of the one kept for the same offset (or a free one).
  auto slot = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return !e || e->offset == offset; });
  // When every slot is held by other offsets, the first slot is overwritten.
  if (slot == entries_.end()) slot = entries_.begin();
  Entry& e = slot->emplace();
  e.offset = offset;
  std::memcpy(e.bytes.data(), field.data(), field.size());
  e.text = read_fixed_string(block, offset);
  return e.text;
}

// Requires the whole block, while parse_ams2_fields alone needs only kFieldsEnd bytes.
Ams2Result<Ams2Snapshot> parse_ams2_block(std::span<const std::byte> b) {
  if (b.size() < layout::kBlockSize) return Ams2SmError::buffer_too_small();
  return parse_ams2_fields(b);
}

KV_WAKE_PATH Ams2Result<Ams2Snapshot> parse_ams2_fields(std::span<const std::byte> b, Ams2TextMemo* texts) {
  using namespace layout;
  if (b.size() < kFieldsEnd) return Ams2SmError::buffer_too_small();
  uint32_t version = u32_at(b, kVersionAt);
  if (version != kVersion) return Ams2SmError::unexpected_version(version);
  uint32_t viewed = u32_at(b, kViewedParticipant);
  // An index beyond the participant table is reported as too small a buffer. Example: viewed 2
  // gives p = 28 + 2 * 100 = 228.
  if (viewed >= kParticipants) return Ams2SmError::buffer_too_small();
  size_t p = kParticipantStart + kParticipantSize * viewed;

  Ams2Snapshot s;
  auto text = [&](size_t offset) { return texts ? texts->text(b, offset) : read_fixed_string(b, offset); };
  s.car_name = text(kCarName);
  s.track_location = text(kTrackLocation);
  s.track_variation = text(kTrackVariation);
  s.tyre_temp_lf_c = tyre_rule(f32_at(b, kTyreTemps));
  s.tyre_temp_rf_c = tyre_rule(f32_at(b, kTyreTemps + 4));
  s.tyre_temp_lr_c = tyre_rule(f32_at(b, kTyreTemps + 8));
  s.tyre_temp_rr_c = tyre_rule(f32_at(b, kTyreTemps + 12));
  s.build_version = u32_at(b, kBuildVersion);
  s.sequence = u32_at(b, kSequence);
  s.game_state = u32_at(b, kGameState);
  s.session_state = u32_at(b, kSessionState);
  s.race_state = u32_at(b, kRaceState);
  s.viewed_participant = viewed;
  s.current_lap = u32_at(b, p + kCurrentLap);
  s.lap_distance_m = f32_at(b, p + kLapDistance);
  s.last_lap_time_s = f32_at(b, kLastLapTime);
  s.current_time_s = f32_at(b, kCurrentTime);
  s.speed_mps = f32_at(b, kSpeed);
  s.brake = f32_at(b, kBrake);
  s.throttle = f32_at(b, kThrottle);
  s.steering = f32_at(b, kSteering);
  s.gear = gear_rule(b);
  s.rpm = rpm_rule(f32_at(b, kRpm));
  for (size_t i = 0; i < 3; ++i) {
    s.local_accel_mps2[i] = f32_at(b, kLocalAccel + 4 * i);
    s.world_accel_mps2[i] = f32_at(b, kWorldAccel + 4 * i);
  }
  // Lateral acceleration is local x, and longitudinal acceleration is local z with its sign
  // flipped.
  s.g_lat_mps2 = s.local_accel_mps2[0];
  s.g_long_mps2 = -s.local_accel_mps2[2];
  s.track_length_m = f32_at(b, kTrackLength);
  s.pos_x = f32_at(b, p + kPosX);
  s.pos_y = f32_at(b, p + kPosY);
  s.pos_z = f32_at(b, p + kPosZ);
  // A single byte; any non-zero value counts as invalidated.
  s.lap_invalidated = b[kLapInvalidated] != std::byte{0};
  return s;
}

Ams2Result<Ams2SharedMemory> open_ams2_shared_memory(const std::string& name) {
  auto object = platform::open_shared_memory_readonly(name, layout::kBlockSize);
  if (!object) return Ams2SmError::not_available();
  return Ams2SharedMemory{std::move(*object)};
}

namespace {
using Block = std::array<std::byte, layout::kBlockSize>;

// The game keeps writing while we read; parse only our own copy.
Result<size_t> copy_block(const Ams2SharedMemory& memory, Block& copy) {
  // When the object is open, the answer is the number of bytes copied; a short copy later fails
  // the size check in parse_ams2_block.
  if (!memory.object.is_open()) return fail("shared memory not open");
  return memory.object.copy_into(copy);
}
}  // namespace

Ams2Result<Ams2Snapshot> read_ams2_snapshot(const Ams2SharedMemory& memory) {
  Block copy;
  auto copied = copy_block(memory, copy);
  if (!copied) return Ams2SmError::not_available();
  return parse_ams2_block(std::span<const std::byte>(copy.data(), *copied));
}

void close_ams2_shared_memory(Ams2SharedMemory& memory) { memory.object.close(); }

// A failed read still reports the object as opened, so step resets its open counters.
Ams2Pass read_ams2_pass(const std::string& name) {
  auto memory = open_ams2_shared_memory(name);
  if (!memory) return Ams2Pass{false, memory.error()};
  Ams2Pass pass{true, read_ams2_snapshot(memory.value())};
  close_ams2_shared_memory(memory.value());
  return pass;
}

// The name is kept so that later passes can check that the same name still maps the object.
bool Ams2MemoryReader::open() {
  open_name_ = name();
  auto memory = open_ams2_shared_memory(open_name_);
  if (!memory) return false;
  memory_ = std::move(memory).value();
  passes_since_check_ = 0;
  ++opens_;
  return true;
}

void Ams2MemoryReader::close() {
  if (memory_) close_ams2_shared_memory(*memory_);
  memory_.reset();
}

KV_WAKE_PATH Ams2Pass Ams2MemoryReader::pass() {
  // Every recheck_every_-th pass checks the name and size. A gone or shrunken object is closed and
  // reopened below in the same pass.
  if (memory_ && ++passes_since_check_ >= recheck_every_) {
    passes_since_check_ = 0;
    auto size = memory_->object.size_if_still_named(open_name_);
    if (!size || *size < layout::kBlockSize) close();
  }
  if (!memory_ && !open()) return Ams2Pass{false, Ams2SmError::not_available()};
  std::array<std::byte, layout::kFieldsEnd> copy;
  auto copied = memory_->object.copy_into(copy);
  if (copied && *copied < copy.size()) {
    // Shorter than when it was opened: open it again, so that it passes the size check anew.
    close();
    if (!open()) return Ams2Pass{false, Ams2SmError::not_available()};
    copied = memory_->object.copy_into(copy);
  }
  // A failed copy closes the object but reports it as opened, so the next pass reopens it.
  if (!copied) {
    close();
    return Ams2Pass{true, Ams2SmError::not_available()};
  }
  // Only the copied bytes are parsed, and parsing rejects fewer than kFieldsEnd.
  return Ams2Pass{true, parse_ams2_fields(std::span<const std::byte>(copy.data(), *copied), &texts_)};
}

}  // namespace kv::ams2
