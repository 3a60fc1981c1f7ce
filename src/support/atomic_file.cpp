#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace kv {
namespace fs = std::filesystem;

static std::string errno_text() { return std::strerror(errno); }

Status ensure_private_dir(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("cannot create folder {}: {}", dir.string(), ec.message()));
  if (::chmod(dir.c_str(), mode) != 0) return fail(fmt::format("cannot set mode of {}: {}", dir.string(), errno_text()));
  return ok();
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::random_device rd;
  fs::path tmp = dir / fmt::format(".{}.{:08x}.tmp", path.filename().string(), rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(fmt::format("cannot create {}: {}", tmp.string(), errno_text()));
  auto abandon = [&](std::string what) {
    std::string text = fmt::format("{} {}: {}", what, tmp.string(), errno_text());
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(text);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return abandon("cannot set mode of");
  if (::fsync(fd) != 0) return abandon("cannot sync");
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail(fmt::format("cannot close {}: {}", tmp.string(), errno_text()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string text = fmt::format("cannot replace {}: {}", path.string(), errno_text());
    ::unlink(tmp.c_str());
    return fail(text);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok();
}
}  // namespace kv
