// The store's system calls as they are made: linkat, fchmod, fsync and
// renameat are replaced in this program, and pass through to the C
// library's; while a test watches, each call is written down first, with
// what its file is at that moment.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/host_sid.h"
#include "platform/host/policy_store.h"
#include "platform/security_authority.h"
#include "support/process.h"

namespace {

// One call seen: its name, and the file it works on as it was before the
// call (for renameat, nothing).
struct Call {
  std::string name;
  bool folder;
  ino_t inode;
  uid_t owner;
  mode_t mode;
};

bool g_watching = false;
std::vector<Call> g_calls;

void Note(const char* name, int fd) {
  if (!g_watching) return;
  struct stat info = {};
  if (fd >= 0 && fstat(fd, &info) != 0) info = {};
  g_calls.push_back({name, S_ISDIR(info.st_mode), info.st_ino, info.st_uid, info.st_mode & 07777});
}

template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
  if ((flags & AT_EMPTY_PATH) != 0 && from[0] == 0) Note("linkat", fromFolder);
  return Next<decltype(linkat)>("linkat")(fromFolder, from, toFolder, to, flags);
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  Note("fchmod", fd);
  return Next<decltype(fchmod)>("fchmod")(fd, mode);
}

extern "C" int fsync(int fd) {
  Note("fsync", fd);
  return Next<decltype(fsync)>("fsync")(fd);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
  Note("renameat", -1);
  return Next<decltype(renameat)>("renameat")(fromFolder, from, toFolder, to);
}

namespace {

class StoreCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTemporaryFolder();
    store_ = folder_ + "/policy";
    setenv("GRANTRIGHT_POLICY_STORE", store_.c_str(), 1);
    MakeHostSid(kHostUserKind, 0, rootSid_);
    g_calls.clear();
  }
  void TearDown() override {
    g_watching = false;
    unsetenv("GRANTRIGHT_POLICY_STORE");
    RemoveTree(folder_);
  }

  // A grant, every call of it watched.
  NTSTATUS WatchedAdd() {
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    g_calls.clear();
    g_watching = true;
    NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, 0x810, &policy);
    if (status == 0) {
      std::u16string right = u"SeServiceLogonRight";
      LSA_UNICODE_STRING name = {38, 40, &right[0]};
      status = LsaAddAccountRights(policy, rootSid_, &name, 1);
      EXPECT_EQ(0, LsaClose(policy));
    }
    g_watching = false;
    return status;
  }

  // The flushes and the rename, in the order they were made.
  static std::string FlushesAndRenames() {
    std::string seen;
    for (const Call& call : g_calls) {
      if (call.name == "renameat") seen += "renameat ";
      if (call.name == "fsync") seen += call.folder ? "fsync(folder) " : "fsync(file) ";
    }
    return seen;
  }

  std::string folder_;
  std::string store_;
  unsigned char rootSid_[kHostSidBytes];
};

// The new store is flushed before it is renamed over the old one, and the
// folder after: the rename is then on the disk too. The real calls, not
// their hook points.
TEST_F(StoreCallsTest, FlushesTheNewStoreThenRenamesThenFlushesTheFolder) {
  for (bool storeThere : {false, true}) {
    RemoveTree(store_);
    if (storeThere) WriteWholeFile(store_, "S-1-22-1-1000 SeBatchLogonRight\n");
    ASSERT_EQ(0, WatchedAdd()) << storeThere;
    EXPECT_EQ("fsync(file) renameat fsync(folder) ", FlushesAndRenames()) << storeThere;
  }
}

// The temporary is private (0600, whatever the umask) until it has the old
// store's mode: nobody else can open it meanwhile and read what it is given
// later.
TEST_F(StoreCallsTest, TemporaryIsPrivateUntilItHasTheStoresMode) {
  for (mode_t storeMode : {0644, 0640, 0604}) {
    WriteWholeFile(store_, "S-1-22-1-1000 SeBatchLogonRight\n");
    ASSERT_EQ(0, chmod(store_.c_str(), storeMode));
    mode_t umaskBefore = umask(0);
    EXPECT_EQ(0, WatchedAdd()) << std::oct << storeMode;
    umask(umaskBefore);
    struct stat info;
    ASSERT_EQ(0, stat(store_.c_str(), &info));
    EXPECT_EQ(storeMode, info.st_mode & 07777);
    std::vector<mode_t> before;  // the new store's modes before each fchmod
    for (const Call& call : g_calls) {
      if (call.name == "fchmod" && call.inode == info.st_ino) before.push_back(call.mode);
    }
    EXPECT_EQ(std::vector<mode_t>{0600}, before) << std::oct << storeMode;
  }
}

// Whether this file system makes a file without a name in `folder`.
bool MakesUnnamedFiles(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Root's new lock beside a user's store gets its name only once it is that
// user's and 0600, whatever the umask: a grant the owner starts at that
// moment can open it, and nobody else ever could.
TEST_F(StoreCallsTest, RootsLockForAUserIsNamedOnlyOnceItIsTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a user's store";
  if (!MakesUnnamedFiles(folder_)) GTEST_SKIP() << "this file system makes no file without a name";
  constexpr uid_t kOwner = 4321;
  for (mode_t grantsUmask : {022, 0277, 0477}) {
    unlink((store_ + ".wlock").c_str());
    WriteWholeFile(store_, "S-1-22-1-1000 SeBatchLogonRight\n");
    ASSERT_EQ(0, chown(store_.c_str(), kOwner, kOwner));
    mode_t umaskBefore = umask(grantsUmask);
    EXPECT_EQ(0, WatchedAdd()) << std::oct << grantsUmask;
    umask(umaskBefore);
    int named = 0;
    for (const Call& call : g_calls) {
      if (call.name != "linkat") continue;
      ++named;
      EXPECT_EQ(kOwner, call.owner) << std::oct << grantsUmask << ": the lock's owner as it was named";
      EXPECT_EQ(0600u, call.mode) << std::oct << grantsUmask << ": the lock's mode as it was named";
    }
    EXPECT_EQ(1, named) << std::oct << grantsUmask;
  }
}

}  // namespace
