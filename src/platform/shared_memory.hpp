#pragma once
// Read-only access to a named POSIX shared-memory object: copied out with pread, or mapped and
// copied out of the mapping. A game may make its object shorter than we expect, and touching a
// mapping past the object's end raises SIGBUS: a copy out of the mapping answers false instead.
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
  friend class SharedMemoryMapping;
  int fd_ = -1;
  size_t size_ = 0;
  // The object's identity when it was opened.
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// An open object mapped read-only, as long as it was when it was opened (later growth is not in
// the mapping). It stays valid after the object is closed, removed or replaced, until unmapped.
class SharedMemoryMapping {
 public:
  SharedMemoryMapping() = default;
  ~SharedMemoryMapping() { unmap(); }
  SharedMemoryMapping(SharedMemoryMapping&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  SharedMemoryMapping& operator=(SharedMemoryMapping&& other) noexcept;
  SharedMemoryMapping(const SharedMemoryMapping&) = delete;
  SharedMemoryMapping& operator=(const SharedMemoryMapping&) = delete;

  // Maps the whole of `object` (its size when opened).
  static Result<SharedMemoryMapping> map(const SharedMemoryReader& object);
  bool is_mapped() const { return data_ != nullptr; }
  size_t size() const { return size_; }
  // Copies the bytes at `offset` into `out`: false when they lie (partly) past the mapping, or
  // when the object has shrunk below them since it was mapped (`out` may then hold part of them).
  // The object shrinks in whole pages for this: bytes past its new end in its last page read as 0.
  bool copy(size_t offset, std::span<std::byte> out) const;
  void unmap();

 private:
  const std::byte* data_ = nullptr;
  size_t size_ = 0;
};

// Where the system keeps the object `name` ("/name") as a file.
std::string shared_memory_path(const std::string& name);

// Opens the object `name` ("/name") read-only, never blocking and never following a symlink.
// Fails when it does not exist or cannot be opened, when it is not a regular object (a FIFO, a
// device, a folder), when it is not owned by this user (another local user must not feed us data), and when it is
// shorter than `min_size`.
Result<SharedMemoryReader> open_shared_memory_readonly(const std::string& name, size_t min_size);

}  // namespace kv::platform
