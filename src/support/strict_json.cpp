#include "support/strict_json.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

namespace kv {
namespace {

// Builds the value like the library's own DOM parser, watching keys and depth on the way.
template <class J>
class StrictSax : public nlohmann::json_sax<J> {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit StrictSax(size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(J(nullptr)); }
  bool boolean(bool v) override { return put(J(v)); }
  bool number_integer(number_integer_t v) override { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
  bool string(string_t& v) override { return put(J(v)); }
  bool binary(binary_t& v) override { return put(J::binary(v)); }
  bool start_object(std::size_t) override { return open(J::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(J::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    auto& keys = key_sets_.back();
    if (!keys.insert(k).second) {
      error = StrictJsonError{StrictJsonError::Kind::DuplicateKey, k};
      return false;
    }
    pending_key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (!error) error = StrictJsonError{StrictJsonError::Kind::Syntax, ex.what()};
    return false;
  }

  J root;
  std::optional<StrictJsonError> error;

 private:
  bool put(J v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    J& top = *stack_.back();
    if (top.is_array()) top.push_back(std::move(v));
    else top[pending_key_] = std::move(v);
    return true;
  }
  J* slot_for_new() {
    if (stack_.empty()) return &root;
    J& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(nullptr);
      return &top.back();
    }
    return &top[pending_key_];
  }
  bool open(J empty) {
    if (stack_.size() >= max_depth_) {
      error = StrictJsonError{StrictJsonError::Kind::TooDeep, fmt::format("nesting deeper than {}", max_depth_)};
      return false;
    }
    bool is_object = empty.is_object();
    J* slot = slot_for_new();
    *slot = std::move(empty);
    stack_.push_back(slot);
    key_sets_.emplace_back();
    (void)is_object;
    return true;
  }
  bool close() {
    stack_.pop_back();
    key_sets_.pop_back();
    return true;
  }

  size_t max_depth_;
  std::vector<J*> stack_;
  std::vector<std::set<string_t>> key_sets_;
  string_t pending_key_;
};
}  // namespace

template <class J>
Result<J> parse_json_strict(std::string_view text, size_t max_depth, StrictJsonError* err) {
  auto report = [&](StrictJsonError e) -> Failure {
    std::string msg;
    switch (e.kind) {
      case StrictJsonError::Kind::DuplicateKey: msg = fmt::format("duplicate field `{}`", e.detail); break;
      case StrictJsonError::Kind::ByteOrderMark: msg = "unexpected byte-order mark"; break;
      default: msg = e.detail;
    }
    if (err) *err = std::move(e);
    return fail(msg);
  };
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    return report({StrictJsonError::Kind::ByteOrderMark, "byte-order mark"});
  StrictSax<J> sax(max_depth);
  bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  if (!ok || sax.error) {
    return report(sax.error.value_or(StrictJsonError{StrictJsonError::Kind::Syntax, "invalid JSON"}));
  }
  return std::move(sax.root);
}

template Result<nlohmann::json> parse_json_strict<nlohmann::json>(std::string_view, size_t, StrictJsonError*);
template Result<nlohmann::ordered_json> parse_json_strict<nlohmann::ordered_json>(std::string_view, size_t,
                                                                                   StrictJsonError*);
}  // namespace kv
