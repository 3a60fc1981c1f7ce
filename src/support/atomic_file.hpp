#pragma once
#include <filesystem>
#include <string_view>
#include <utility>

#include "support/result.hpp"

namespace kv {
// Writes a whole file so that a reader sees either the old or the new content: a temporary file
// in the same folder, fsync, rename over the target, fsync of the folder.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// write_file_atomic for a file saved again and again: the content goes into a spare beside the
// target, which then trades places with it (renameat2 RENAME_EXCHANGE) and is emptied. No inode is
// created or freed per save (ext4 looks past every inode freed in the last minutes to allocate
// one, so a save per upload slows every next one). Fsync of the content before the exchange and
// of the folder after it, as above. A reader that opened the old version and still reads it after
// the exchange finds it emptied. Without a file to trade with (or where the file system has no
// exchange) the spare is renamed onto the target as write_file_atomic does.
Status rewrite_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// The same writer for content produced piece by piece: bytes go to a temporary file in the
// target's folder as they come; the file appears under its name only on commit (fsync, rename,
// fsync of the folder). An uncommitted writer removes its temporary file.
class AtomicFileWriter {
 public:
  // Opens a temporary file beside `target` (named after it).
  static Result<AtomicFileWriter> create(const std::filesystem::path& target, unsigned mode = 0600);
  AtomicFileWriter(AtomicFileWriter&& o) noexcept
      : tmp_(std::exchange(o.tmp_, {})), fd_(std::exchange(o.fd_, -1)), mode_(o.mode_), synced_(o.synced_) {}
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  Status write(std::string_view bytes);
  // Puts the file at `path` (in the same folder), replacing a file of that name.
  Status commit(const std::filesystem::path& path);
  // Puts the file at `path` only when that name is free: false (and still uncommitted) when taken.
  Result<bool> commit_new(const std::filesystem::path& path);

 private:
  friend Status rewrite_file_atomic(const std::filesystem::path&, std::string_view, unsigned);
  AtomicFileWriter(std::filesystem::path tmp, int fd, unsigned mode) : tmp_(std::move(tmp)), fd_(fd), mode_(mode) {}
  Status finish_content();
  std::filesystem::path tmp_;
  int fd_ = -1;
  unsigned mode_ = 0600;
  bool synced_ = false;
};

// True for a temporary file name of the writer above: ".<target>.<8 hex digits>.tmp", for the
// target `target` (any target when empty).
bool is_atomic_temp_name(std::string_view name, std::string_view target = {});
// Removes the writer's temporary files that a process ended before its commit left in `dir`
// (regular files only; sub-folders are not entered). Answers how many went.
size_t remove_stale_temp_files(const std::filesystem::path& dir, std::string_view target = {});

// The error says the disk (or the user's quota on it) is full.
bool names_no_space(const Error& e);

// Creates a folder (and its parents) and sets its mode.
Status ensure_private_dir(const std::filesystem::path& dir, unsigned mode = 0700);
}  // namespace kv
