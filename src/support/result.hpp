#pragma once
// Result type of every operation that can fail: a value, or an Error carrying a chain of
// context texts, outermost first.
#include <optional>
#include <stdexcept>
#include <variant>
#include <string>
#include <utility>
#include <vector>

namespace kv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) { chain_.push_back(std::move(text)); }

  // Wraps this error in an outer context: "outer: inner".
  Error context(std::string outer) const& {
    Error e = *this;
    e.chain_.insert(e.chain_.begin(), std::move(outer));
    return e;
  }
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  const std::string& outer() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  std::string chain() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
      if (i) out += ": ";
      out += chain_[i];
    }
    return out;
  }
  const std::vector<std::string>& parts() const { return chain_; }
  // Each text of the chain replaced by what `f` makes of it, in place.
  template <class F>
  Error map_texts(F&& f) && {
    for (auto& text : chain_) text = f(text);
    return std::move(*this);
  }

  // The system's error number behind the innermost text, when a system call failed (0 otherwise);
  // kept through every context added.
  int os_error() const { return os_error_; }
  Error with_os_error(int number) && {
    os_error_ = number;
    return std::move(*this);
  }

 private:
  std::vector<std::string> chain_;
  int os_error_ = 0;
};

// Marks an error on its way into a Result: `return kv::fail("text");`.
struct Failure {
  Error error;
};
inline Failure fail(std::string text) { return Failure{Error(std::move(text))}; }
inline Failure fail(Error e) { return Failure{std::move(e)}; }

// A value or an Error; the subset of std::expected this code base uses.
template <class T>
class [[nodiscard]] Result {
 public:
  // An empty result holds an error until a value is assigned (asio's operators need this).
  Result() : v_(std::in_place_index<1>, Error("no value")) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f.error)) {}
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Failure> && !std::is_same_v<std::decay_t<U>, Result>) Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(checked()); }
  const T& value() const& { return std::get<0>(checked()); }
  T&& value() && { return std::move(std::get<0>(checked())); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  Error& error() { return std::get<1>(v_); }
  T value_or(T other) const& { return has_value() ? std::get<0>(v_) : std::move(other); }

 private:
  std::variant<T, Error>& checked() {
    if (!has_value()) throw std::logic_error("Result has no value: " + error().chain());
    return v_;
  }
  const std::variant<T, Error>& checked() const {
    if (!has_value()) throw std::logic_error("Result has no value: " + error().chain());
    return v_;
  }
  std::variant<T, Error> v_;
};

// Success without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure f) : err_(std::move(f.error)) {}
  bool has_value() const { return !err_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

inline Status ok() { return Status{}; }

}  // namespace kv
