/*
 * Opens a named POSIX shared-memory object read-only after checking its type, owner and size, then
 * copies from it with pread on the kept descriptor. The device and inode kept at open let
 * size_if_still_named confirm, with one lstat, that the name still leads to the same object.
 */
#include "platform/shared_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "support/wake_path.hpp"

namespace kv::platform {

// This reader's own descriptor is closed first; other keeps its fields but gets fd_ -1, so only
// this object closes the moved descriptor.
SharedMemoryReader& SharedMemoryReader::operator=(SharedMemoryReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    size_ = other.size_;
    device_ = other.device_;
    inode_ = other.inode_;
    other.fd_ = -1;
  }
  return *this;
}

KV_WAKE_PATH Result<size_t> SharedMemoryReader::copy_into(std::span<std::byte> out) const {
  if (fd_ < 0) return fail("shared memory not open");
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("read shared memory: {}", std::strerror(errno)));
    }
    // Zero means the object ends before out is full: an object shrunk from 4096 to 1000 bytes,
    // read into 4096 bytes, answers 1000.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

KV_WAKE_PATH std::optional<size_t> SharedMemoryReader::size_if_still_named(const std::string& name) const {
  if (fd_ < 0) return std::nullopt;
  struct stat st {};
  if (::lstat(shared_memory_path(name).c_str(), &st) != 0) return std::nullopt;
  // Another device or inode means the name was removed and made again, so it no longer names the
  // held object.
  if (static_cast<uint64_t>(st.st_dev) != device_ || static_cast<uint64_t>(st.st_ino) != inode_) return std::nullopt;
  return st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
}

void SharedMemoryReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<SharedMemoryReader> open_shared_memory_readonly(const std::string& name, size_t min_size) {
  // Any local user can create entries in the shared-memory folder: a FIFO under the game's name
  // would block a plain open for good, and a symlink would lead elsewhere.
  int fd = ::shm_open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("open shared memory {}: {}", name, std::strerror(errno)));
  // The descriptor goes into the reader at once, so each early failure below closes it through the
  // destructor.
  SharedMemoryReader reader;
  reader.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(fmt::format("stat shared memory {}: {}", name, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("shared memory {} is not a regular object", name));
  if (st.st_uid != ::geteuid()) return fail(fmt::format("shared memory {} is not owned by this user", name));
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) < min_size)
    return fail(fmt::format("shared memory {} is shorter than {} bytes", name, min_size));
  reader.size_ = static_cast<size_t>(st.st_size);
  reader.device_ = static_cast<uint64_t>(st.st_dev);
  reader.inode_ = static_cast<uint64_t>(st.st_ino);
  return reader;
}

// glibc keeps POSIX shared-memory objects as files in /dev/shm.
std::string shared_memory_path(const std::string& name) { return "/dev/shm" + name; }

}  // namespace kv::platform
