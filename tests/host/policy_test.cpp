// The host's local policy: opening, adding rights, and the store on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/host/host_sid.h"
#include "platform/host/policy_store.h"
#include "platform/security_authority.h"
#include "support/process.h"

namespace {

const NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
const NTSTATUS kNoSuchPrivilege = static_cast<NTSTATUS>(0xC0000060);
const NTSTATUS kCorrupt = static_cast<NTSTATUS>(0xC00000E4);
const NTSTATUS kLockNotGranted = static_cast<NTSTATUS>(0xC0000055);
const NTSTATUS kFileTooLarge = static_cast<NTSTATUS>(0xC0000904);

const unsigned kLockWait = g_storeLockWaitMilliseconds;

// A table's stand-in for whoever runs the tests.
constexpr uid_t kRunner = static_cast<uid_t>(-1);

class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTemporaryFolder();
    store_ = folder_ + "/policy";
    setenv("GRANTRIGHT_POLICY_STORE", store_.c_str(), 1);
    MakeHostSid(kHostUserKind, 0, rootSid_);
    MakeHostSid(kHostUserKind, 1000, userSid_);
  }
  void TearDown() override {
    g_storeWriteHook = nullptr;
    g_storeLockWaitMilliseconds = kLockWait;
    unsetenv("GRANTRIGHT_POLICY_STORE");
    RemoveTree(folder_);
  }

  NTSTATUS Add(unsigned char* sid, const std::u16string& right) {
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, 0x810, &policy);
    if (status != 0) return status;
    std::u16string copy = right;
    LSA_UNICODE_STRING name = {static_cast<USHORT>(copy.size() * 2), static_cast<USHORT>(copy.size() * 2 + 2),
                               &copy[0]};
    status = LsaAddAccountRights(policy, sid, &name, 1);
    EXPECT_EQ(0, LsaClose(policy));
    return status;
  }

  bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
  }

  std::string folder_;
  std::string store_;
  unsigned char rootSid_[kHostSidBytes];
  unsigned char userSid_[kHostSidBytes];
};

TEST_F(PolicyTest, AddsEachGrantOnce) {
  EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight"));
  EXPECT_EQ("S-1-22-1-0 SeServiceLogonRight\n", ReadWholeFile(store_));
  EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight"));
  EXPECT_EQ(0, Add(userSid_, u"SeBatchLogonRight"));
  EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight"));
  EXPECT_EQ("S-1-22-1-0 SeServiceLogonRight\nS-1-22-1-1000 SeBatchLogonRight\n", ReadWholeFile(store_));

  struct stat info;
  ASSERT_EQ(0, stat(store_.c_str(), &info));
  EXPECT_EQ(0u, info.st_mode & 022) << "only the owner writes the store";
  ASSERT_EQ(0, stat((store_ + ".wlock").c_str(), &info));
  EXPECT_EQ(0u, info.st_mode & 077) << "only the owner may open the lock";
  EXPECT_FALSE(Exists(store_ + ".tmp"));
}

TEST_F(PolicyTest, UnknownRightsAreRefused) {
  const std::u16string rights[] = {u"", u"seservicelogonright", u"SeServiceLogonRight ", u"SeNoSuchRight",
                                   u"SeServiceLogon\u00C9"};
  for (const std::u16string& right : rights) {
    EXPECT_EQ(kNoSuchPrivilege, Add(rootSid_, right)) << right.size();
  }
  EXPECT_FALSE(Exists(store_));
}

TEST_F(PolicyTest, StoreThatDoesNotParseIsLeftAsItIs) {
  const std::string stores[] = {
      "garbage\n",
      "S-1-22-1-0 SeServiceLogonRight",  // torn last line
      "S-1-22-1-0  SeServiceLogonRight\n",
      "S-1-22-1-0\n",
      "S-1-22-1-x SeServiceLogonRight\n",
      "S-1-22-1-0 SeServiceLogonRight\n\n",
      std::string("S-1-22-1-0 SeService\0LogonRight\n", 32),
  };
  for (const std::string& content : stores) {
    WriteWholeFile(store_, content);
    EXPECT_EQ(kCorrupt, Add(rootSid_, u"SeServiceLogonRight")) << content;
    EXPECT_EQ(content, ReadWholeFile(store_)) << content;
  }
}

