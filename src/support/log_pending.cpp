/*
 * Keeps each pending line as raw bytes: a number as the eight bytes of an int64_t, a text as its
 * length followed by its bytes. `add` writes a line's parts in a fixed order, and `take_each` in
 * the header reads them back in that same order, moving one offset along the buffer.
 */
#include "support/log_pending.hpp"

#include <bit>
#include <cstring>
#include "support/wake_path.hpp"

namespace kv::log {

KV_WAKE_PATH void PendingLines::put_number(int64_t n) {
  char raw[sizeof n];
  std::memcpy(raw, &n, sizeof n);
  bytes_.append(raw, sizeof n);
}

KV_WAKE_PATH void PendingLines::put_text(std::string_view s) {
  put_number(static_cast<int64_t>(s.size()));
  bytes_ += s;
}

// Reads eight bytes at `at` and moves `at` past them, so callers must read parts in exactly the
// order `add` wrote them.
int64_t PendingLines::number(size_t& at) const {
  int64_t n = 0;
  std::memcpy(&n, bytes_.data() + at, sizeof n);
  at += sizeof n;
  return n;
}

std::string_view PendingLines::text(size_t& at) const {
  auto length = static_cast<size_t>(number(at));
  std::string_view s(bytes_.data() + at, length);
  at += length;
  return s;
}

FieldValue PendingLines::value(size_t& at) const {
  switch (static_cast<FieldValue::Kind>(number(at))) {
    case FieldValue::Kind::Text: return text(at);
    // A float is kept as its 32-bit pattern, so it reads back bit for bit.
    case FieldValue::Kind::Float: return std::bit_cast<float>(static_cast<uint32_t>(number(at)));
    case FieldValue::Kind::Signed: return number(at);
    case FieldValue::Kind::Unsigned: return static_cast<uint64_t>(number(at));
  }
  // Reached only for a kind number outside the enum; the value reads as an empty text.
  return std::string_view();
}

KV_WAKE_PATH void PendingLines::add(Micros at, Level level, std::string_view target, std::string_view message,
                                    const Fields& fields) {
  put_number(at.time_since_epoch().count());
  put_number(static_cast<int64_t>(level));
  put_text(target);
  put_text(message);
  put_number(static_cast<int64_t>(fields.size()));
  for (const auto& [key, value] : fields) {
    put_text(key);
    put_number(static_cast<int64_t>(value.kind()));
    switch (value.kind()) {
      case FieldValue::Kind::Text: put_text(value.text()); break;
      case FieldValue::Kind::Float: put_number(std::bit_cast<uint32_t>(value.float_number())); break;
      case FieldValue::Kind::Signed: put_number(value.signed_number()); break;
      // A value above INT64_MAX wraps to a negative number here, then converts back to the same
      // uint64_t when read.
      case FieldValue::Kind::Unsigned: put_number(static_cast<int64_t>(value.unsigned_number())); break;
    }
  }
  // `take_each` reads exactly this many lines.
  ++count_;
}

}  // namespace kv::log
