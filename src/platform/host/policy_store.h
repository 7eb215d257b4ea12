// The host's local policy: one text file, a line per grant, "<SID> <right>\n",
// at /var/lib/grantright/policy or the path in GRANTRIGHT_POLICY_STORE (read
// by the platform, never by the programs, as Wine reads WINEPREFIX).
//
// The store belongs to the account that owns the file (for a store not yet
// made, the account running the program). Its folder holds the store, its
// lock <store>.wlock and its temporary <store>.tmp.
// - Neighbours (all but root and the owner) can neither stall, corrupt nor
//   redirect a run. The folder is opened once, as a directory, without
//   following a link; store, lock, temporary, rename and flushes all go
//   through that descriptor. Only that folder is checked, not its parents.
//   Refused with STATUS_ACCESS_DENIED, nothing changed: a folder that group
//   or others may write (/tmp too, sticky or not: a neighbour could plant the
//   store or lock first) or owned by anyone but root and the owner; a store
//   that group or others may write; a link in the folder's or the store's
//   place; a caller who is neither root nor the owner, or may not write the
//   folder. A missing folder is made (one level, 0755).
// - The lock is F_OFD_SETLK (it needs a writable descriptor) on
//   <store>.wlock, 0600 whatever the umask and the owner's, so only root and
//   the owner can open it. Root makes a user's lock without a name
//   (O_TMPFILE), gives it to the owner, then names it (AT_EMPTY_PATH); where
//   that is not possible, root makes it as its own and hands it over at
//   once, and an owner's change in that moment is refused. The wait is at
//   most 10 seconds (then STATUS_LOCK_NOT_GRANTED, 33). A lock others could
//   have opened (not 0600, a second link, another owner) is refused at once.
//   The one exception, an empty root-owned 0600 lock with one link beside a
//   user's store, is handed to the owner by root's next change; a file with
//   bytes in it never is (the owner may move any of root's files out of
//   their own folders into the lock's place).
// - Root may change a store a user owns in that user's folder, but makes no
//   new store there. A replaced store keeps its mode, owner and group, or the
//   change is refused. A new store is 0644 less the umask, but always its
//   owner's to read and write.
// - Writes: the whole store goes to the temporary (0600 until it has the
//   store's mode), is flushed, renamed over the store, and the folder
//   flushed, so the store is the old file or the new one, whole; concurrent
//   runs lose nothing; a dead writer's temporary is removed by the next.
//   Whatever fails, the store is left as it was and no temporary remains.
// - Limits: a read accepts kMaxPolicyStoreBytes; a larger store is corrupt
//   (1358), even when it holds the grant, and nothing larger is written (223,
//   as past the file-size limit). A store that does not parse, or a folder in
//   its place, is 1358 and never rewritten. Every file error reaches a status
//   whose code has a text (file_errors.h). The store is checked once, at
//   opening; under the lock it is read again, and checked again only when its
//   bytes changed.
// - Not guarded: root, the owner's own edits, and whoever may rename the
//   folder's parents (and so move the store away).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/security_authority.h"

struct PolicyGrant {
  std::string sid;
  std::string right;
};

// A store's bytes, read whole (left uninitialised until read: no cost per byte
// beyond the read).
struct StoreContent {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

// An opened store: its folder, held open from opening to closing so that
// every later step works in the folder that was checked, whose store it is,
// and its bytes as last checked.
struct PolicyStore {
  int folder = -1;
  std::string name;  // the store's name in its folder
  uid_t owner = 0;   // the store's owner; for a store not yet made, the caller
  StoreContent content;
};

// The largest store that is read; a bigger one is reported as corrupt, so
// none is ever written.
constexpr size_t kMaxPolicyStoreBytes = 64 << 20;

// The store's place: $GRANTRIGHT_POLICY_STORE when set and not empty, else
// the built-in one under /var/lib.
std::string PolicyStorePath();

// Whether `size` bytes are a whole store: every line "<SID> <right>\n".
// Checks in place, allocating nothing.
bool IsValidPolicyStore(const char* bytes, size_t size);

// Opens the store at `path` when its folder and the store belong to root or
// to the store's owner, nobody else may write either, the caller is root or
// that owner and may write the folder, and whatever is there already parses.
// Creates the store's folder when it is missing. On failure nothing is left
// open.
NTSTATUS OpenPolicyStore(const std::string& path, PolicyStore* store);

// Adds one grant under an exclusive lock, replacing the file atomically.
// The store is read again under the lock and checked again only when it
// changed since it was last checked. A grant already held is a success that
// writes nothing.
NTSTATUS AddPolicyGrant(PolicyStore* store, const PolicyGrant& grant);

// Removes one grant the same way, and touches no other line. A store that
// does not hold the grant is not rewritten: STATUS_SUCCESS when it holds other
// grants to the same SID, STATUS_OBJECT_NAME_NOT_FOUND when it holds none.
NTSTATUS RemovePolicyGrant(PolicyStore* store, const PolicyGrant& grant);

// The rights granted to `sid`, in the store's order, as read at opening (a
// store is replaced whole, so that read is one state of it).
void ListPolicyGrants(const PolicyStore& store, const std::string& sid, std::vector<std::string>* rights);

void ClosePolicyStore(PolicyStore* store);

// How long a grant waits for the store's lock before it fails with
// STATUS_LOCK_NOT_GRANTED; tests shorten it.
extern unsigned g_storeLockWaitMilliseconds;

// Points of a store write at which tests may stop the writer. The two
// flushes happen only when their point is reached. The first is reached as
// soon as the lock file is there under its name, before it is locked.
enum class StoreWritePoint {
  kLockInPlace,
  kTemporaryWritten,
  kFlushingTemporary,
  kTemporaryFlushed,
  kBeforeRename,
  kFlushingFolder,
  kAfterRename
};

// Null in the program; a test may set it to crash or fail the writer at a point.
// A hook that returns false fails the write there, as an I/O error would
// (after the rename the grant is in, and only a crash can stop it).
extern bool (*g_storeWriteHook)(StoreWritePoint point);
