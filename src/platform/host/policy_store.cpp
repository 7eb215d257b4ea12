#include "platform/host/policy_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/scope_guard.h"
#include "platform/host/file_errors.h"
#include "platform/host/host_sid.h"

bool (*g_storeWriteHook)(StoreWritePoint point) = nullptr;
unsigned g_storeLockWaitMilliseconds = 10000;

namespace {

constexpr const char* kDefaultStorePath = "/var/lib/grantright/policy";
constexpr mode_t kNewStoreMode = 0644;  // owner-only write
constexpr mode_t kPrivateMode = 0600;   // the lock, and a temporary until it has the store's mode
constexpr mode_t kFolderMode = 0755;
constexpr long kFirstLockPauseNs = 1000000;
constexpr long kLongestLockPauseNs = 50000000;

bool WriteAll(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t result = write(fd, bytes + done, size - done);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    done += static_cast<size_t>(result);
  }
  return true;
}

// Reads up to `size` bytes; fewer only at the end of the file. -1 on an error.
ssize_t ReadFully(int fd, char* into, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, into + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool ReachPoint(StoreWritePoint point) {
  if (g_storeWriteHook != nullptr && !g_storeWriteHook(point)) {
    errno = EIO;
    return false;
  }
  return true;
}

// The store as found: open read-only, or missing (fd -1), with its metadata.
struct StoreFile {
  int fd = -1;
  struct stat info = {};
};

// Opens the store as it is in its folder. Never follows a symbolic link and
// never blocks on something that is not a regular file.
NTSTATUS OpenStore(int folder, const std::string& name, StoreFile* store) {
  struct stat found;
  if (fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? STATUS_SUCCESS : StatusFromErrno(errno);
  }
  if (S_ISLNK(found.st_mode)) return STATUS_ACCESS_DENIED;
  if (!S_ISREG(found.st_mode)) return STATUS_INTERNAL_DB_CORRUPTION;
  store->fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (store->fd < 0) return errno == ENOENT ? STATUS_SUCCESS : StatusFromErrno(errno);
  if (fstat(store->fd, &store->info) != 0) return StatusFromErrno(errno);
  if (!S_ISREG(store->info.st_mode) || static_cast<size_t>(store->info.st_size) > kMaxPolicyStoreBytes) {
    return STATUS_INTERNAL_DB_CORRUPTION;
  }
  return STATUS_SUCCESS;
}

// Whether the store is its owner's alone: the folder and the store belong to
// root or to that owner, neither group nor others may write either (a sticky
// folder included: its other users could still plant the lock or the store
// before a first grant), and the caller is root or the owner.
NTSTATUS CheckOwnership(int folder, const StoreFile& store, uid_t owner) {
  struct stat info;
  if (fstat(folder, &info) != 0) return StatusFromErrno(errno);
  if ((info.st_mode & 022) != 0 || (info.st_uid != 0 && info.st_uid != owner)) return STATUS_ACCESS_DENIED;
  if (store.fd >= 0 && (store.info.st_uid != owner || (store.info.st_mode & 022) != 0)) {
    return STATUS_ACCESS_DENIED;
  }
  uid_t caller = geteuid();
  return caller == 0 || caller == owner ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

// Reads the whole open store into `content` and checks it.
NTSTATUS ReadCheckedStore(const StoreFile& store, StoreContent* content) {
  content->bytes.reset();
  content->size = 0;
  if (store.fd < 0) return STATUS_SUCCESS;  // a missing store is an empty one
  // One byte more than the store should hold shows whether it grew meanwhile.
  size_t expected = static_cast<size_t>(store.info.st_size);
  std::unique_ptr<char[]> bytes(new char[expected + 1]);
  ssize_t got = ReadFully(store.fd, bytes.get(), expected + 1);
  if (got < 0) return StatusFromErrno(errno);
  if (static_cast<size_t>(got) > expected || !IsValidPolicyStore(bytes.get(), static_cast<size_t>(got))) {
    return STATUS_INTERNAL_DB_CORRUPTION;
  }
  content->bytes = std::move(bytes);
  content->size = static_cast<size_t>(got);
  return STATUS_SUCCESS;
}

// Whether the open store holds exactly `known`, read in pieces.
bool StoreHolds(const StoreFile& store, const StoreContent& known) {
  if (store.fd < 0) return known.size == 0;
  if (static_cast<size_t>(store.info.st_size) != known.size) return false;
  char piece[65536];
  size_t at = 0;
  for (;;) {
    ssize_t got = ReadFully(store.fd, piece, sizeof piece);
    if (got < 0) return false;
    if (got == 0) return at == known.size;
    size_t size = static_cast<size_t>(got);
    if (size > known.size - at || std::memcmp(piece, known.bytes.get() + at, size) != 0) return false;
    at += size;
  }
}

// Calls `visit` with the offset and size of each line, its line end
// included, until it returns false.
template <typename Visit>
void ForEachLine(const StoreContent& content, Visit visit) {
  const char* start = content.bytes.get();
  const char* at = start;
  const char* end = at + content.size;
  while (at < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    size_t size = static_cast<size_t>(lineEnd - at) + 1;
    if (!visit(static_cast<size_t>(at - start), size)) return;
    at = lineEnd + 1;
  }
}

// Where `line` is in the content, or npos.
size_t FindLine(const StoreContent& content, const std::string& line) {
  size_t found = std::string::npos;
  ForEachLine(content, [&](size_t at, size_t size) {
    if (size == line.size() && std::memcmp(content.bytes.get() + at, line.data(), size) == 0) found = at;
    return found == std::string::npos;
  });
  return found;
}

// Whether any line is a grant to `sid`.
bool HoldsAnyGrantTo(const StoreContent& content, const std::string& sid) {
  bool held = false;
  ForEachLine(content, [&](size_t at, size_t size) {
    held = size > sid.size() + 1 && std::memcmp(content.bytes.get() + at, sid.data(), sid.size()) == 0 &&
           content.bytes[at + sid.size()] == ' ';
    return !held;
  });
  return held;
}

// Whether every byte in [at, end) is printable ASCII other than a space,
// eight at a time: a byte below '!' or above '~' sets its top bit in one of
// the three terms (a carry out of a byte needs a top bit set already).
bool IsPrintableWord(const char* at, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kTops = 0x8080808080808080ull;
  for (; end - at >= 8; at += 8) {
    uint64_t x;
    std::memcpy(&x, at, sizeof x);
    if ((((x - kOnes * '!') & ~x) | (x + kOnes * (127 - '~')) | x) & kTops) return false;
  }
  for (; at < end; ++at) {
    if (static_cast<unsigned char>(*at - '!') > '~' - '!') return false;
  }
  return true;
}

long ElapsedNs(const timespec& since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000000000L + (now.tv_nsec - since.tv_nsec);
}

// Root making the lock beside a user's store: the file is made without a
// name, given to the owner and the lock's mode (whatever the umask), and
// only then named, so the owner never meets a lock that only root may open.
// -1, with errno, when it could not: EEXIST when another run named one
// first; another error where the file system cannot make a file without a
// name, or root may not name one from its descriptor (no
// CAP_DAC_READ_SEARCH).
int MakeOwnersLock(int folder, const std::string& name, uid_t owner) {
  int lock = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateMode);
  if (lock < 0) return -1;
  if (fchown(lock, owner, static_cast<gid_t>(-1)) != 0 || fchmod(lock, kPrivateMode) != 0 ||
      linkat(lock, "", folder, name.c_str(), AT_EMPTY_PATH) != 0) {
    int error = errno;
    close(lock);
    errno = error;
    return -1;
  }
  return lock;
}

// Takes the store's lock: an open-file-description write lock, which needs
// a writable descriptor, on a file only the store's owner may open. Nobody
// else can therefore hold it or stall a grant; the wait is bounded all the
// same. The file is named <store>.wlock: the <store>.lock of earlier
// versions was readable by everyone, and whoever opened it then may hold it
// still.
NTSTATUS TakeLock(int folder, const std::string& name, uid_t owner, int* lockOut) {
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int lock = -1;
  if (geteuid() == 0 && owner != 0) {
    lock = openat(folder, name.c_str(), flags);
    // Where that cannot be done, the lock is made below as root's, and
    // handed over at once: an owner's grant in that moment is refused.
    if (lock < 0 && errno == ENOENT) lock = MakeOwnersLock(folder, name, owner);
  }
  if (lock < 0) lock = openat(folder, name.c_str(), flags | O_CREAT, kPrivateMode);
  if (lock < 0) return StatusFromErrno(errno);
  auto closeLock = MakeScopeGuard([&] {
    if (lock >= 0) close(lock);
  });
  if (!ReachPoint(StoreWritePoint::kLockInPlace)) return StatusFromErrno(errno);
  struct stat info;
  if (fstat(lock, &info) != 0 || !S_ISREG(info.st_mode)) return STATUS_ACCESS_DENIED;
  // A lock file others could have opened (planted, or linked from elsewhere)
  // may be held by them for good: refused at once rather than waited on.
  if ((info.st_mode & 077) != 0 || info.st_nlink != 1) return STATUS_ACCESS_DENIED;
  if (info.st_uid != owner) {
    // Root's own: just made for a user's store, or left by an earlier
    // version, which made it root's. Only root could have opened it, so it is
    // handed to the store's owner, who could not take the lock otherwise.
    // A lock holds nothing: a file of root's with bytes in it was moved into
    // the lock's place by the owner (who may move root's files out of their
    // own folders) and is never given away.
    if (info.st_uid != 0 || geteuid() != 0 || info.st_size != 0 ||
        fchown(lock, owner, static_cast<gid_t>(-1)) != 0) {
      return STATUS_ACCESS_DENIED;
    }
  }
  // A umask that took the owner's own bits from a lock just made would keep
  // its owner from ever opening it for writing.
  if ((info.st_mode & 0777) != kPrivateMode && fchmod(lock, kPrivateMode) != 0) return STATUS_ACCESS_DENIED;

  struct flock request = {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;  // start 0, length 0: the whole file
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const long waitNs = static_cast<long>(g_storeLockWaitMilliseconds) * 1000000L;
  long pauseNs = kFirstLockPauseNs;
  for (;;) {
    if (fcntl(lock, F_OFD_SETLK, &request) == 0) {
      *lockOut = lock;
      lock = -1;
      return STATUS_SUCCESS;
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return StatusFromErrno(errno);
    long left = waitNs - ElapsedNs(start);
    if (left <= 0) return STATUS_LOCK_NOT_GRANTED;
    long pause = pauseNs < left ? pauseNs : left;
    timespec delay = {pause / 1000000000L, pause % 1000000000L};
    nanosleep(&delay, nullptr);
    if (pauseNs < kLongestLockPauseNs) pauseNs *= 2;
  }
}

// Flushes `fd` to disk once `point` is reached; a hook that fails the point
// fails the flush.
bool Flush(int fd, StoreWritePoint point) { return ReachPoint(point) && fsync(fd) == 0; }

// Gives the new file the old store's owner, group and mode. Ownership first:
// changing it clears set-id bits. A new store keeps the mode it was created
// with (0644 less the umask), its owner's reading and writing added: a umask
// that took them would shut the owner out of every later grant.
bool TakeOverOwnership(int fd, const StoreFile& old) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (old.fd < 0) return fchmod(fd, (info.st_mode & 0777) | S_IRUSR | S_IWUSR) == 0;
  if ((info.st_uid != old.info.st_uid || info.st_gid != old.info.st_gid) &&
      fchown(fd, old.info.st_uid, old.info.st_gid) != 0) {
    return false;
  }
  return fchmod(fd, old.info.st_mode & 07777) == 0;
}

// What a replaced store holds: the old content with one line added at its
// end, or with the line at [cutFrom, cutTo) taken out.
struct StoreEdit {
  std::string added;
  size_t cutFrom = 0;
  size_t cutTo = 0;
};

// Writes the edited content beside the store and renames the result over
// the store, so that the store is at every moment the old file or the new
// one, whole.
NTSTATUS ReplaceStore(const PolicyStore& store, const StoreFile& old, const StoreEdit& edit) {
  // Everything allocated up front: after the rename the change is in, and
  // nothing may fail it.
  std::string temporary = store.name + ".tmp";
  // Only a writer that died holding the lock can have left this behind.
  if (unlinkat(store.folder, temporary.c_str(), 0) != 0 && errno != ENOENT) return StatusFromErrno(errno);
  // Private until it has the old store's owner and mode: nobody may open it
  // in between and read what it is given later.
  mode_t mode = old.fd < 0 ? kNewStoreMode : kPrivateMode;
  int fd =
      openat(store.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return StatusFromErrno(errno);
  NTSTATUS status = STATUS_SUCCESS;
  const char* content = store.content.bytes.get();
  if (!TakeOverOwnership(fd, old) || !WriteAll(fd, content, edit.cutFrom) ||
      !WriteAll(fd, content + edit.cutTo, store.content.size - edit.cutTo) ||
      !WriteAll(fd, edit.added.data(), edit.added.size()) ||
      !ReachPoint(StoreWritePoint::kTemporaryWritten) || !Flush(fd, StoreWritePoint::kFlushingTemporary) ||
      !ReachPoint(StoreWritePoint::kTemporaryFlushed)) {
    status = StatusFromErrno(errno);
  }
  if (close(fd) != 0 && status == STATUS_SUCCESS) status = StatusFromErrno(errno);
  if (status == STATUS_SUCCESS &&
      (!ReachPoint(StoreWritePoint::kBeforeRename) ||
       renameat(store.folder, temporary.c_str(), store.folder, store.name.c_str()) != 0)) {
    status = StatusFromErrno(errno);
  }
  if (status != STATUS_SUCCESS) {
    unlinkat(store.folder, temporary.c_str(), 0);
    return status;
  }
  // The change is in: neither a failed flush of the folder nor anything else
  // but a crash can stop it here.
  Flush(store.folder, StoreWritePoint::kFlushingFolder);
  ReachPoint(StoreWritePoint::kAfterRename);
  return STATUS_SUCCESS;
}

}  // namespace

std::string PolicyStorePath() {
  const char* configured = std::getenv("GRANTRIGHT_POLICY_STORE");
  return configured != nullptr && configured[0] != 0 ? configured : kDefaultStorePath;
}

bool IsValidPolicyStore(const char* bytes, size_t size) {
  const char* at = bytes;
  const char* end = bytes + size;
  while (at < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (lineEnd == nullptr) return false;  // a torn last line
    at = SkipSidString(at, lineEnd);
    if (at == nullptr || at == lineEnd || *at != ' ') return false;
    ++at;
    if (at == lineEnd || !IsPrintableWord(at, lineEnd)) return false;
    at = lineEnd + 1;
  }
  return true;
}

NTSTATUS OpenPolicyStore(const std::string& path, PolicyStore* store) {
  size_t slash = path.find_last_of('/');
  std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  store->name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (store->name.empty()) return STATUS_INTERNAL_DB_CORRUPTION;  // a folder where the store should be
  // A missing folder is made; one that is there, whoever made it, must pass
  // the checks below like any other.
  if (mkdir(folderPath.c_str(), kFolderMode) != 0 && errno != EEXIST) return StatusFromErrno(errno);
  int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return StatusFromErrno(errno);
  StoreFile file;
  auto release = MakeScopeGuard([&] {
    if (file.fd >= 0) close(file.fd);
    if (folder >= 0) close(folder);
  });
  NTSTATUS status = OpenStore(folder, store->name, &file);
  if (status != STATUS_SUCCESS) return status;
  uid_t owner = file.fd >= 0 ? file.info.st_uid : geteuid();
  status = CheckOwnership(folder, file, owner);
  if (status != STATUS_SUCCESS) return status;
  if (faccessat(folder, ".", W_OK | X_OK, 0) != 0) return StatusFromErrno(errno);
  status = ReadCheckedStore(file, &store->content);
  if (status != STATUS_SUCCESS) return status;
  store->folder = folder;
  store->owner = owner;
  folder = -1;
  return STATUS_SUCCESS;
}

namespace {

// Runs `change` with the store's lock held and the store as it is now in
// store->content; `change` writes through ReplaceStore, or nothing.
template <typename Change>
NTSTATUS ChangeUnderLock(PolicyStore* store, Change change) {
  int lock = -1;
  NTSTATUS status = TakeLock(store->folder, store->name + ".wlock", store->owner, &lock);
  if (status != STATUS_SUCCESS) return status;
  StoreFile file;
  auto release = MakeScopeGuard([&] {
    if (file.fd >= 0) close(file.fd);
    close(lock);  // releases the lock
  });

  // Checked once: at opening, or here when it changed since. Whose it is is
  // checked again in any case.
  status = OpenStore(store->folder, store->name, &file);
  if (status != STATUS_SUCCESS) return status;
  status = CheckOwnership(store->folder, file, store->owner);
  if (status != STATUS_SUCCESS) return status;
  if (!StoreHolds(file, store->content)) {
    if (file.fd >= 0 && lseek(file.fd, 0, SEEK_SET) != 0) return StatusFromErrno(errno);
    status = ReadCheckedStore(file, &store->content);
    if (status != STATUS_SUCCESS) return status;
  }
  return change(file);
}

}  // namespace

NTSTATUS AddPolicyGrant(PolicyStore* store, const PolicyGrant& grant) {
  StoreEdit edit;
  edit.added = grant.sid + " " + grant.right + "\n";
  return ChangeUnderLock(store, [&](const StoreFile& file) {
    if (FindLine(store->content, edit.added) != std::string::npos) return STATUS_SUCCESS;
    // Never write what the next read would refuse.
    if (store->content.size + edit.added.size() > kMaxPolicyStoreBytes) return STATUS_FILE_TOO_LARGE;
    return ReplaceStore(*store, file, edit);
  });
}

NTSTATUS RemovePolicyGrant(PolicyStore* store, const PolicyGrant& grant) {
  std::string line = grant.sid + " " + grant.right + "\n";
  return ChangeUnderLock(store, [&](const StoreFile& file) {
    size_t at = FindLine(store->content, line);
    if (at == std::string::npos) {
      return HoldsAnyGrantTo(store->content, grant.sid) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    StoreEdit edit;
    edit.cutFrom = at;
    edit.cutTo = at + line.size();
    return ReplaceStore(*store, file, edit);
  });
}

void ListPolicyGrants(const PolicyStore& store, const std::string& sid, std::vector<std::string>* rights) {
  rights->clear();
  ForEachLine(store.content, [&](size_t at, size_t size) {
    const char* line = store.content.bytes.get() + at;
    if (size > sid.size() + 2 && std::memcmp(line, sid.data(), sid.size()) == 0 && line[sid.size()] == ' ') {
      rights->emplace_back(line + sid.size() + 1, size - sid.size() - 2);
    }
    return true;
  });
}

void ClosePolicyStore(PolicyStore* store) {
  if (store->folder >= 0) close(store->folder);
  store->folder = -1;
}
