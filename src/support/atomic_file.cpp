#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include <stdio.h>

#include <fmt/format.h>

namespace kv {
namespace fs = std::filesystem;

// "<what>: <the system's text>", carrying errno.
static Failure os_fail(std::string what) {
  const int number = errno;
  return fail(Error(fmt::format("{}: {}", what, std::strerror(number))).with_os_error(number));
}

bool names_no_space(const Error& e) { return e.os_error() == ENOSPC || e.os_error() == EDQUOT; }

Status ensure_private_dir(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return fail(
        Error(fmt::format("cannot create folder {}: {}", dir.string(), ec.message())).with_os_error(ec.value()));
  if (::chmod(dir.c_str(), mode) != 0) return os_fail(fmt::format("cannot set mode of {}", dir.string()));
  return ok();
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto writer = AtomicFileWriter::create(path, mode);
  if (!writer) return fail(writer.error());
  if (auto st = writer->write(bytes); !st) return st;
  return writer->commit(path);
}

static void sync_dir(const fs::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

static fs::path folder_of(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

bool is_atomic_temp_name(std::string_view name, std::string_view target) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kTag = 9;  // "." and 8 hex digits
  if (name.size() < 1 + 1 + kTag + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return false;
  std::string_view tag = name.substr(name.size() - kSuffix.size() - kTag, kTag);
  if (tag.front() != '.' || tag.substr(1).find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  std::string_view middle = name.substr(1, name.size() - 1 - kTag - kSuffix.size());
  return target.empty() ? !middle.empty() : middle == target;
}

size_t remove_stale_temp_files(const fs::path& dir, std::string_view target) {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (!is_atomic_temp_name(it->path().filename().string(), target)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

// The tag of the next temporary name: a counter that starts at a random point once per process,
// so names of this process never repeat and another's rarely meet them.
// Tag 0 is never given: it names the spare of rewrite_file_atomic.
static uint32_t next_temp_tag() {
  static std::atomic<uint32_t> next{std::random_device{}()};
  for (;;)
    if (uint32_t tag = next.fetch_add(1, std::memory_order_relaxed); tag != 0) return tag;
}

Result<AtomicFileWriter> AtomicFileWriter::create(const fs::path& target, unsigned mode) {
  constexpr int kTries = 64;  // names already taken (another writer's, one left behind) are skipped
  const fs::path folder = folder_of(target);
  const std::string name = target.filename().string();
  for (int attempt = 1;; ++attempt) {
    fs::path tmp = folder / fmt::format(".{}.{:08x}.tmp", name, next_temp_tag());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return AtomicFileWriter(std::move(tmp), fd, mode);
    if (errno != EEXIST || attempt == kTries) return os_fail(fmt::format("cannot create {}", tmp.string()));
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

Status AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return fail(fmt::format("cannot write {}: file closed", tmp_.string()));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(fmt::format("cannot write {}", tmp_.string()));
    }
    done += static_cast<size_t>(n);
  }
  return ok();
}

// Mode, fsync and close, once, before the file gets its name.
Status AtomicFileWriter::finish_content() {
  if (synced_) return ok();
  if (fd_ < 0) return fail(fmt::format("cannot write {}: file closed", tmp_.string()));
  if (::fchmod(fd_, mode_) != 0) return os_fail(fmt::format("cannot set mode of {}", tmp_.string()));
  if (::fsync(fd_) != 0) return os_fail(fmt::format("cannot sync {}", tmp_.string()));
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return os_fail(fmt::format("cannot close {}", tmp_.string()));
  synced_ = true;
  return ok();
}

Status AtomicFileWriter::commit(const fs::path& path) {
  if (auto st = finish_content(); !st) return st;
  if (::rename(tmp_.c_str(), path.c_str()) != 0) return os_fail(fmt::format("cannot replace {}", path.string()));
  tmp_.clear();
  sync_dir(folder_of(path));
  return ok();
}

Result<bool> AtomicFileWriter::commit_new(const fs::path& path) {
  if (auto st = finish_content(); !st) return fail(st.error());
  int rc = ::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without the no-replace rename: a hard link fails the same way on a taken name.
    rc = ::link(tmp_.c_str(), path.c_str());
    if (rc == 0) ::unlink(tmp_.c_str());
  }
  if (rc != 0) {
    if (errno == EEXIST) return false;
    return os_fail(fmt::format("cannot create {}", path.string()));
  }
  tmp_.clear();
  sync_dir(folder_of(path));
  return true;
}

// The spare of rewrite_file_atomic: the temporary-file pattern with the tag no temporary name
// takes, so a spare left behind is removed at start like any temporary file.
static fs::path spare_of(const fs::path& path) {
  return folder_of(path) / fmt::format(".{}.00000000.tmp", path.filename().string());
}

// Opens the spare for writing, empty. Anything else in its place (a link, a FIFO) is replaced.
static int open_spare(const fs::path& spare, unsigned mode) {
  int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_size == 0 || ::ftruncate(fd, 0) == 0)) return fd;
    ::close(fd);
  }
  ::unlink(spare.c_str());
  return ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Empties the spare once it holds the previous content; what is not a regular file goes.
static void clear_spare(const fs::path& spare) {
  int fd = ::open(spare.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && ::ftruncate(fd, 0) == 0) {
    ::close(fd);
    return;
  }
  if (fd >= 0) ::close(fd);
  ::unlink(spare.c_str());
}

Status rewrite_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  const fs::path spare = spare_of(path);
  int fd = open_spare(spare, mode);
  if (fd < 0) return os_fail(fmt::format("cannot create {}", spare.string()));
  AtomicFileWriter writer(spare, fd, mode);
  if (auto st = writer.write(bytes); !st) return st;
  if (auto st = writer.finish_content(); !st) return st;
  if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    writer.tmp_.clear();
    sync_dir(folder_of(path));
    clear_spare(spare);
    return ok();
  }
  // No file to trade with yet, or a file system without the exchange: a plain replacing rename.
  return writer.commit(path);
}
}  // namespace kv
