/*
 * Holds the values parsed from one read of the game's block, and the error the reader returns in
 * their place. Ams2Result keeps either a value or an Ams2SmError in one variant; value() and
 * error() require the matching alternative, since std::get throws std::bad_variant_access on the
 * other.
 */
#pragma once
// One parsed read of the game's shared-memory block, and the reader's error.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kv::ams2 {

struct Ams2Snapshot {
  std::string car_name;
  std::string track_location;
  std::string track_variation;
  std::optional<float> tyre_temp_lf_c;
  std::optional<float> tyre_temp_rf_c;
  std::optional<float> tyre_temp_lr_c;
  std::optional<float> tyre_temp_rr_c;
  uint32_t build_version = 0;
  uint32_t sequence = 0;
  uint32_t game_state = 0;
  uint32_t session_state = 0;
  uint32_t race_state = 0;
  uint32_t viewed_participant = 0;
  uint32_t current_lap = 0;
  float lap_distance_m = 0;
  float last_lap_time_s = 0;
  float current_time_s = 0;
  float speed_mps = 0;
  float brake = 0;
  float throttle = 0;
  float steering = 0;
  int32_t gear = 0;
  float rpm = 0;
  float g_lat_mps2 = 0;
  float g_long_mps2 = 0;
  std::array<float, 3> local_accel_mps2{};
  std::array<float, 3> world_accel_mps2{};
  float track_length_m = 0;
  float pos_x = 0;
  float pos_y = 0;
  float pos_z = 0;
  bool lap_invalidated = false;
};

struct Ams2SmError {
  enum class Kind { NotAvailable, BufferTooSmall, UnexpectedVersion };
  Kind kind = Kind::NotAvailable;
  // Zero for NotAvailable and BufferTooSmall, as the factories below set it.
  uint32_t found_version = 0;  // UnexpectedVersion only

  static Ams2SmError not_available() { return {Kind::NotAvailable, 0}; }
  static Ams2SmError buffer_too_small() { return {Kind::BufferTooSmall, 0}; }
  static Ams2SmError unexpected_version(uint32_t v) { return {Kind::UnexpectedVersion, v}; }
  bool operator==(const Ams2SmError&) const = default;
};

// The error's display text (Portuguese, as the logs show it).
std::string display_ams2_sm_error(const Ams2SmError& error);

// A value or an Ams2SmError.
template <class T>
class Ams2Result {
 public:
  // Both constructors are implicit, so a function returning Ams2Result<T> can return a T or an
  // Ams2SmError directly, as Ams2Pass's default member does.
  Ams2Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Ams2Result(Ams2SmError error) : v_(std::in_place_index<1>, error) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Moves the value out of the variant, leaving the stored T moved-from.
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Ams2SmError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Ams2SmError> v_;
};

}  // namespace kv::ams2
