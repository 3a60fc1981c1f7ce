#pragma once
// Read-only access to a named POSIX shared-memory object, copied out with pread. The object is
// never mapped: a game may publish a shorter object than we expect, and touching a mapping past
// its end would kill the process.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/result.hpp"

namespace kv::platform {

// An open object, owned by the caller; closed once, by close() or the destructor.
class SharedMemoryReader {
 public:
  SharedMemoryReader() = default;
  ~SharedMemoryReader() { close(); }
  SharedMemoryReader(SharedMemoryReader&& other) noexcept
      : fd_(other.fd_), size_(other.size_), device_(other.device_), inode_(other.inode_) {
    other.fd_ = -1;
  }
  SharedMemoryReader& operator=(SharedMemoryReader&& other) noexcept;
  SharedMemoryReader(const SharedMemoryReader&) = delete;
  SharedMemoryReader& operator=(const SharedMemoryReader&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The object's size when it was opened.
  size_t size() const { return size_; }
  // Copies bytes from offset 0 into `out`; answers how many were copied (fewer when the object
  // has shrunk since it was opened).
  Result<size_t> copy_into(std::span<std::byte> out) const;
  // Whether `name` still names the object held open: false once it was removed, or replaced by
  // another object (a new one made under the same name, a link). One lstat of the name's path.
  bool still_named(const std::string& name) const { return size_if_still_named(name).has_value(); }
  // The same look, answering the object's size now when the name still names it.
  std::optional<size_t> size_if_still_named(const std::string& name) const;
  void close();

 private:
  friend Result<SharedMemoryReader> open_shared_memory_readonly(const std::string& name, size_t min_size);
  int fd_ = -1;
  size_t size_ = 0;
  // The object's identity when it was opened.
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// Where the system keeps the object `name` ("/name") as a file.
std::string shared_memory_path(const std::string& name);

// Opens the object `name` ("/name") read-only, never blocking and never following a symlink.
// Fails when it does not exist or cannot be opened, when it is not a regular object (a FIFO, a
// device, a folder), when it is not owned by this user (another local user must not feed us data), and when it is
// shorter than `min_size`.
Result<SharedMemoryReader> open_shared_memory_readonly(const std::string& name, size_t min_size);

}  // namespace kv::platform
