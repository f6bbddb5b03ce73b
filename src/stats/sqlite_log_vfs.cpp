#include "stats/sqlite_log_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace tingchao::stats {
namespace {

constexpr const char* kName = "tingchao-log";
// A frame of the log starts with a header of this size; bytes 4 to 7 of it
// (big-endian) hold the database's size in pages after the commit in a
// commit's last frame, and zero in every other frame.
constexpr int kFrameHeader = 24;
// Beyond this much, what is gathered is written before more is taken: a
// commit of many pages (a migration) is written in parts.
constexpr size_t kMaxGathered = size_t{4} << 20;
// The default layer writes at most this much in one call (it keeps the
// length's low 17 bits): more is handed to it in pieces.
constexpr size_t kMaxWrite = 0x1ffff;

bool endsCommit(const void* header) {
  const auto* b = static_cast<const unsigned char*>(header);
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

// The appends to one connection's log not yet written: bytes from `start`
// on. A connection is used by one thread at a time, and so is its log.
struct Gathered {
  std::vector<char> bytes;
  sqlite3_int64 start = 0;
  // Where the page of a commit's last frame goes, once its header came.
  sqlite3_int64 commitPageAt = -1;
};

struct File {
  sqlite3_file base;   // first: what SQLite holds
  sqlite3_file* real;  // the default layer's file, stored after this one
  Gathered* gathered;  // the log's; null for every other file
};

sqlite3_vfs* realVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
File* asFile(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real(sqlite3_file* f) { return asFile(f)->real; }
const sqlite3_io_methods& realMethods(sqlite3_file* f) { return *real(f)->pMethods; }

// Writes what is gathered, if anything; the gathered bytes are gone either
// way (SQLite gives up the transaction when a write fails).
int writeGathered(File* f) {
  Gathered* g = f->gathered;
  if (g == nullptr || g->bytes.empty()) return SQLITE_OK;
  int rc = SQLITE_OK;
  for (size_t done = 0; done < g->bytes.size() && rc == SQLITE_OK;) {
    const size_t n = std::min(kMaxWrite, g->bytes.size() - done);
    rc = f->real->pMethods->xWrite(f->real, g->bytes.data() + done, static_cast<int>(n),
                                   g->start + static_cast<sqlite3_int64>(done));
    done += n;
  }
  g->bytes.clear();
  g->commitPageAt = -1;
  return rc;
}

int fileClose(sqlite3_file* file) {
  File* f = asFile(file);
  const int written = writeGathered(f);
  delete f->gathered;
  f->gathered = nullptr;
  const int rc = f->real->pMethods->xClose(f->real);
  return written != SQLITE_OK ? written : rc;
}

int fileRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  if (int rc = writeGathered(asFile(file)); rc != SQLITE_OK) return rc;
  return realMethods(file).xRead(real(file), data, amount, offset);
}

int logWrite(File* f, const void* data, int amount, sqlite3_int64 offset) {
  Gathered& g = *f->gathered;
  const bool pageOfCommit = offset == g.commitPageAt;
  g.commitPageAt = -1;
  const auto size = static_cast<size_t>(amount);
  if (!g.bytes.empty() && (offset != g.start + static_cast<sqlite3_int64>(g.bytes.size()) ||
                           g.bytes.size() + size > kMaxGathered)) {
    if (int rc = writeGathered(f); rc != SQLITE_OK) return rc;
  }
  const bool commitHeader = amount == kFrameHeader && endsCommit(data);
  if (g.bytes.empty() && (commitHeader || pageOfCommit)) {
    // A commit's last frame with nothing gathered before it, or a header
    // written anew in place: written as it comes, since nothing may stay
    // behind once SQLite makes the commit visible.
    if (commitHeader) g.commitPageAt = offset + amount;
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
  }
  try {
    if (g.bytes.empty()) g.start = offset;
    const auto* bytes = static_cast<const char*>(data);
    g.bytes.insert(g.bytes.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    g.bytes.clear();
    return SQLITE_IOERR_NOMEM;
  }
  if (commitHeader) g.commitPageAt = offset + amount;
  return pageOfCommit ? writeGathered(f) : SQLITE_OK;
}

int fileWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = asFile(file);
  if (f->gathered != nullptr) return logWrite(f, data, amount, offset);
  return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = writeGathered(asFile(file)); rc != SQLITE_OK) return rc;
  return realMethods(file).xTruncate(real(file), size);
}

int fileSync(sqlite3_file* file, int flags) {
  if (int rc = writeGathered(asFile(file)); rc != SQLITE_OK) return rc;
  return realMethods(file).xSync(real(file), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = writeGathered(asFile(file)); rc != SQLITE_OK) return rc;
  return realMethods(file).xFileSize(real(file), size);
}

int fileLock(sqlite3_file* file, int level) { return realMethods(file).xLock(real(file), level); }

int fileUnlock(sqlite3_file* file, int level) {
  return realMethods(file).xUnlock(real(file), level);
}

int fileCheckReservedLock(sqlite3_file* file, int* out) {
  return realMethods(file).xCheckReservedLock(real(file), out);
}

int fileControl(sqlite3_file* file, int op, void* arg) {
  if (int rc = writeGathered(asFile(file)); rc != SQLITE_OK) return rc;
  return realMethods(file).xFileControl(real(file), op, arg);
}

int fileSectorSize(sqlite3_file* file) { return realMethods(file).xSectorSize(real(file)); }

int fileDeviceCharacteristics(sqlite3_file* file) {
  return realMethods(file).xDeviceCharacteristics(real(file));
}

int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  if (realMethods(file).iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return realMethods(file).xShmMap(real(file), region, size, extend, out);
}

int fileShmLock(sqlite3_file* file, int offset, int n, int flags) {
  if (realMethods(file).iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return realMethods(file).xShmLock(real(file), offset, n, flags);
}

void fileShmBarrier(sqlite3_file* file) {
  if (realMethods(file).iVersion >= 2) realMethods(file).xShmBarrier(real(file));
}

int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
  if (realMethods(file).iVersion < 2) return SQLITE_OK;
  return realMethods(file).xShmUnmap(real(file), deleteFlag);
}

int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  if (realMethods(file).iVersion < 3) {
    *out = nullptr;  // not mapped: SQLite reads instead
    return SQLITE_OK;
  }
  return realMethods(file).xFetch(real(file), offset, amount, out);
}