// What is checked at opening is checked again under the lock: a store
// spoiled, made writable by others or replaced by another user's, or a folder
// made writable by others, after opening is left as it is. A store changed to
// other sound lines is read again from its start, whatever its length, and
// keeps them.
TEST_F(PolicyTest, StoreChangedAfterOpeningIsCheckedAgain) {
  const std::string line = "S-1-22-1-0 SeServiceLogonRight\n";
  const struct {
    const char* name;
    const char* content;  // null: the store removed
    mode_t mode;
    uid_t owner;  // kRunner: whoever runs the tests; another needs root
    mode_t folderMode;
    NTSTATUS status;
  } cases[] = {
      {"spoiled", "spoiled", 0644, kRunner, 0700, kCorrupt},
      {"others may write it", "S-1-22-1-1000 SeBatchLogonRight\n", 0666, kRunner, 0700, kAccessDenied},
      {"another user's", "S-1-22-1-1000 SeBatchLogonRight\n", 0644, 4321, 0700, kAccessDenied},
      {"its folder others may write", "S-1-22-1-1000 SeBatchLogonRight\n", 0644, kRunner, 0777,
       kAccessDenied},
      {"other bytes, as long", "S-1-22-1-1001 SeBatchLogonRight\n", 0644, kRunner, 0700, 0},
      {"longer", "S-1-22-1-1000 SeBatchLogonRight\nS-1-22-1-1001 SeTcbPrivilege\n", 0644, kRunner, 0700, 0},
      {"shorter", "S-1-22-1-1 SeTcbPrivilege\n", 0644, kRunner, 0700, 0},
      {"emptied", "", 0644, kRunner, 0700, 0},
      {"removed", nullptr, 0644, kRunner, 0700, 0},
  };
  for (const auto& row : cases) {
    if (row.owner != kRunner && geteuid() != 0) continue;  // needs root to give the store another owner
    unlink(store_.c_str());
    WriteWholeFile(store_, "S-1-22-1-1000 SeBatchLogonRight\n");
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    ASSERT_EQ(0, LsaOpenPolicy(nullptr, &attributes, 0x810, &policy)) << row.name;
    unlink(store_.c_str());
    const std::string content = row.content != nullptr ? row.content : "";
    if (row.content != nullptr) {
      WriteWholeFile(store_, content);
      ASSERT_EQ(0, chmod(store_.c_str(), row.mode)) << row.name;
    }
    if (row.owner != kRunner) {
      ASSERT_EQ(0, chown(store_.c_str(), row.owner, row.owner)) << row.name;
    }
    ASSERT_EQ(0, chmod(folder_.c_str(), row.folderMode)) << row.name;
    std::u16string right = u"SeServiceLogonRight";
    LSA_UNICODE_STRING name = {38, 40, &right[0]};
    EXPECT_EQ(row.status, LsaAddAccountRights(policy, rootSid_, &name, 1)) << row.name;
    EXPECT_EQ(0, LsaClose(policy)) << row.name;
    ASSERT_EQ(0, chmod(folder_.c_str(), 0700)) << row.name;
    EXPECT_EQ(content + (row.status == 0 ? line : ""), ReadWholeFile(store_)) << row.name;
    EXPECT_FALSE(Exists(store_ + ".tmp")) << row.name;
  }
}

TEST_F(PolicyTest, NeverFollowsALinkOrWritesIntoAFolder) {
  std::string target = folder_ + "/elsewhere";
  WriteWholeFile(target, "kept\n");
  ASSERT_EQ(0, symlink(target.c_str(), store_.c_str()));
  EXPECT_EQ(kAccessDenied, Add(rootSid_, u"SeServiceLogonRight"));
  EXPECT_EQ("kept\n", ReadWholeFile(target));
  unlink(store_.c_str());

  ASSERT_EQ(0, mkdir(store_.c_str(), 0755));
  EXPECT_EQ(kCorrupt, Add(rootSid_, u"SeServiceLogonRight"));
  rmdir(store_.c_str());

  // A link planted as the lock is refused; one planted as the temporary file
  // is removed, never written through.
  ASSERT_EQ(0, symlink(target.c_str(), (store_ + ".wlock").c_str()));
  EXPECT_EQ(kAccessDenied, Add(rootSid_, u"SeServiceLogonRight"));
  unlink((store_ + ".wlock").c_str());
  ASSERT_EQ(0, symlink(target.c_str(), (store_ + ".tmp").c_str()));
  EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight"));
  EXPECT_EQ("S-1-22-1-0 SeServiceLogonRight\n", ReadWholeFile(store_));
  EXPECT_FALSE(Exists(store_ + ".tmp"));
  EXPECT_EQ("kept\n", ReadWholeFile(target));
}

