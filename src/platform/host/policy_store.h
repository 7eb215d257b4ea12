// The host's local policy: one text file, a line per grant, "<SID> <right>\n".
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
