/*
 * Registers a SQLite file system, made the default, that copies the default one and wraps each
 * file it opens. Writes can then be refused with SQLITE_FULL, while every other file operation is
 * passed to the real file. The FullDiskVfs object owns the registration from construction to
 * destruction and, through refuse_write(), decides whether a write fails; each open file finds it
 * through its shim. Memory-mapped reads are turned off, so no page reaches SQLite without passing
 * through the shim.
 */
#include "full_disk_vfs.hpp"

#include <stdexcept>

namespace kv::test {
namespace {

// One open file: ours first, the system file system's behind it in the same allocation.
struct ShimFile {
  // Must stay the first member, so SQLite's sqlite3_file pointer and the ShimFile pointer are the
  // same address.
  sqlite3_file base;
  FullDiskVfs* owner;
  sqlite3_file* real;
};

// Each forwarding method below calls the real file's method on the real file, so locks, shared
// memory and sizes remain entirely the real file system's.
sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int shim_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int shim_read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), data, amount, offset);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int shim_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int shim_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int shim_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int shim_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int shim_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int shim_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int shim_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int shim_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int shim_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
// No memory-mapped reads: every page comes through xRead, as the writes go through xWrite.
int shim_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
int shim_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// The write is refused before the real file sees it, so a refused write leaves the file unchanged.
int shim_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  if (shim->owner->refuse_write()) return SQLITE_FULL;
  return shim->real->pMethods->xWrite(shim->real, data, amount, offset);
}

const sqlite3_io_methods* shim_methods() {
  // Version 3 includes the shared-memory and fetch members, all of which the shim supplies.
  static const sqlite3_io_methods methods = {3,
                                             shim_close,
                                             shim_read,
                                             shim_write,
                                             shim_truncate,
                                             shim_sync,
                                             shim_file_size,
                                             shim_lock,
                                             shim_unlock,
                                             shim_check_reserved,
                                             shim_file_control,
                                             shim_sector_size,
                                             shim_device,
                                             shim_shm_map,
                                             shim_shm_lock,
                                             shim_shm_barrier,
                                             shim_shm_unmap,
                                             shim_fetch,
                                             shim_unfetch};
  return &methods;
}

}  // namespace

FullDiskVfs::FullDiskVfs() {
  real_ = sqlite3_vfs_find(nullptr);
  if (!real_) throw std::runtime_error("no default SQLite file system");
  vfs_ = *real_;
  // SQLite allocates szOsFile bytes for each open file, and the shim needs room for its own fields
  // plus the real file's full size after them.
  vfs_.szOsFile = static_cast<int>(sizeof(ShimFile)) + real_->szOsFile;
  vfs_.zName = "kv-full-disk";
  vfs_.pNext = nullptr;
  // Only opening is replaced; all other file-system calls stay the ones copied from the default.
  vfs_.xOpen = &FullDiskVfs::open;
  // xOpen finds this object through the copied file system's pAppData.
  vfs_.pAppData = this;
  // The 1 makes this the default, so connections that name no file system use it until the
  // destructor unregisters it.
  if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("cannot register the test file system");
}

FullDiskVfs::~FullDiskVfs() { sqlite3_vfs_unregister(&vfs_); }

int FullDiskVfs::open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* self = static_cast<FullDiskVfs*>(vfs->pAppData);
  auto* shim = reinterpret_cast<ShimFile*>(file);
  shim->owner = self;
  // The real file lives right after the shim, in the room reserved by szOsFile.
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  shim->base.pMethods = nullptr;
  int rc = self->real_->xOpen(self->real_, name, shim->real, flags, out_flags);
  // The shim gets methods only if the real open set them, so SQLite closes the shim exactly when
  // it would close the real file, including after a failed open.
  if (shim->real->pMethods) shim->base.pMethods = shim_methods();
  return rc;
}

}  // namespace kv::test