// A replaced store keeps the old one's mode, owner and group.
TEST_F(PolicyTest, ReplacedStoreKeepsModeOwnerAndGroup) {
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;  // when the tests run as root
    gid_t group;
  } cases[] = {
      {"0640 root:adm", 0640, 0, 4},
      {"0600 daemon:daemon", 0600, 1, 1},
      {"0604 root:root", 0604, 0, 0},
      {"0640 bin:sys", 0640, 2, 3},
  };
  for (const auto& row : cases) {
    WriteWholeFile(store_, "S-1-22-1-1000 SeBatchLogonRight\n");
    uid_t owner = root ? row.owner : geteuid();
    gid_t group = root ? row.group : getegid();
    ASSERT_EQ(0, chown(store_.c_str(), owner, group)) << row.name;
    ASSERT_EQ(0, chmod(store_.c_str(), row.mode)) << row.name;
    EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight")) << row.name;
    EXPECT_EQ("S-1-22-1-1000 SeBatchLogonRight\nS-1-22-1-0 SeServiceLogonRight\n", ReadWholeFile(store_))
        << row.name;
    struct stat info;
    ASSERT_EQ(0, stat(store_.c_str(), &info)) << row.name;
    EXPECT_EQ(row.mode, info.st_mode & 07777) << row.name;
    EXPECT_EQ(owner, info.st_uid) << row.name;
    EXPECT_EQ(group, info.st_gid) << row.name;
    ASSERT_EQ(0, stat((store_ + ".wlock").c_str(), &info)) << row.name;
    EXPECT_EQ(owner, info.st_uid) << row.name << ": the lock has the store's owner";
    unlink(store_.c_str());
    unlink((store_ + ".wlock").c_str());
  }
}

// A store is never written past what the next read accepts: the grant that
// would is refused and the store stays as it was; one that fits exactly is
// made and the store still reads.
TEST_F(PolicyTest, NoStoreIsWrittenPastTheReadLimit) {
  const std::string line = "S-1-22-1-1000 SeBatchLogonRight\n";  // 32 bytes
  const size_t added = std::string("S-1-22-1-0 SeServiceLogonRight\n").size();
  const struct {
    const char* name;
    size_t before;
    NTSTATUS status;
  } cases[] = {
      {"fits exactly", kMaxPolicyStoreBytes - added, 0},
      {"one byte over", kMaxPolicyStoreBytes - added + 1, kFileTooLarge},
  };
  for (const auto& row : cases) {
    // Whole lines, then one whose right pads the store to the size wanted.
    const size_t lines = kMaxPolicyStoreBytes / line.size() - 2;
    std::string content;
    content.reserve(row.before);
    for (size_t i = 0; i < lines; ++i) content += line;
    content += "S-1-22-1-1000 " + std::string(row.before - content.size() - 15, 'X') + "\n";
    ASSERT_EQ(row.before, content.size()) << row.name;
    WriteWholeFile(store_, content);
    EXPECT_EQ(row.status, Add(rootSid_, u"SeServiceLogonRight")) << row.name;
    if (row.status == 0) {
      EXPECT_EQ(kMaxPolicyStoreBytes, ReadWholeFile(store_).size()) << row.name;
      EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight")) << row.name << ": the store still reads";
    } else {
      EXPECT_TRUE(content == ReadWholeFile(store_)) << row.name << ": the store changed";
    }
    EXPECT_FALSE(Exists(store_ + ".tmp")) << row.name;
  }
}

