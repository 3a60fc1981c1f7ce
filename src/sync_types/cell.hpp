#pragma once
// A value behind a read-write lock of its own.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace kv {

// A value behind a read-write lock of its own, held only to copy or replace it.
template <class T>
class Cell {
 public:
  explicit Cell(T initial = T{}) : value_(std::move(initial)) {}
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  // Changes the value in place under the write lock; fn must be short and must not wait.
  template <class F>
  auto update(F fn) {
    std::unique_lock lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace kv
