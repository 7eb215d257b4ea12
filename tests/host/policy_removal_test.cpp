// The host's local policy: removing one right and listing an account's
// rights, through the same lock, temporary and rename as a grant.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/host_sid.h"
#include "platform/host/policy_store.h"
#include "platform/security_authority.h"
#include "support/process.h"

namespace {

const NTSTATUS kNoSuchPrivilege = static_cast<NTSTATUS>(0xC0000060);
const NTSTATUS kNotFound = static_cast<NTSTATUS>(0xC0000034);
const NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
const NTSTATUS kCorrupt = static_cast<NTSTATUS>(0xC00000E4);

// Each store line is a SID in text form, one space, a right name and a newline. Tests build a
// store by joining these strings, so the join order is the line order in the file.
const std::string kRootService = "S-1-22-1-0 SeServiceLogonRight\n";
const std::string kRootBatch = "S-1-22-1-0 SeBatchLogonRight\n";
const std::string kUserService = "S-1-22-1-1000 SeServiceLogonRight\n";
const std::string kUserTcb = "S-1-22-1-1000 SeTcbPrivilege\n";

class PolicyRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTemporaryFolder();
    // The folder is set to 0755 so that group and others may not write it, whatever mode it was
    // made with. The other file's tests show such a folder makes a grant be refused.
    chmod(folder_.c_str(), 0755);
    store_ = folder_ + "/policy";
    // The library finds the store through this variable, so each test works on a file in its own
    // temporary folder.
    setenv("GRANTRIGHT_POLICY_STORE", store_.c_str(), 1);
    // The SIDs for uids 0 and 1000 appear in the store as S-1-22-1-0 and S-1-22-1-1000, as the
    // line constants show.
    MakeHostSid(kHostUserKind, 0, rootSid_);
    MakeHostSid(kHostUserKind, 1000, userSid_);
  }
  void TearDown() override {
    // The hook is cleared here so that a test that stops midway leaves no hook behind for the next
    // test.
    g_storeWriteHook = nullptr;
    unsetenv("GRANTRIGHT_POLICY_STORE");
    RemoveTree(folder_);
  }

  // Returns the open's failure if opening fails, else the removal's status. The handle is closed
  // either way, and that close is checked. Lengths are in bytes: Length leaves out the terminator
  // and MaximumLength counts it, so "SeTcbPrivilege" gives 28 and 30.
  NTSTATUS Remove(unsigned char* sid, const std::u16string& right, BOOLEAN allRights = FALSE) {
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, 0x800, &policy);
    if (status != 0) return status;
    // Buffer takes a non-const pointer, so the right is copied into a writable string whose
    // terminator follows its last character.
    std::u16string copy = right;
    LSA_UNICODE_STRING name = {static_cast<USHORT>(copy.size() * 2), static_cast<USHORT>(copy.size() * 2 + 2),
                               &copy[0]};
    status = LsaRemoveAccountRights(policy, sid, allRights, &name, 1);
    EXPECT_EQ(0, LsaClose(policy));
    return status;
  }

  // The rights listed for `sid`, each checked to be described as Windows
  // describes it; the block given back.
  NTSTATUS List(unsigned char* sid, std::vector<std::u16string>* rights) {
    // The vector is cleared first, so after a failed listing it is empty rather than holding an
    // earlier call's rights.
    rights->clear();
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, 0x800, &policy);
    if (status != 0) return status;
    // Both outputs are set to non-null and non-zero first. On failure the else branch then proves
    // the call itself wrote null and zero.
    LSA_UNICODE_STRING* listed = reinterpret_cast<LSA_UNICODE_STRING*>(0x5EED);
    ULONG count = 0xC0C0;
    status = LsaEnumerateAccountRights(policy, sid, &listed, &count);
    if (status == 0) {
      for (ULONG i = 0; i < count; ++i) {
        // Length counts bytes of UTF-16 text, so it must be even. Halving it gives the character
        // count for the string built below.
        EXPECT_EQ(0u, listed[i].Length % 2);
        EXPECT_LE(listed[i].Length, listed[i].MaximumLength);
        rights->emplace_back(listed[i].Buffer, listed[i].Length / 2);
      }
      // The block is freed only on success; a failed call hands back no block.
      EXPECT_EQ(0, LsaFreeMemory(listed));
    } else {
      EXPECT_EQ(nullptr, listed);
      EXPECT_EQ(0u, count);
    }
    EXPECT_EQ(0, LsaClose(policy));
    return status;
  }

  // Returns 0 when the store is missing. Comparing the value before and after a call shows whether
  // the store was replaced by another file.
  ino_t StoreInode() {
    struct stat info;
    return stat(store_.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  std::string folder_;
  std::string store_;
  unsigned char rootSid_[kHostSidBytes];
  unsigned char userSid_[kHostSidBytes];
};

TEST_F(PolicyRemovalTest, RemovesTheOneLineAndTouchesNoOther) {
  const struct {
    const char* name;
    std::u16string right;
    std::string after;
  } cases[] = {
      {"first line", u"SeServiceLogonRight", kRootBatch + kUserService + kUserTcb},
      {"a middle line", u"SeBatchLogonRight", kRootService + kUserService + kUserTcb},
  };
  for (const auto& row : cases) {
    WriteWholeFile(store_, kRootService + kRootBatch + kUserService + kUserTcb);
    // The mode 0640 is set before the removal so that a replacement which did not copy the old
    // mode would show here.
    ASSERT_EQ(0, chmod(store_.c_str(), 0640)) << row.name;
    EXPECT_EQ(0, Remove(rootSid_, row.right)) << row.name;
    EXPECT_EQ(row.after, ReadWholeFile(store_)) << row.name;
    struct stat info;
    ASSERT_EQ(0, stat(store_.c_str(), &info)) << row.name;
    EXPECT_EQ(0640u, info.st_mode & 07777) << row.name << ": the replaced store keeps its mode";
    // No temporary file may remain after a successful rewrite.
    EXPECT_NE(0, access((store_ + ".tmp").c_str(), F_OK)) << row.name;
  }
  // The last-line row removes a line of the user, not root, so it is checked apart from the table.
  WriteWholeFile(store_, kRootService + kUserService + kUserTcb);
  EXPECT_EQ(0, Remove(userSid_, u"SeTcbPrivilege")) << "last line";
  EXPECT_EQ(kRootService + kUserService, ReadWholeFile(store_)) << "last line";
}

// Nothing to remove: the store is not rewritten, and the answer says
// whether the policy holds anything for the account, as Windows' does.
TEST_F(PolicyRemovalTest, StoreWithoutTheGrantIsNotRewritten) {
  // The rows expect these answers: names match case-sensitively, and an account with no lines gets
  // kNotFound even for an unknown name. A name passed with allRights TRUE gets kInvalidParameter.
  const struct {
    const char* name;
    unsigned char* sid;
    std::u16string right;
    BOOLEAN allRights;
    NTSTATUS status;
  } cases[] = {
      {"another right held", rootSid_, u"SeTcbPrivilege", FALSE, 0},
      {"no right held", userSid_, u"SeServiceLogonRight", FALSE, kNotFound},
      {"unknown right, another right held", rootSid_, u"SeNoSuchRight", FALSE, kNoSuchPrivilege},
      {"right in another case", rootSid_, u"seservicelogonright", FALSE, kNoSuchPrivilege},
      {"unknown right, no right held", userSid_, u"SeNoSuchRight", FALSE, kNotFound},
      {"every right", rootSid_, u"SeServiceLogonRight", TRUE, kInvalidParameter},
  };
  for (const auto& row : cases) {
    WriteWholeFile(store_, kRootService);
    const ino_t before = StoreInode();
    EXPECT_EQ(row.status, Remove(row.sid, row.right, row.allRights)) << row.name;
    EXPECT_EQ(kRootService, ReadWholeFile(store_)) << row.name;
    // An unchanged inode shows no row renamed a new file over the store, even when the bytes read
    // back the same.
    EXPECT_EQ(before, StoreInode()) << row.name;
  }
  // A store that does not parse gives kCorrupt and keeps its bytes.
  WriteWholeFile(store_, "not a store\n");
  EXPECT_EQ(kCorrupt, Remove(rootSid_, u"SeServiceLogonRight")) << "store that does not parse";
  EXPECT_EQ("not a store\n", ReadWholeFile(store_)) << "store that does not parse";
}

TEST_F(PolicyRemovalTest, ListsTheAccountsOwnRightsInOrder) {
  // Root's lines are the first and third, and they must be listed in file order. The S-1-22-1-10
  // line belongs to no account asked about.
  WriteWholeFile(store_, kRootBatch + kUserService + kRootService + "S-1-22-1-10 SeTcbPrivilege\n");
  std::vector<std::u16string> rights;
  EXPECT_EQ(0, List(rootSid_, &rights));
  EXPECT_EQ((std::vector<std::u16string>{u"SeBatchLogonRight", u"SeServiceLogonRight"}), rights);
  EXPECT_EQ(0, List(userSid_, &rights));
  EXPECT_EQ(std::vector<std::u16string>{u"SeServiceLogonRight"}, rights);
  // S-1-22-1-10 begins like S-1-22-1-1 but is another SID.
  unsigned char one[kHostSidBytes];
  MakeHostSid(kHostUserKind, 1, one);
  EXPECT_EQ(kNotFound, List(one, &rights));
  // With no store file at all, any account gets kNotFound.
  unlink(store_.c_str());
  EXPECT_EQ(kNotFound, List(rootSid_, &rights)) << "no store yet";
}

// The test compares points with >=. It therefore relies on kFlushingFolder and kAfterRename being
// valued at or above kFlushingFolder, and every earlier point below it.
const StoreWritePoint kWritePoints[] = {
    StoreWritePoint::kLockInPlace,       StoreWritePoint::kTemporaryWritten,
    StoreWritePoint::kFlushingTemporary, StoreWritePoint::kTemporaryFlushed,
    StoreWritePoint::kBeforeRename,      StoreWritePoint::kFlushingFolder,
    StoreWritePoint::kAfterRename};

// The hooks are lambdas without captures, so the state they read and set lives in these globals.
StoreWritePoint g_removalFailAt;
bool g_removalPointReached;

TEST_F(PolicyRemovalTest, RemovalFailingAtEachPointKeepsTheOldStore) {
  const std::string before = kRootService + kUserService;
  for (StoreWritePoint point : kWritePoints) {
    WriteWholeFile(store_, before);
    g_removalFailAt = point;
    g_removalPointReached = false;
    // The hook returns false at the chosen point, which makes the write fail there. The flag
    // proves the point lies on the removal's path.
    g_storeWriteHook = [](StoreWritePoint reached) {
      g_removalPointReached = g_removalPointReached || reached == g_removalFailAt;
      return reached != g_removalFailAt;
    };
    NTSTATUS status = Remove(rootSid_, u"SeServiceLogonRight");
    const int at = static_cast<int>(point);
    EXPECT_TRUE(g_removalPointReached) << "point " << at;
    // Both of these points come after the rename, so the removal stands and reports success.
    if (point >= StoreWritePoint::kFlushingFolder) {
      EXPECT_EQ(0, status) << "point " << at;
      EXPECT_EQ(kUserService, ReadWholeFile(store_)) << "point " << at;
    } else {
      EXPECT_NE(0, status) << "point " << at;
      EXPECT_EQ(before, ReadWholeFile(store_)) << "point " << at;
    }
    EXPECT_NE(0, access((store_ + ".tmp").c_str(), F_OK)) << "point " << at;
  }
}

TEST_F(PolicyRemovalTest, RemoverKilledAtEachPointLeavesAWholeStore) {
  const std::string before = kRootService + kUserService;
  for (StoreWritePoint point : kWritePoints) {
    WriteWholeFile(store_, before);
    g_removalFailAt = point;
    pid_t child = fork();
    if (child == 0) {
      // Only the child sets the hook, so the parent's later removal runs without one.
      g_storeWriteHook = [](StoreWritePoint reached) {
        if (reached == g_removalFailAt) kill(getpid(), SIGKILL);
        return true;
      };
      Remove(rootSid_, u"SeServiceLogonRight");
      // This line is reached only if the point never came. The signal check below catches that
      // case.
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const int at = static_cast<int>(point);
    ASSERT_TRUE(WIFSIGNALED(status)) << "point " << at;
    std::string content = ReadWholeFile(store_);
    // A killed removal must leave either the whole old store or the whole new one, never a mix.
    EXPECT_TRUE(content == before || content == kUserService) << "point " << at << ": " << content;
    // The next removal is not confused by what the killed one left.
    EXPECT_EQ(0, Remove(userSid_, u"SeServiceLogonRight")) << "point " << at;
    // If the old store survived, removing the user's line leaves root's line. If the removal had
    // gone through, the store ends empty.
    EXPECT_EQ(content == before ? kRootService : "", ReadWholeFile(store_)) << "point " << at;
    EXPECT_NE(0, access((store_ + ".tmp").c_str(), F_OK)) << "point " << at;
  }
}

}  // namespace