// A store over the read limit is refused even when it holds the grant
// already, whether it was that big at opening or grew after.
TEST_F(PolicyTest, StoreOverTheReadLimitIsRefusedEvenWhenItHoldsTheGrant) {
  const std::string granted = "S-1-22-1-0 SeServiceLogonRight\n";
  std::string big;
  big.reserve(kMaxPolicyStoreBytes + 64);
  while (big.size() <= kMaxPolicyStoreBytes) big += "S-1-22-1-1000 SeBatchLogonRight\n";
  big += granted;
  for (bool afterOpening : {false, true}) {
    WriteWholeFile(store_, afterOpening ? granted : big);
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, 0x810, &policy);
    if (afterOpening) {
      ASSERT_EQ(0, status);
      WriteWholeFile(store_, big);
      std::u16string right = u"SeServiceLogonRight";
      LSA_UNICODE_STRING name = {38, 40, &right[0]};
      status = LsaAddAccountRights(policy, rootSid_, &name, 1);
      EXPECT_EQ(0, LsaClose(policy));
    }
    EXPECT_EQ(kCorrupt, status) << (afterOpening ? "after opening" : "at opening");
    EXPECT_TRUE(big == ReadWholeFile(store_)) << "the store changed";
  }
}

// Another account than root and the tests' own, and a third; neither needs
// to exist.
constexpr uid_t kOther = 4321;
constexpr uid_t kThird = 4322;

struct FileSetup {
  mode_t mode;
  uid_t owner;
};

void Make(const std::string& path, bool folder, const FileSetup& setup, const std::string& content = "") {
  if (folder) {
    ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
  } else {
    WriteWholeFile(path, content);
  }
  ASSERT_EQ(0, chown(path.c_str(), setup.owner, setup.owner)) << path;
  ASSERT_EQ(0, chmod(path.c_str(), setup.mode)) << path;
}

// Whether `path` is there with `setup`'s mode and owner.
bool HasSetup(const std::string& path, const FileSetup& setup) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && (info.st_mode & 07777) == setup.mode &&
         info.st_uid == setup.owner;
}

// The store's folder and the store must be root's or the store's owner's,
// and nobody else may write either. Anything else is refused and nothing
// changes: no store, lock or temporary file is made, and a store there keeps
// its bytes, mode and owner.
TEST_F(PolicyTest, StoreOthersCouldWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  const std::string content = "S-1-22-1-4321 SeTcbPrivilege\n";
  const struct {
    const char* name;
    FileSetup folder;
    bool hasStore;
    FileSetup store;
  } cases[] = {
      {"folder others may write", {0777, 0}, true, {0644, 0}},
      {"sticky folder others may write, as /tmp", {01777, 0}, true, {0644, 0}},
      {"folder its group may write", {0775, 0}, true, {0644, 0}},
      {"another user's folder, root's store", {0755, kOther}, true, {0644, 0}},
      {"another user's folder, no store yet", {0755, kOther}, false, {}},
      {"a user's store in a third user's folder", {0755, kThird}, true, {0644, kOther}},
      {"store others may write", {0755, 0}, true, {0646, 0}},
      {"store its group may write", {0755, 0}, true, {0664, kOther}},
      {"store planted in a sticky folder, others may write it", {01777, 0}, true, {0666, kOther}},
  };
  int index = 0;
  for (const auto& row : cases) {
    const std::string folder = folder_ + "/" + std::to_string(index++);
    const std::string store = folder + "/policy";
    Make(folder, true, row.folder);
    if (row.hasStore) Make(store, false, row.store, content);
    setenv("GRANTRIGHT_POLICY_STORE", store.c_str(), 1);
    EXPECT_EQ(kAccessDenied, Add(rootSid_, u"SeServiceLogonRight")) << row.name;
    if (row.hasStore) {
      EXPECT_EQ(content, ReadWholeFile(store)) << row.name;
      EXPECT_TRUE(HasSetup(store, row.store)) << row.name << ": the store's mode or owner changed";
    } else {
      EXPECT_FALSE(Exists(store)) << row.name;
    }
    EXPECT_FALSE(Exists(store + ".wlock")) << row.name;
    EXPECT_FALSE(Exists(store + ".tmp")) << row.name;
  }

  // A link to a sound folder, in the folder's place, is not followed.
  const std::string sound = folder_ + "/sound";
  Make(sound, true, {0755, 0});
  ASSERT_EQ(0, symlink(sound.c_str(), (folder_ + "/link").c_str()));
  setenv("GRANTRIGHT_POLICY_STORE", (folder_ + "/link/policy").c_str(), 1);
  EXPECT_EQ(kAccessDenied, Add(rootSid_, u"SeServiceLogonRight")) << "link to a folder";
  EXPECT_FALSE(Exists(sound + "/policy")) << "link to a folder";
}

