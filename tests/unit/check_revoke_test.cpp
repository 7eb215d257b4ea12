// checkright's and revokeright's sequences: open, resolve, their own call,
// close, release, and one report; the rights compared exactly as typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "driver/check.h"
#include "driver/revoke.h"
#include "fake/fake_platform.h"
#include "unit/sequence_fixture.h"
#include "unit/stderr_capture.h"

namespace {

struct Program {
  const char* name;
  int (*run)(NameBuffer* account, NameBuffer* right);
  const char* ownCall;
  const char* ownStep;
};

const Program kCheck = {"checkright", CheckRight, "LsaEnumerateAccountRights", "GetAccountRights"};
const Program kRevoke = {"revokeright", RevokeRight, "LsaRemoveAccountRights", "RemoveUserRightFromAccount"};

class CheckRevokeTest : public ::testing::Test {
 public:
  void SetUp() override {
    ResetFake();
    Fake().accounts.push_back({u"alice", kAliceSid, u"HOST"});
    Fake().messages[ERROR_ACCESS_DENIED] = "Access is denied.\r\n";
    Fake().messages[ERROR_NONE_MAPPED] = "No mapping between account names and security IDs was done.\r\n";
    Fake().messages[ERROR_NO_SUCH_PRIVILEGE] = "A specified privilege does not exist.\r\n";
  }
  void TearDown() override { ResetFake(); }

  int Run(const Program& program, const std::u16string& account, const std::u16string& rightName,
          std::string* err) {
    account_ = Name(account);
    right_ = Name(rightName);
    StderrCapture capture;
    int status = program.run(&account_, &right_);
    *err = capture.Finish();
    return status;
  }

  void ExpectNothingLeft(const std::string& name) {
    EXPECT_EQ(0, Fake().openPolicies) << name;
    EXPECT_TRUE(Fake().liveBlocks.empty()) << name;
    EXPECT_EQ(0, Fake().liveLsaBlocks) << name;
    EXPECT_EQ(0, Fake().badFrees) << name;
    EXPECT_EQ(0, Fake().liveTexts) << name;
  }

