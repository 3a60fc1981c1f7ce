/*
 * Ams2Block builds a zero-filled byte image with little-endian setters that throw past its end
 * through at(). It finds the viewed participant's record from an index stored in the image.
 * ShmWriter creates a named POSIX shared-memory object, sizes it, and writes whole images from
 * offset zero. It removes the name on destruction unless unlink() already did.
 */
#include "shm_writer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace kv::test {

Ams2Block::Ams2Block() : bytes_(kAms2BlockSize) { version(14); }

Ams2Block& Ams2Block::u32(size_t offset, uint32_t v) {
  // Least significant byte first, so 0x01020304 is stored as 04 03 02 01.
  for (size_t i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
  return *this;
}
Ams2Block& Ams2Block::i32(size_t offset, int32_t v) { return u32(offset, static_cast<uint32_t>(v)); }
Ams2Block& Ams2Block::f32(size_t offset, float v) { return u32(offset, std::bit_cast<uint32_t>(v)); }
Ams2Block& Ams2Block::u8(size_t offset, uint8_t v) {
  bytes_.at(offset) = static_cast<std::byte>(v);
  return *this;
}
Ams2Block& Ams2Block::text(size_t offset, std::string_view s) {
  // Fills a fixed 64-byte field. Longer text is cut at 64 bytes and the rest is zero-padded, so a
  // 64-character string has no terminator.
  for (size_t i = 0; i < 64; ++i) bytes_.at(offset + i) = i < s.size() ? static_cast<std::byte>(s[i]) : std::byte{0};
  return *this;
}

size_t Ams2Block::participant_offset() const {
  uint32_t viewed = 0;
  for (size_t i = 0; i < 4; ++i) viewed |= static_cast<uint32_t>(bytes_[20 + i]) << (8 * i);
  // Records are 100 bytes each, starting at offset 28 and indexed by the value at offset 20. For
  // example, index 2 gives 28 + 200 = 228.
  return 28 + 100 * static_cast<size_t>(viewed);
}
Ams2Block& Ams2Block::position(float x, float y, float z) {
  size_t p = participant_offset();
  return f32(p + 68, x).f32(p + 72, y).f32(p + 76, z);
}
Ams2Block& Ams2Block::lap_distance(float m) { return f32(participant_offset() + 80, m); }
Ams2Block& Ams2Block::current_lap(uint32_t lap) { return u32(participant_offset() + 92, lap); }

ShmWriter::ShmWriter(std::string name, size_t size, unsigned mode) : name_(std::move(name)) {
  fd_ = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd_ < 0) throw std::runtime_error("shm_open " + name_ + ": " + std::strerror(errno));
  ::fchmod(fd_, mode);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    throw std::runtime_error("ftruncate " + name_ + ": " + std::strerror(errno));
}

ShmWriter::~ShmWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (named_) ::shm_unlink(name_.c_str());
}

void ShmWriter::resize(size_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    throw std::runtime_error("ftruncate " + name_ + ": " + std::strerror(errno));
}

void ShmWriter::unlink() {
  if (named_) ::shm_unlink(name_.c_str());
  named_ = false;
}

std::string ShmWriter::unique_name() {
  static std::atomic<unsigned> counter{0};
  // The process id plus a per-process counter keeps names apart across parallel test processes,
  // for example /kv-test-4242-0 and then /kv-test-4242-1.
  return "/kv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

void ShmWriter::write(std::span<const std::byte> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Writes at an explicit offset, so each image starts at byte zero regardless of earlier
    // writes. A short write continues where it stopped.
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("pwrite " + name_ + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

// A group of -1 leaves the group unchanged.
bool ShmWriter::chown_to(unsigned uid) { return ::fchown(fd_, uid, static_cast<gid_t>(-1)) == 0; }

}  // namespace kv::test
