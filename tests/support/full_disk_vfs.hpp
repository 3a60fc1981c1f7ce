#pragma once
// A full disk for SQLite without a small file system: while installed, this file system is the
// default of every connection opened after it, and passes everything through to the system's
// own, except that while it is "full" every write of a file fails with SQLITE_FULL, as SQLite
// reports ENOSPC.
#include <atomic>

#include <sqlite3.h>

namespace kv::test {

class FullDiskVfs {
 public:
  FullDiskVfs();   // registered as the default; connections opened before keep theirs
  ~FullDiskVfs();  // unregistered; every connection opened through it must be closed first
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  void set_full(bool full) { full_.store(full); }
  bool full() const { return full_.load(); }
  // Writes refused since the start.
  unsigned refused() const { return refused_.load(); }
  // Whether the next write is refused (and counted).
  bool refuse_write() {
    if (!full_.load()) return false;
    refused_.fetch_add(1);
    return true;
  }

 private:
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags);
  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_ = nullptr;
  std::atomic<bool> full_{false};
  std::atomic<unsigned> refused_{0};
};

}  // namespace kv::test
