#pragma once
// Log lines kept as their parts until they are written: the time, the level, the target, the
// message and the fields, back to back in one buffer that keeps its room once grown, so that
// keeping a line costs a copy of its text and no allocation. They are formatted together, in the
// order they came, when they are written.
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/log.hpp"

namespace kv::log {

class PendingLines {
 public:
  using Micros = std::chrono::sys_time<std::chrono::microseconds>;

  void add(Micros at, Level level, std::string_view target, std::string_view message, const Fields& fields);
  bool empty() const { return count_ == 0; }
  // The bytes kept, for a bound on what may wait.
  size_t size() const { return bytes_.size(); }

  // Hands each line to `write` (time, level, target, message, fields), oldest first, and forgets
  // them. The views are valid during the call only.
  template <class Write>
  void take_each(Write&& write) {
    size_t at = 0;
    for (size_t i = 0; i < count_; ++i) {
      Micros when{std::chrono::microseconds(number(at))};
      auto level = static_cast<Level>(number(at));
      std::string_view target = text(at), message = text(at);
      fields_.clear();
      for (auto n = number(at); n > 0; --n) {
        std::string_view key = text(at);
        fields_.emplace_back(key, value(at));
      }
      write(when, level, target, message, fields_);
    }
    bytes_.clear();
    count_ = 0;
  }

 private:
  void put_number(int64_t n);
  void put_text(std::string_view s);
  int64_t number(size_t& at) const;
  std::string_view text(size_t& at) const;
  FieldValue value(size_t& at) const;

  std::string bytes_;
  size_t count_ = 0;
  std::vector<Field> fields_;
};

}  // namespace kv::log
