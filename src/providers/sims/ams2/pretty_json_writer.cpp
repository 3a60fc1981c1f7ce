/*
 * Implements the streaming JSON writer. Text is appended to buf_, and has_items_ records, for each
 * open container, whether a comma is due before the next element. before_value places the comma,
 * newline and indent, except right after a key, where the value stays on the key's line. The
 * buffer goes to the sink from maybe_flush after strings and closing brackets once it reaches
 * buffer_size, and from flush at the end; after one refusal nothing more is sent.
 */
#include "providers/sims/ams2/pretty_json_writer.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace kv::ams2 {

void append_json_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0.0f) {
    // Negative zero keeps its sign.
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits, from the scientific form "d.ddde±XX".
  char sci[32];
  // to_chars with only a format gives the shortest form that reads back to the same float, so
  // `digits` holds exactly the significant digits.
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  // Example: 1234.5f gives "1.2345e+03": digits "12345", exp10 3, length 5, so k = -2 and kk = 4,
  // and the second branch writes "1234.5".
  const int k = exp10 - (length - 1);  // value = digits × 10^k
  const int kk = length + k;           // 10^(kk-1) <= value < 10^kk

  // Example: 1500.0f gives digits "15", k = 2, kk = 4, so "15", two zeros and ".0" make "1500.0".
  if (k >= 0 && kk <= 13) {
    out += digits;
    out.append(static_cast<size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 13) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += ch;
    }
  }
  out += '"';
}

PrettyJsonWriter::PrettyJsonWriter(std::function<bool(std::string_view)> sink, size_t buffer_size)
    : sink_(std::move(sink)), buffer_size_(buffer_size) {
  buf_.reserve(buffer_size_ + 256);
}

void PrettyJsonWriter::newline_indent() {
  buf_ += '\n';
  // Two spaces for each container still open, counted after open pushes or close pops.
  buf_.append(2 * has_items_.size(), ' ');
}

void PrettyJsonWriter::before_value() {
  // key() already placed the comma and the indent, so the value follows the key's ": " directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At top level, with no container open, the value gets no leading newline or comma.
  if (!has_items_.empty()) {
    if (has_items_.back()) buf_ += ',';
    has_items_.back() = true;
    newline_indent();
  }
}

PrettyJsonWriter& PrettyJsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(buf_, name);
  buf_ += ": ";
  after_key_ = true;
  return *this;
}

void PrettyJsonWriter::open(char bracket) {
  before_value();
  buf_ += bracket;
  has_items_.push_back(false);
}

void PrettyJsonWriter::close(char bracket) {
  bool had_items = has_items_.back();
  has_items_.pop_back();
  // An empty container closes on its own line, giving "{}" or "[]".
  if (had_items) newline_indent();
  buf_ += bracket;
  maybe_flush();
}

void PrettyJsonWriter::begin_object() { open('{'); }
void PrettyJsonWriter::end_object() { close('}'); }
void PrettyJsonWriter::begin_array() { open('['); }
void PrettyJsonWriter::end_array() { close(']'); }

void PrettyJsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(buf_, text);
  maybe_flush();
}
void PrettyJsonWriter::f32(float v) {
  before_value();
  // Numbers and booleans do not call maybe_flush; the buffer is checked at the next string or
  // closing bracket.
  append_json_f32(buf_, v);
}
void PrettyJsonWriter::u64(uint64_t v) {
  before_value();
  buf_ += std::to_string(v);
}
void PrettyJsonWriter::i64(int64_t v) {
  before_value();
  buf_ += std::to_string(v);
}
void PrettyJsonWriter::boolean(bool v) {
  before_value();
  buf_ += v ? "true" : "false";
}

void PrettyJsonWriter::maybe_flush() {
  if (buf_.size() >= buffer_size_) flush();
}

bool PrettyJsonWriter::flush() {
  // Once failed_ is set the sink is never called again, but the buffer is still cleared, so later
  // text is dropped.
  if (!failed_ && !buf_.empty() && !sink_(buf_)) failed_ = true;
  buf_.clear();
  return !failed_;
}

}  // namespace kv::ams2