// The lock has the store's owner: root hands its own lock beside a user's
// store (made by an earlier version: 0600, one link, empty) to that user, and
// refuses at once any lock others could have opened or hold. A file of root's
// with bytes in it, which the owner may have moved into the lock's place
// (root's editor's leftovers in the owner's home), is never given away.
TEST_F(PolicyTest, LockFilesOthersCouldHoldAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  const std::string content = "S-1-22-1-1000 SeBatchLogonRight\n";
  const std::string lock = store_ + ".wlock";
  const struct {
    const char* name;
    uid_t storeOwner;
    FileSetup lock;
    const char* lockContent;
    bool secondLink;
    NTSTATUS status;
  } cases[] = {
      {"root's lock with a second link", 0, {0600, 0}, "", true, kAccessDenied},
      {"another user's lock beside root's store", 0, {0600, kOther}, "", false, kAccessDenied},
      {"a third user's lock beside a user's store", kOther, {0600, kThird}, "", false, kAccessDenied},
      {"root's lock others may read", 0, {0644, 0}, "", false, kAccessDenied},
      {"root's file with bytes in it beside a user's store",
       kOther,
       {0600, 0},
       "secret\n",
       false,
       kAccessDenied},
      {"root's file of one byte beside a user's store", kOther, {0600, 0}, "x", false, kAccessDenied},
      {"root's lock beside a user's store, as an earlier version left it", kOther, {0600, 0}, "", false, 0},
      {"the owner's lock beside the owner's store", kOther, {0600, kOther}, "", false, 0},
  };
  for (const auto& row : cases) {
    Make(store_, false, {0644, row.storeOwner}, content);
    Make(lock, false, row.lock, row.lockContent);
    if (row.secondLink) {
      ASSERT_EQ(0, link(lock.c_str(), (folder_ + "/second").c_str())) << row.name;
    }
    g_storeLockWaitMilliseconds = 60000;  // a refusal that waited would show as a hang, ended by the alarm
    alarm(20);
    EXPECT_EQ(row.status, Add(rootSid_, u"SeServiceLogonRight")) << row.name;
    alarm(0);
    g_storeLockWaitMilliseconds = kLockWait;
    if (row.status == 0) {
      EXPECT_EQ(content + "S-1-22-1-0 SeServiceLogonRight\n", ReadWholeFile(store_)) << row.name;
      EXPECT_TRUE(HasSetup(lock, {0600, row.storeOwner}))
          << row.name << ": the lock is not the store owner's";
    } else {
      EXPECT_EQ(content, ReadWholeFile(store_)) << row.name;
      EXPECT_TRUE(HasSetup(lock, row.lock)) << row.name << ": the lock was changed";
      EXPECT_EQ(row.lockContent, ReadWholeFile(lock)) << row.name;
    }
    unlink(store_.c_str());
    unlink(lock.c_str());
    unlink((folder_ + "/second").c_str());
  }
}

// The owner of the lock file as it was when the file was first there under
// its name: -1 until then, -2 when it could not be read.
std::string g_lockPath;
long g_lockOwnerSeen;

bool SeeTheLocksOwner(StoreWritePoint reached) {
  struct stat info;
  if (reached == StoreWritePoint::kLockInPlace && g_lockOwnerSeen == -1)
    g_lockOwnerSeen = stat(g_lockPath.c_str(), &info) == 0 ? static_cast<long>(info.st_uid) : -2;
  return true;
}