int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  if (realMethods(file).iVersion < 3) return SQLITE_OK;
  return realMethods(file).xUnfetch(real(file), offset, page);
}

const sqlite3_io_methods kMethods = {
    3,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    fileFetch,
    fileUnfetch,
};

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = asFile(file);
  f->base.pMethods = nullptr;
  f->gathered = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  std::memset(f->real, 0, static_cast<size_t>(realVfs(vfs)->szOsFile));
  const int rc = realVfs(vfs)->xOpen(realVfs(vfs), name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    return rc;
  }
  if ((flags & SQLITE_OPEN_WAL) != 0) {
    f->gathered = new (std::nothrow) Gathered;
    if (f->gathered == nullptr) {
      f->real->pMethods->xClose(f->real);
      return SQLITE_NOMEM;
    }
  }
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return realVfs(vfs)->xDelete(realVfs(vfs), name, syncDir);
}

int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return realVfs(vfs)->xAccess(realVfs(vfs), name, flags, out);
}

int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return realVfs(vfs)->xFullPathname(realVfs(vfs), name, size, out);
}

void* vfsDlOpen(sqlite3_vfs* vfs, const char* name) {
  return realVfs(vfs)->xDlOpen(realVfs(vfs), name);
}

void vfsDlError(sqlite3_vfs* vfs, int size, char* out) {
  realVfs(vfs)->xDlError(realVfs(vfs), size, out);
}

void (*vfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return realVfs(vfs)->xDlSym(realVfs(vfs), handle, symbol);
}

void vfsDlClose(sqlite3_vfs* vfs, void* handle) { realVfs(vfs)->xDlClose(realVfs(vfs), handle); }

int vfsRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return realVfs(vfs)->xRandomness(realVfs(vfs), size, out);
}

int vfsSleep(sqlite3_vfs* vfs, int micros) { return realVfs(vfs)->xSleep(realVfs(vfs), micros); }

int vfsCurrentTime(sqlite3_vfs* vfs, double* out) {
  return realVfs(vfs)->xCurrentTime(realVfs(vfs), out);
}

int vfsGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return realVfs(vfs)->xGetLastError(realVfs(vfs), size, out);
}

int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return realVfs(vfs)->xCurrentTimeInt64(realVfs(vfs), out);
}

}  // namespace

const char* logGatheringVfs() {
  static std::once_flag once;
  static sqlite3_vfs vfs{};
  std::call_once(once, [] {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = kName;
    vfs.pAppData = base;
    vfs.xOpen = vfsOpen;
    vfs.xDelete = vfsDelete;
    vfs.xAccess = vfsAccess;
    vfs.xFullPathname = vfsFullPathname;
    vfs.xDlOpen = vfsDlOpen;
    vfs.xDlError = vfsDlError;
    vfs.xDlSym = vfsDlSym;
    vfs.xDlClose = vfsDlClose;
    vfs.xRandomness = vfsRandomness;
    vfs.xSleep = vfsSleep;
    vfs.xCurrentTime = vfsCurrentTime;
    vfs.xGetLastError = vfsGetLastError;
    vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    sqlite3_vfs_register(&vfs, 0);
  });
  return kName;
}

}  // namespace tingchao::stats
