#pragma once
// A pretty-printing JSON writer that streams: two spaces per level, one key or element per line,
// ": " after keys, "[]" / "{}" for empty containers. Keys come out in the order they are written,
// and the text goes to the sink in pieces, so a large record never sits whole in memory.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::ams2 {

// The shortest decimal form that reads back to the same f32: whole numbers keep ".0", magnitudes
// from 1e-5 to below 1e13 are written plainly, others with an exponent ("1e-7", "1.5e13"). NaN and
// infinities are null.
void append_json_f32(std::string& out, float v);
// A JSON string literal with the standard escapes; the text must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

class PrettyJsonWriter {
 public:
  // `sink` takes each full buffer; it answers false to stop the writing (the writer then drops
  // whatever follows).
  explicit PrettyJsonWriter(std::function<bool(std::string_view)> sink, size_t buffer_size = 1 << 16);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next value inside an object.
  PrettyJsonWriter& key(std::string_view name);
  void string(std::string_view text);
  void f32(float v);
  void u64(uint64_t v);
  void i64(int64_t v);
  void boolean(bool v);

  // Hands the rest to the sink; false when the sink refused a piece.
  bool flush();

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent();
  void maybe_flush();

  std::function<bool(std::string_view)> sink_;
  size_t buffer_size_;
  std::string buf_;
  // Per open container: whether it already holds an element.
  std::vector<bool> has_items_;
  bool after_key_ = false;
  bool failed_ = false;
};

}  // namespace kv::ams2