// Whether this file system makes a file without a name in `folder`.
bool MakesUnnamedFiles(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Grants by root and by the store's owner, in the owner's own folder, work
// in either order, each under a umask that takes the owner's own writing or
// reading; the owner keeps the store and its lock. Where the file system makes files
// without a name, the lock root makes is the owner's from the moment it has
// its name, so a grant the owner starts meanwhile can open it.
TEST_F(PolicyTest, RootAndTheOwnerGrantInEitherOrder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a grant as another user";
  chmod(folder_.c_str(), 0755);  // the owner passes through it
  const std::string folder = folder_ + "/owners";
  const std::string store = folder + "/policy";
  setenv("GRANTRIGHT_POLICY_STORE", store.c_str(), 1);
  // A grant by the owner, in a child: its status.
  auto addAsOwner = [this](unsigned char* sid) {
    int result[2];
    if (pipe(result) != 0) return static_cast<NTSTATUS>(-1);
    pid_t child = fork();
    if (child == 0) {
      if (setgid(kOther) != 0 || setuid(kOther) != 0) _exit(99);
      NTSTATUS status = Add(sid, u"SeBatchLogonRight");
      _exit(write(result[1], &status, sizeof status) == sizeof status ? 0 : 98);
    }
    close(result[1]);
    NTSTATUS status = static_cast<NTSTATUS>(-1);
    if (read(result[0], &status, sizeof status) != sizeof status) status = static_cast<NTSTATUS>(-1);
    close(result[0]);
    waitpid(child, nullptr, 0);
    return status;
  };
  // 0277 takes the owner's writing from what is made, 0477 its reading.
  for (mode_t grantsUmask : {0277, 0477}) {
    for (bool ownerFirst : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "umask " << std::oct << grantsUmask << (ownerFirst ? ", owner first" : ", root first"));
      RemoveTree(folder);
      Make(folder, true, {0755, kOther});
      mode_t umaskBefore = umask(grantsUmask);
      if (ownerFirst) {
        EXPECT_EQ(0, addAsOwner(userSid_)) << "owner first";
        EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight")) << "then root";
      } else {
        Make(store, false, {0644, kOther});
        g_lockPath = store + ".wlock";
        g_lockOwnerSeen = -1;
        g_storeWriteHook = SeeTheLocksOwner;
        EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight")) << "root first";
        g_storeWriteHook = nullptr;
        if (MakesUnnamedFiles(folder)) {
          EXPECT_EQ(static_cast<long>(kOther), g_lockOwnerSeen)
              << "the owner of root's new lock, once it had its name";
        }
        EXPECT_EQ(0, addAsOwner(userSid_)) << "then the owner";
      }
      umask(umaskBefore);
      EXPECT_EQ(0, addAsOwner(rootSid_)) << (ownerFirst ? "owner again" : "owner again, after root");
      std::string expected = ownerFirst ? "S-1-22-1-1000 SeBatchLogonRight\nS-1-22-1-0 SeServiceLogonRight\n"
                                        : "S-1-22-1-0 SeServiceLogonRight\nS-1-22-1-1000 SeBatchLogonRight\n";
      EXPECT_EQ(expected + "S-1-22-1-0 SeBatchLogonRight\n", ReadWholeFile(store)) << ownerFirst;
      // A new store is 0644 less the umask, but its owner's to read and write;
      // the lock is 0600 whatever the umask.
      EXPECT_TRUE(HasSetup(store, {ownerFirst ? 0600u : 0644u, kOther})) << ownerFirst;
      EXPECT_TRUE(HasSetup(store + ".wlock", {0600, kOther})) << ownerFirst;
    }
  }
}

// A new store is 0644 less the umask, but always its owner's to read and
// write; its lock is 0600, whatever the umask. Either would be refused by
// the next grant if group or others could write it.
TEST_F(PolicyTest, NewStoreModeUnderAnyUmask) {
  const mode_t umasks[] = {0, 002, 022, 027, 077, 0277, 0477, 0777};
  for (mode_t grantsUmask : umasks) {
    RemoveTree(store_);
    unlink((store_ + ".wlock").c_str());
    mode_t umaskBefore = umask(grantsUmask);
    EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight")) << "umask " << std::oct << grantsUmask;
    umask(umaskBefore);
    EXPECT_TRUE(HasSetup(store_, {(0644 & ~grantsUmask) | 0600, geteuid()}))
        << "umask " << std::oct << grantsUmask;
    EXPECT_TRUE(HasSetup(store_ + ".wlock", {0600, geteuid()})) << "umask " << std::oct << grantsUmask;
    EXPECT_EQ(0, Add(userSid_, u"SeBatchLogonRight"))
        << "umask " << std::oct << grantsUmask << ", the next grant";
    EXPECT_EQ("S-1-22-1-0 SeServiceLogonRight\nS-1-22-1-1000 SeBatchLogonRight\n", ReadWholeFile(store_))
        << "umask " << std::oct << grantsUmask;
  }
}

