/*
 * Parses JSON through a SAX handler that builds the document itself, so it can refuse a repeated
 * key, a leading byte-order mark or nesting past a depth limit. StrictSax keeps a stack of
 * pointers to the open containers, one key set per open container, and the key last read. Each
 * value event is placed into the top container, either appended to an array or stored under that
 * key. When a vector for repeats is given, the handler also keeps the JSON pointer of each open
 * container, so a repeated key is recorded by path instead of ending the parse. parse_with runs
 * the handler and turns its error into a Failure, and the two public templates only choose whether
 * repeats are recorded.
 */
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

  // `repeated` is borrowed, not owned. When it is null a repeated key aborts the parse; otherwise
  // the key is only recorded.
  explicit StrictSax(size_t max_depth, std::vector<std::string>* repeated = nullptr)
      : max_depth_(max_depth), repeated_(repeated) {}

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
  // Each open container gets its own key set, so the same key in sibling or nested objects is not
  // a repeat. On a recorded repeat pending_key_ is still set, so put's `top[pending_key_]`
  // overwrites the earlier value and the last one wins.
  bool key(string_t& k) override {
    auto& keys = key_sets_.back();
    if (!keys.insert(k).second) {
      if (repeated_) {
        repeated_->push_back(pointer_of_key(k));
        pending_key_ = k;
        return true;
      }
      error = StrictJsonError{StrictJsonError::Kind::DuplicateKey, k};
      return false;
    }
    pending_key_ = k;
    return true;
  }
  // Only the first error is kept, so a DuplicateKey or TooDeep set earlier is not replaced by the
  // syntax message that follows.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (!error) error = StrictJsonError{StrictJsonError::Kind::Syntax, ex.what()};
    return false;
  }

  J root;
  std::optional<StrictJsonError> error;

 private:
  // A top-level scalar becomes root. Otherwise the value is appended to an array, or stored under
  // the last key read through operator[], which replaces any earlier value for that key.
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
  // Returns where a new container goes, so it is built in place. For an array it appends a null
  // placeholder. The pointer stays usable while the child is open because nothing else is added to
  // the parent until the matching close pops it.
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
    // Depth counts open containers. With max_depth 2, `[[1]]` opens two and passes, while
    // `[[[1]]]` fails on the third start_array.
    if (stack_.size() >= max_depth_) {
      error = StrictJsonError{StrictJsonError::Kind::TooDeep, fmt::format("nesting deeper than {}", max_depth_)};
      return false;
    }
    bool is_object = empty.is_object();
    J* slot = slot_for_new();
    *slot = std::move(empty);
    // The root container's path is the empty string, which is the pointer of the whole document. A
    // child's path is taken after the child is placed, so an array index is that of the new last
    // element.
    if (repeated_) paths_.push_back(stack_.empty() ? std::string() : pointer_of_child());
    stack_.push_back(slot);
    key_sets_.emplace_back();
    (void)is_object;
    return true;
  }
  // stack_ and key_sets_ always grow and shrink together; paths_ does so only while repeats are
  // recorded.
  bool close() {
    if (repeated_) paths_.pop_back();
    stack_.pop_back();
    key_sets_.pop_back();
    return true;
  }

  // JSON pointer of the value just placed in the innermost open container.
  std::string pointer_of_child() const {
    const J& top = *stack_.back();
    // Example: placing a third element in the array at "/a" gives "/a/2", because size() - 1 is 2.
    if (top.is_array()) return paths_.back() + "/" + std::to_string(top.size() - 1);
    return pointer_of_key(pending_key_);
  }
  // Escapes the key as JSON pointers require and prefixes the path of the innermost open
  // container. Example: key "a/b~" under "/x" gives "/x/a~1b~0".
  std::string pointer_of_key(const string_t& k) const {
    std::string out = paths_.back() + "/";
    for (char c : k) {
      if (c == '~') out += "~0";
      else if (c == '/') out += "~1";
      else out += c;
    }
    return out;
  }

  size_t max_depth_;
  std::vector<std::string>* repeated_;
  std::vector<std::string> paths_;
  std::vector<J*> stack_;
  std::vector<std::set<string_t>> key_sets_;
  string_t pending_key_;
};

template <class J>
Result<J> parse_with(std::string_view text, size_t max_depth, StrictJsonError* err,
                     std::vector<std::string>* repeated) {
  // Builds the message from the error kind and copies the whole error to `err` when the caller
  // supplied one.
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
  // A leading byte-order mark is refused here, before the parser runs.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    return report({StrictJsonError::Kind::ByteOrderMark, "byte-order mark"});
  StrictSax<J> sax(max_depth, repeated);
  // The strict flag (true) makes trailing text after the value an error, and comments are not
  // ignored (false).
  bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  // A false return with no stored error falls back to a generic Syntax error.
  if (!ok || sax.error) {
    return report(sax.error.value_or(StrictJsonError{StrictJsonError::Kind::Syntax, "invalid JSON"}));
  }
  return std::move(sax.root);
}

}  // namespace

template <class J>
Result<J> parse_json_strict(std::string_view text, size_t max_depth, StrictJsonError* err) {
  return parse_with<J>(text, max_depth, err, nullptr);
}

template <class J>
Result<J> parse_json_noting_repeats(std::string_view text, std::vector<std::string>& repeated, size_t max_depth,
                                    StrictJsonError* err) {
  return parse_with<J>(text, max_depth, err, &repeated);
}

// Only these explicit instantiations, for json and ordered_json, are available to other files.
template Result<nlohmann::json> parse_json_noting_repeats<nlohmann::json>(std::string_view, std::vector<std::string>&,
                                                                          size_t, StrictJsonError*);
template Result<nlohmann::ordered_json> parse_json_noting_repeats<nlohmann::ordered_json>(std::string_view,
                                                                                          std::vector<std::string>&,
                                                                                          size_t, StrictJsonError*);
template Result<nlohmann::json> parse_json_strict<nlohmann::json>(std::string_view, size_t, StrictJsonError*);
template Result<nlohmann::ordered_json> parse_json_strict<nlohmann::ordered_json>(std::string_view, size_t,
                                                                                  StrictJsonError*);
}  // namespace kv