  NameBuffer account_;
  NameBuffer right_;
};

struct CheckCase {
  const char* name;
  std::vector<std::u16string> held;
  std::u16string right;
  int exitStatus;
};

TEST_F(CheckRevokeTest, CheckFindsTheRightExactlyAsTyped) {
  const CheckCase cases[] = {
      {"held alone", {u"SeServiceLogonRight"}, u"SeServiceLogonRight", 0},
      {"held among others",
       {u"SeBatchLogonRight", u"SeServiceLogonRight", u"SeTcbPrivilege"},
       u"SeServiceLogonRight",
       0},
      {"other rights only", {u"SeBatchLogonRight"}, u"SeServiceLogonRight", 3},
      {"no rights at all", {}, u"SeServiceLogonRight", 3},
      {"held in another case", {u"seservicelogonright"}, u"SeServiceLogonRight", 3},
      {"typed in another case", {u"SeServiceLogonRight"}, u"seservicelogonright", 3},
      {"held name longer", {u"SeServiceLogonRightX"}, u"SeServiceLogonRight", 3},
      {"held name shorter", {u"SeServiceLogon"}, u"SeServiceLogonRight", 3},
      {"empty right", {u"SeServiceLogonRight"}, u"", 3},
      {"unknown right", {u"SeServiceLogonRight"}, u"SeNoSuchRight", 3},
  };
  for (const CheckCase& row : cases) {
    SetUp();
    Fake().heldRights = row.held;
    std::string err;
    EXPECT_EQ(row.exitStatus, Run(kCheck, u"alice", row.right, &err)) << row.name;
    EXPECT_EQ("", err) << row.name;
    EXPECT_EQ(kAliceSid, Fake().enumeratedSid) << row.name;
    std::vector<std::string> sequence = {"LsaOpenPolicy", "LookupAccountNameW", "HeapFree",
                                         "LsaEnumerateAccountRights"};
    if (!row.held.empty()) sequence.push_back("LsaFreeMemory");
    sequence.insert(sequence.end(), {"LsaClose", "HeapFree"});
    EXPECT_EQ(sequence, SecuritySequence()) << row.name;
    ExpectNothingLeft(row.name);
  }
}

TEST_F(CheckRevokeTest, RevokeRemovesTheOneRightNamedAndNeverAllRights) {
  const std::u16string rights[] = {u"SeServiceLogonRight", u"", std::u16string(255, u'R')};
  for (bool accountInPolicy : {true, false}) {
    for (const std::u16string& right : rights) {
      SetUp();
      if (accountInPolicy) Fake().heldRights = {u"SeBatchLogonRight", right};
      const std::string name =
          std::to_string(right.size()) + " units, account in policy " + std::to_string(accountInPolicy);
      std::string err;
      // Removed now, or the policy held nothing for the account: either way
      // the account does not hold the right afterwards.
      EXPECT_EQ(0, Run(kRevoke, u"alice", right, &err)) << name;
      EXPECT_EQ("", err) << name;
      EXPECT_EQ(0, Fake().removedAllRights) << name;
      EXPECT_EQ(std::vector<std::u16string>{right}, Fake().removedRights) << name;
      EXPECT_EQ(right.size() * 2, Fake().removedDescriptor.Length) << name;
      EXPECT_EQ(right.size() * 2 + 2, Fake().removedDescriptor.MaximumLength) << name;
      EXPECT_EQ(right_.units, Fake().removedDescriptor.Buffer) << name;
      EXPECT_EQ(kAliceSid, Fake().removedSid) << name;
      ExpectNothingLeft(name);
    }
  }
}

TEST_F(CheckRevokeTest, BothOpenTheLocalPolicyForLookupOnly) {
  for (const Program* program : {&kCheck, &kRevoke}) {
    SetUp();
    std::string err;
    Run(*program, u"alice", u"SeServiceLogonRight", &err);
    EXPECT_FALSE(Fake().openHadSystemName) << program->name;
    EXPECT_EQ(0x800u, Fake().openAccess) << program->name;  // POLICY_LOOKUP_NAMES
    const LSA_OBJECT_ATTRIBUTES& attributes = Fake().openAttributes;
    EXPECT_EQ(0u, attributes.Length) << program->name;
    EXPECT_EQ(nullptr, attributes.ObjectName) << program->name;
    EXPECT_EQ(nullptr, attributes.SecurityDescriptor) << program->name;
  }
}

TEST_F(CheckRevokeTest, FailuresBeforeTheirOwnCallAreReportedAsGrantReportsThem) {
  const struct {
    const char* name;
    FakePlatform::Failure failure;
    std::u16string account;
    const char* report;
    std::vector<std::string> sequence;
  } cases[] = {
      {"open refused",
       {"LsaOpenPolicy", 1, 0xC0000022},
       u"alice",
       "OpenPolicy error!\nAccess is denied.\r\n",
       {"LsaOpenPolicy"}},
      {"account unmapped",
       {},
       u"bob",
       "GetAccountSid error!\nNo mapping between account names and security IDs was done.\r\n",
       {"LsaOpenPolicy", "LookupAccountNameW", "HeapFree", "HeapFree", "LsaClose"}},
      {"name that leaves a part out",
       {},
       u"alice@",
       "GetAccountSid error!\nNo mapping between account names and security IDs was done.\r\n",
       {"LsaOpenPolicy", "LsaClose"}},
  };
  for (const Program* program : {&kCheck, &kRevoke}) {
    for (const auto& row : cases) {
      SetUp();
      Fake().heldRights = {u"SeServiceLogonRight"};
      Fake().failure = row.failure;
      const std::string name = std::string(program->name) + ", " + row.name;
      std::string err;
      EXPECT_EQ(13, Run(*program, row.account, u"SeServiceLogonRight", &err)) << name;
      EXPECT_EQ(row.report, err) << name;
      EXPECT_EQ(row.sequence, SecuritySequence()) << name;
      ExpectNothingLeft(name);
    }
  }
}

// The platform calls of a good run of each program, each made to fail in
// turn: one report naming the right step and code, exit status 13, the
// policy closed exactly when it was opened, nothing left, the LSA's block
// given back exactly when one was handed over.
const CallFailure kCallFailures[] = {
    {"LsaOpenPolicy", 0xC0000022, "OpenPolicy", 5},
    {"LsaOpenPolicy", 0xC0000017, "OpenPolicy", 8},
    {"HeapAlloc", 0, "GetAccountSid", kEarlierError},
    {"HeapReAlloc", 0, "GetAccountSid", ERROR_INSUFFICIENT_BUFFER},
    {"LookupAccountNameW", ERROR_NONE_MAPPED, "GetAccountSid", ERROR_NONE_MAPPED},
    {"LookupAccountNameW", 1789, "GetAccountSid", 1789},
    {"LsaEnumerateAccountRights", 0xC0000022, "GetAccountRights", 5},
    {"LsaEnumerateAccountRights", 0xC0000017, "GetAccountRights", 8},
    {"LsaEnumerateAccountRights", 0xC000000D, "GetAccountRights", 87},
    {"LsaEnumerateAccountRights", 0xC0000008, "GetAccountRights", 6},
    {"LsaEnumerateAccountRights", 0xC00000E4, "GetAccountRights", 1358},
    {"LsaRemoveAccountRights", 0xC0000060, "RemoveUserRightFromAccount", 1313},
    {"LsaRemoveAccountRights", 0xC0000022, "RemoveUserRightFromAccount", 5},
    {"LsaRemoveAccountRights", 0xC0000017, "RemoveUserRightFromAccount", 8},
    {"LsaRemoveAccountRights", 0xC000000D, "RemoveUserRightFromAccount", 87},
    {"LsaRemoveAccountRights", 0xC000007F, "RemoveUserRightFromAccount", 112},
    {"LsaRemoveAccountRights", 0xC0000055, "RemoveUserRightFromAccount", 33},
    {"LsaRemoveAccountRights", 0xC00000E4, "RemoveUserRightFromAccount", 1358},
    {"LsaClose", 0xC0000008, nullptr, 0},
};

// Makes the program's good run for `account`, then fails each of its calls
// that a row names, in turn, with that row's value: one report, the step's
// code, the policy closed when opened, nothing left. `script` sets the fake
// up afresh. Returns how many failures were injected.
template <size_t kRows>
int FailEachCallInTurn(const Program& program, const std::u16string& account,
                       const CallFailure (&rows)[kRows], const std::function<void()>& script,
                       CheckRevokeTest* test) {
  script();
  std::string err;
  EXPECT_EQ(0, test->Run(program, account, u"SeServiceLogonRight", &err)) << program.name;
  const std::vector<std::string> goodRun = Fake().calls;
  int injected = 0;
  std::map<std::string, int> seen;
  for (const std::string& call : goodRun) {
    const int occurrence = ++seen[call];
    for (const CallFailure& row : rows) {
      if (call != row.call) continue;
      script();
      Fake().failure = {row.call, occurrence, row.value};
      SetLastError(kEarlierError);
      const std::string name = std::string(program.name) + ": " + call + " #" + std::to_string(occurrence) +
                               " failing with " + std::to_string(row.value);
      ++injected;

      const int status = test->Run(program, account, u"SeServiceLogonRight", &err);
      const bool hasText = ExpectFailureOutcome(row, status, err, name);
      if (row.step != nullptr) {
        // The user's language is asked first, then language 0.
        EXPECT_EQ(std::vector<DWORD>(hasText ? 1 : 2, row.code), Fake().formattedCodes) << name;
      }
      EXPECT_EQ(call == "LsaOpenPolicy" ? 0 : 1, CountCalls("LsaClose")) << name;
      test->ExpectNothingLeft(name);
    }
  }
  return injected;
}

TEST_F(CheckRevokeTest, EachPlatformCallFailingInTurnEndsInOneReport) {
  for (const Program* program : {&kCheck, &kRevoke}) {
    // A lookup that grows both buffers, and an account that holds the right,
    // so that every kind of call is made.
    const int injected = FailEachCallInTurn(
        *program, u"alice", kCallFailures,
        [&] {
          SetUp();
          Fake().accounts[0].domain = std::u16string(40, u'D');
          Fake().heldRights = {u"SeBatchLogonRight", u"SeServiceLogonRight"};
        },
        this);
    // Every row met a call of the good run: 2 opens, 2 allocations, 2
    // resizes, 2 failures of each of the 2 lookups, the program's own call's
    // rows, 1 close.
    const int own = program == &kCheck ? 5 : 7;
    EXPECT_EQ(2 + 2 + 2 + 2 * 2 + own + 1, injected) << program->name;
  }
}

// The same for an account named by SID: the SID block and both buffers,
// their resizes and the SID lookup each fail in turn; the program's own call
// receives the typed SID.
const CallFailure kTypedSidCallFailures[] = {
    {"LsaOpenPolicy", 0xC0000022, "OpenPolicy", 5},
    {"HeapAlloc", 0, "GetAccountSid", kEarlierError},
    {"HeapReAlloc", 0, "GetAccountSid", ERROR_INSUFFICIENT_BUFFER},
    {"LookupAccountSidW", ERROR_NONE_MAPPED, "GetAccountSid", ERROR_NONE_MAPPED},
    {"LookupAccountSidW", 1789, "GetAccountSid", 1789},
    {"LsaEnumerateAccountRights", 0xC0000022, "GetAccountRights", 5},
    {"LsaRemoveAccountRights", 0xC0000060, "RemoveUserRightFromAccount", 1313},
    {"LsaClose", 0xC0000008, nullptr, 0},
};

TEST_F(CheckRevokeTest, EachPlatformCallOfAnAccountBySidFailingInTurnEndsInOneReport) {
  for (const Program* program : {&kCheck, &kRevoke}) {
    auto script = [&] {
      SetUp();
      Fake().accounts[0].name = std::u16string(20, u'N');
      Fake().accounts[0].domain = std::u16string(40, u'D');
      Fake().heldRights = {u"SeBatchLogonRight", u"SeServiceLogonRight"};
    };
    script();
    std::string err;
    ASSERT_EQ(0, Run(*program, u"*S-1-5-32-545", u"SeServiceLogonRight", &err)) << program->name;
    EXPECT_EQ(2, CountCalls("LookupAccountSidW")) << program->name;
    EXPECT_EQ(kAliceSid, program == &kCheck ? Fake().enumeratedSid : Fake().removedSid) << program->name;
    const int injected = FailEachCallInTurn(*program, u"*S-1-5-32-545", kTypedSidCallFailures, script, this);
    // The typed SID reached the program's own call in the good run, found by
    // LookupAccountSidW alone: 1 open, 3 allocations, 2 resizes, 2 failures of
    // each of the 2 lookups, the program's own call, 1 close.
    EXPECT_EQ(1 + 3 + 2 + 2 * 2 + 1 + 1, injected) << program->name;
  }
}

}  // namespace