// A grant that holds the lock: a child stopped in the middle of its write.
pid_t StartGrantHoldingTheLock(unsigned char* sid) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test ended by its alarm
    static int readyFd;
    readyFd = ready[1];
    g_storeWriteHook = [](StoreWritePoint reached) {
      if (reached == StoreWritePoint::kLockInPlace) return true;  // not locked yet
      if (write(readyFd, "x", 1) != 1) _exit(97);
      pause();
      return true;
    };
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    if (LsaOpenPolicy(nullptr, &attributes, 0x810, &policy) != 0) _exit(96);
    std::u16string right = u"SeTcbPrivilege";
    LSA_UNICODE_STRING name = {28, 30, &right[0]};
    LsaAddAccountRights(policy, sid, &name, 1);
    _exit(95);
  }
  close(ready[1]);
  char byte;
  if (read(ready[0], &byte, 1) != 1) child = -1;
  close(ready[0]);
  return child;
}

void StopChild(pid_t child) {
  kill(child, SIGKILL);
  int status;
  waitpid(child, &status, 0);
}

// A grant waits for the lock only so long, then fails and leaves the store.
// (A grant that waited for ever is ended by the alarm, failing the test.)
TEST_F(PolicyTest, WaitForTheLockIsBounded) {
  WriteWholeFile(store_, "S-1-22-1-1000 SeBatchLogonRight\n");
  pid_t holder = StartGrantHoldingTheLock(userSid_);
  ASSERT_GT(holder, 0);
  g_storeLockWaitMilliseconds = 200;
  alarm(20);
  EXPECT_EQ(kLockNotGranted, Add(rootSid_, u"SeServiceLogonRight"));
  alarm(0);
  StopChild(holder);
  EXPECT_EQ("S-1-22-1-1000 SeBatchLogonRight\n", ReadWholeFile(store_));
  EXPECT_EQ(0, Add(rootSid_, u"SeServiceLogonRight")) << "the lock is free again";
}

// Someone who may read the store's folder but not write the store can
// neither take its lock nor stall a grant. The neighbour opens a lock file
// before the grant and takes whatever lock it can on it: the grant's own
// lock keeps it out; the readable lock of an earlier version is no longer
// the lock; a readable file in the lock's place is refused at once.
TEST_F(PolicyTest, OnlyThoseWhoMayWriteTheStoreCanTakeItsLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a neighbour as another user";
  chmod(folder_.c_str(), 0755);
  const struct {
    const char* name;
    const char* suffix;   // the file the neighbour opens
    bool readableBefore;  // made 0644 before the grant, else left to a first grant
    NTSTATUS status;      // the grant's
    bool mayTake;         // whether the neighbour can take a lock on that file
  } cases[] = {
      {"lock made by a grant", ".wlock", false, 0, false},
      {"earlier version's readable lock", ".lock", true, 0, true},
      {"readable file in the lock's place", ".wlock", true, kAccessDenied, true},
  };
  for (const auto& row : cases) {
    const std::string lock = store_ + row.suffix;
    unlink(lock.c_str());
    unlink((store_ + ".wlock").c_str());
    if (row.readableBefore) {
      WriteWholeFile(lock, "");
      chmod(lock.c_str(), 0644);
    } else {
      ASSERT_EQ(0, Add(userSid_, u"SeBatchLogonRight")) << row.name;
    }
    const std::string before = ReadWholeFile(store_);
    // The neighbour takes whatever lock it can, tells how, and holds it.
    int told[2];
    ASSERT_EQ(0, pipe(told));
    pid_t neighbour = fork();
    if (neighbour == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      char taken = 'n';
      int fd = open(lock.c_str(), O_RDONLY);
      if (fd >= 0) {
        struct flock request = {};
        request.l_type = F_RDLCK;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) taken = 'f';
        if (fcntl(fd, F_OFD_SETLK, &request) == 0) taken = 'r';
      }
      if (write(told[1], &taken, 1) != 1) _exit(98);
      pause();
      _exit(0);
    }
    close(told[1]);
    char taken = '?';
    ASSERT_EQ(1, read(told[0], &taken, 1)) << row.name;
    close(told[0]);
    g_storeLockWaitMilliseconds = 500;
    alarm(20);
    EXPECT_EQ(row.status, Add(rootSid_, u"SeServiceLogonRight")) << row.name;
    alarm(0);
    StopChild(neighbour);
    EXPECT_EQ(row.mayTake, taken != 'n') << row.name << ": the neighbour's lock ('f' flock, 'r' read lock)";
    if (row.status != 0) {
      EXPECT_EQ(before, ReadWholeFile(store_)) << row.name << ": the store changed";
    }
    g_storeLockWaitMilliseconds = kLockWait;
    unlink(store_.c_str());
    unlink(lock.c_str());
  }
}

// Runs `check` in a child process that may not write the store's folder:
// as nobody when the tests run as root, else with the folder made read-only.
int InChildWithoutWriteAccess(const std::string& folder, const std::function<int()>& check) {
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    } else {
      chmod(folder.c_str(), 0555);
    }
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(folder.c_str(), 0755);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(PolicyTest, OpenIsRefusedWithoutWriteAccess) {
  chmod(folder_.c_str(), 0755);
  int result = InChildWithoutWriteAccess(folder_, [] {
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = reinterpret_cast<LSA_HANDLE>(1);
    NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, 0x810, &policy);
    return status == static_cast<NTSTATUS>(0xC0000022) && policy == nullptr ? 0 : 1;
  });
  EXPECT_EQ(0, result);
  EXPECT_FALSE(Exists(store_));
}

const StoreWritePoint kWritePoints[] = {
    StoreWritePoint::kLockInPlace,       StoreWritePoint::kTemporaryWritten,
    StoreWritePoint::kFlushingTemporary, StoreWritePoint::kTemporaryFlushed,
    StoreWritePoint::kBeforeRename,      StoreWritePoint::kFlushingFolder,
    StoreWritePoint::kAfterRename};

StoreWritePoint g_failAt;
bool g_failPointReached;

// Failing a point before the rename (the temporary's flush included) fails
// the grant and keeps the old store; after it, the grant is in. Each point
// must be reached: a write that skipped the flush would skip its point.
TEST_F(PolicyTest, WriteFailingAtEachPointKeepsTheOldStore) {
  const std::string before = "S-1-22-1-1000 SeBatchLogonRight\n";
  for (StoreWritePoint point : kWritePoints) {
    WriteWholeFile(store_, before);
    g_failAt = point;
    g_failPointReached = false;
    g_storeWriteHook = [](StoreWritePoint reached) {
      g_failPointReached = g_failPointReached || reached == g_failAt;
      return reached != g_failAt;
    };
    NTSTATUS status = Add(rootSid_, u"SeServiceLogonRight");
    int at = static_cast<int>(point);
    EXPECT_TRUE(g_failPointReached) << "point " << at;
    if (point >= StoreWritePoint::kFlushingFolder) {
      EXPECT_EQ(0, status) << "point " << at;
      EXPECT_EQ(before + "S-1-22-1-0 SeServiceLogonRight\n", ReadWholeFile(store_)) << "point " << at;
    } else {
      EXPECT_NE(0, status) << "point " << at;
      EXPECT_EQ(before, ReadWholeFile(store_)) << "point " << at;
    }
    EXPECT_FALSE(Exists(store_ + ".tmp")) << "point " << at;
  }
}

TEST_F(PolicyTest, WriterKilledAtEachPointLeavesAWholeStore) {
  const std::string before = "S-1-22-1-1000 SeBatchLogonRight\n";
  const std::string after = before + "S-1-22-1-0 SeServiceLogonRight\n";
  for (StoreWritePoint point : kWritePoints) {
    WriteWholeFile(store_, before);
    g_failAt = point;
    pid_t child = fork();
    if (child == 0) {
      g_storeWriteHook = [](StoreWritePoint reached) {
        if (reached == g_failAt) kill(getpid(), SIGKILL);
        return true;
      };
      Add(rootSid_, u"SeServiceLogonRight");
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    int at = static_cast<int>(point);
    ASSERT_TRUE(WIFSIGNALED(status)) << "point " << at;
    std::string content = ReadWholeFile(store_);
    EXPECT_TRUE(content == before || content == after) << "point " << at << ": " << content;
    // The next grant is not confused by what the killed one left.
    EXPECT_EQ(0, Add(userSid_, u"SeTcbPrivilege")) << "point " << at;
    EXPECT_EQ(content + "S-1-22-1-1000 SeTcbPrivilege\n", ReadWholeFile(store_)) << "point " << at;
    EXPECT_FALSE(Exists(store_ + ".tmp")) << "point " << at;
  }
}

}  // namespace
