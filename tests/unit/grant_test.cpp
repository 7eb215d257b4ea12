// The grant sequence: open, resolve, add, close, release, and one report.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "driver/grant.h"
#include "fake/fake_platform.h"
#include "unit/sequence_fixture.h"
#include "unit/stderr_capture.h"

namespace {

// Each test starts from a reset fake holding two accounts that share kAliceSid and four message
// texts. Looping tests call SetUp again themselves, so each row starts fresh. Codes missing from
// `messages` are reported with the step line alone.
class GrantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFake();
    Fake().accounts.push_back({u"alice", kAliceSid, u"HOST"});
    // The "domain without an account" row expects no LookupAccountNameW call at all, so this entry
    // shows that GrantRight refuses the name before any lookup, not that the lookup fails.
    Fake().accounts.push_back({u"HOST\\", kAliceSid, u"HOST"});  // a lookup would map it
    Fake().messages[ERROR_ACCESS_DENIED] = "Access is denied.\r\n";
    Fake().messages[ERROR_NONE_MAPPED] = "No mapping between account names and security IDs was done.\r\n";
    Fake().messages[ERROR_NO_SUCH_PRIVILEGE] = "A specified privilege does not exist.\r\n";
    Fake().messages[ERROR_INVALID_SID] = "The security ID structure is invalid.\r\n";
  }
  void TearDown() override { ResetFake(); }

  // Runs a grant, returns its exit status and what reached stderr.
  int Grant(const std::u16string& account, const std::u16string& rightName, std::string* err) {
    account_ = Name(account);
    right_ = Name(rightName);
    StderrCapture capture;
    // GrantRight takes the two buffers by pointer. They live in fields so they outlast this call
    // and their addresses can still be compared afterwards.
    int status = GrantRight(&account_, &right_);
    *err = capture.Finish();
    return status;
  }

  // DescribesTheRightInPlace compares the descriptor's Buffer with right_.units, which only works
  // if the buffer stays alive after Grant returns.
  NameBuffer account_;
  NameBuffer right_;
};

// The user's language with its texts (0), and without them: the error
// FormatMessageA gives there (ERROR_MUI_FILE_NOT_FOUND,
// ERROR_RESOURCE_LANG_NOT_FOUND), when the text comes from language 0.
const DWORD kUserLanguageErrors[] = {0, 15100, ERROR_RESOURCE_LANG_NOT_FOUND};

// One row: the call made to fail, the typed account, the exit status and exact stderr expected,
// and the expected SecuritySequence of Lsa*, LookupAccount* and HeapFree calls.
struct GrantCase {
  const char* name;
  FakePlatform::Failure failure;
  std::u16string account;
  int exitStatus;
  const char* report;
  std::vector<std::string> sequence;
};

TEST_F(GrantTest, EachStepsFailureIsReportedOnceAndEverythingReleased) {
  // A failure reads {call, occurrence, value}. For example, {"LsaOpenPolicy", 1, 0xC0000022} fails
  // the first open, the report shows code 5's text, and the sequence stops there because nothing
  // was opened to close. In "granted", one HeapFree follows the lookup, and the last HeapFree,
  // after LsaClose, releases the SID handed to LsaAddAccountRights.
  const GrantCase cases[] = {
      {"granted",
       {},
       u"alice",
       0,
       "",
       {"LsaOpenPolicy", "LookupAccountNameW", "HeapFree", "LsaAddAccountRights", "LsaClose", "HeapFree"}},
      {"open refused",
       {"LsaOpenPolicy", 1, 0xC0000022},
       u"alice",
       13,
       "OpenPolicy error!\nAccess is denied.\r\n",
       {"LsaOpenPolicy"}},
      {"account unmapped",
       {},
       u"bob",
       13,
       "GetAccountSid error!\nNo mapping between account names and security IDs was done.\r\n",
       {"LsaOpenPolicy", "LookupAccountNameW", "HeapFree", "HeapFree", "LsaClose"}},
      {"empty account",
       {},
       u"",
       13,
       "GetAccountSid error!\nNo mapping between account names and security IDs was done.\r\n",
       {"LsaOpenPolicy", "LsaClose"}},
      {"domain without an account",
       {},
       u"HOST\\",
       13,
       "GetAccountSid error!\nNo mapping between account names and security IDs was done.\r\n",
       {"LsaOpenPolicy", "LsaClose"}},
      {"account by SID",
       {},
       u"*S-1-5-32-545",
       0,
       "",
       {"LsaOpenPolicy", "LookupAccountSidW", "HeapFree", "HeapFree", "LsaAddAccountRights", "LsaClose",
        "HeapFree"}},
      {"SID no account has",
       {},
       u"*S-1-5-32-546",
       13,
       "GetAccountSid error!\nNo mapping between account names and security IDs was done.\r\n",
       {"LsaOpenPolicy", "LookupAccountSidW", "HeapFree", "HeapFree", "HeapFree", "LsaClose"}},
      {"malformed SID",
       {},
       u"*S-1-5-32-0545",
       13,
       "GetAccountSid error!\nThe security ID structure is invalid.\r\n",
       {"LsaOpenPolicy", "LsaClose"}},
      {"add refused",
       {"LsaAddAccountRights", 1, 0xC0000060},
       u"alice",
       13,
       "AddUserRightToAccount error!\nA specified privilege does not exist.\r\n",
       {"LsaOpenPolicy", "LookupAccountNameW", "HeapFree", "LsaAddAccountRights", "LsaClose", "HeapFree"}},
  };
  // Every row runs under each user-language error. The expected report does not change, so falling
  // back to language 0 must never show in the output.
  for (const GrantCase& row : cases) {
    for (DWORD languageError : kUserLanguageErrors) {
      // The fixture's own SetUp ran once before the body, so each run calls it again to clear the
      // previous run's calls and counters.
      SetUp();
      Fake().failure = row.failure;
      Fake().userLanguageError = languageError;
      const std::string name =
          std::string(row.name) + ", user language error " + std::to_string(languageError);
      std::string err;
      EXPECT_EQ(row.exitStatus, Grant(row.account, u"SeServiceLogonRight", &err)) << name;
      EXPECT_EQ(row.report, err) << name;
      EXPECT_EQ(row.sequence, SecuritySequence()) << name;
      // After every outcome: no policy left open, no heap block left, no free of an unknown block,
      // and every formatted text released.
      EXPECT_EQ(0, Fake().openPolicies) << name;
      EXPECT_TRUE(Fake().liveBlocks.empty()) << name;
      EXPECT_EQ(0, Fake().badFrees) << name;
      EXPECT_EQ(0, Fake().liveTexts) << name;
    }
  }
}

// A good grant opens the local policy (no system name) with exactly 0x810 access and an all-zero
// LSA_OBJECT_ATTRIBUTES.
TEST_F(GrantTest, OpensTheLocalPolicyWithZeroedAttributes) {
  std::string err;
  ASSERT_EQ(0, Grant(u"alice", u"SeServiceLogonRight", &err));
  EXPECT_FALSE(Fake().openHadSystemName);
  EXPECT_EQ(0x810u, Fake().openAccess);
  const LSA_OBJECT_ATTRIBUTES& attributes = Fake().openAttributes;
  EXPECT_EQ(0u, attributes.Length);
  EXPECT_EQ(nullptr, attributes.RootDirectory);
  EXPECT_EQ(nullptr, attributes.ObjectName);
  EXPECT_EQ(0u, attributes.Attributes);
  EXPECT_EQ(nullptr, attributes.SecurityDescriptor);
  EXPECT_EQ(nullptr, attributes.SecurityQualityOfService);
}

// The descriptor points into right_'s own units rather than a copy. Length counts bytes without
// the terminator, and MaximumLength counts them with it. For example, "SeServiceLogonRight" has 19
// units, giving Length 38 and MaximumLength 40; the empty right gives 0 and 2, and 255 units give
// 510 and 512.
TEST_F(GrantTest, DescribesTheRightInPlace) {
  const std::u16string rights[] = {u"SeServiceLogonRight", u"", std::u16string(255, u'R')};
  for (const std::u16string& right : rights) {
    SetUp();
    std::string err;
    ASSERT_EQ(0, Grant(u"alice", right, &err)) << right.size();
    const LSA_UNICODE_STRING& described = Fake().addedDescriptor;
    EXPECT_EQ(right.size() * 2, described.Length) << right.size();
    EXPECT_EQ(right.size() * 2 + 2, described.MaximumLength) << right.size();
    EXPECT_EQ(right_.units, described.Buffer) << right.size();
    EXPECT_EQ(right, Fake().addedRight) << right.size();
    EXPECT_EQ(1u, Fake().addedCount) << right.size();
    EXPECT_EQ(kAliceSid, Fake().addedSid) << right.size();
  }
}

// The platform calls of a good grant, each made to fail in turn with each
// failure worth telling apart: one report naming the right step and code,
// exit status 13, the policy closed exactly when it was opened, nothing left.
const CallFailure kCallFailures[] = {
    {"LsaOpenPolicy", 0xC0000022, "OpenPolicy", 5},
    {"LsaOpenPolicy", 0xC0000017, "OpenPolicy", 8},
    {"LsaOpenPolicy", 0xC00000E4, "OpenPolicy", 1358},
    {"LsaOpenPolicy", 0xC000007F, "OpenPolicy", 112},
    {"LsaOpenPolicy", 0xC000000D, "OpenPolicy", 87},
    {"LsaOpenPolicy", 0xC0000001, "OpenPolicy", 31},
    {"HeapAlloc", 0, "GetAccountSid", kEarlierError},
    {"HeapReAlloc", 0, "GetAccountSid", ERROR_INSUFFICIENT_BUFFER},
    {"LookupAccountNameW", ERROR_NONE_MAPPED, "GetAccountSid", ERROR_NONE_MAPPED},
    {"LookupAccountNameW", 1789, "GetAccountSid", 1789},
    {"LookupAccountNameW", ERROR_NOT_ENOUGH_MEMORY, "GetAccountSid", ERROR_NOT_ENOUGH_MEMORY},
    {"LsaAddAccountRights", 0xC0000060, "AddUserRightToAccount", 1313},
    {"LsaAddAccountRights", 0xC0000022, "AddUserRightToAccount", 5},
    {"LsaAddAccountRights", 0xC00000E4, "AddUserRightToAccount", 1358},
    {"LsaAddAccountRights", 0xC000007F, "AddUserRightToAccount", 112},
    {"LsaAddAccountRights", 0xC000000D, "AddUserRightToAccount", 87},
    {"LsaAddAccountRights", 0xC0000017, "AddUserRightToAccount", 8},
    {"LsaAddAccountRights", 0xC0000008, "AddUserRightToAccount", 6},
    {"LsaAddAccountRights", 0xC0000055, "AddUserRightToAccount", 33},
    {"LsaAddAccountRights", 0xC0000904, "AddUserRightToAccount", 223},
    {"LsaAddAccountRights", 0xC0000001, "AddUserRightToAccount", 31},
    {"LsaClose", 0xC0000008, nullptr, 0},
};

// One good run is recorded, then each call occurrence in it is failed in turn with every row
// naming that call. The 40-unit domain forces the resize path, so HeapReAlloc and both lookup
// calls appear.
TEST_F(GrantTest, EachPlatformCallFailingInTurnEndsInOneReport) {
  // A lookup that grows both buffers, so every kind of call is made.
  Fake().accounts[0].domain = std::u16string(40, u'D');
  std::string err;
  ASSERT_EQ(0, Grant(u"alice", u"SeServiceLogonRight", &err));
  const std::vector<std::string> goodRun = Fake().calls;

  int injected = 0;
  std::map<std::string, int> seen;
  for (const std::string& call : goodRun) {
    // Occurrence is the n-th appearance of this call in the good run. A call made twice, such as
    // the lookup before and after the resize, is failed at #1 and at #2 separately.
    const int occurrence = ++seen[call];
    for (const CallFailure& row : kCallFailures) {
      if (call != row.call) continue;
      // Counted once per call occurrence and row, not per language, which is what the total below
      // sums.
      ++injected;
      for (DWORD languageError : kUserLanguageErrors) {
        SetUp();
        // SetUp rebuilt the accounts, so the long domain must be set again or the resize path
        // would vanish.
        Fake().accounts[0].domain = std::u16string(40, u'D');
        Fake().failure = {row.call, occurrence, row.value};
        Fake().userLanguageError = languageError;
        // A stale last error set before the run makes a report of the wrong code visible. The
        // HeapAlloc row expects exactly this code, because the failed allocation leaves the last
        // error as it was.
        SetLastError(kEarlierError);
        const std::string name = call + " #" + std::to_string(occurrence) + " failing with " +
                                 std::to_string(row.value) + ", user language error " +
                                 std::to_string(languageError);

        const int status = Grant(u"alice", u"SeServiceLogonRight", &err);
        const bool hasText = ExpectFailureOutcome(row, status, err, name);
        if (row.step != nullptr) {
          // The text from the user's language, or else from language 0.
          const size_t asked = hasText && languageError == 0 ? 1 : 2;
          EXPECT_EQ(std::vector<DWORD>(asked, row.code), Fake().formattedCodes) << name;
          const std::vector<DWORD> languages = {0x0409, 0};
          EXPECT_EQ(std::vector<DWORD>(languages.begin(), languages.begin() + asked),
                    Fake().formattedLanguages)
              << name;
          // LocalFree is called only when FormatMessageA returned a text, and then exactly once.
          EXPECT_EQ(hasText ? 1 : 0, CountCalls("LocalFree")) << name;
        }
        // Only a failed open leaves nothing to close. Every later failure, including the ignored
        // LsaClose failure, must close the policy exactly once.
        const bool opened = !(call == "LsaOpenPolicy");
        EXPECT_EQ(opened ? 1 : 0, CountCalls("LsaClose")) << name;
        EXPECT_EQ(0, Fake().openPolicies) << name;
        EXPECT_TRUE(Fake().liveBlocks.empty()) << name;
        EXPECT_EQ(0, Fake().badFrees) << name;
        EXPECT_EQ(0, Fake().liveTexts) << name;
      }
    }
  }
  // Every row met a call of the good run: 6 opens, 2 allocations, 2 resizes,
  // 3 failures of each of the 2 lookups, 10 adds, 1 close.
  EXPECT_EQ(6 + 2 + 2 + 3 * 2 + 10 + 1, injected);
}

// The same for an account named by SID: the SID block and both buffers,
// their resizes and the SID lookup each fail in turn.
const CallFailure kTypedSidCallFailures[] = {
    {"LsaOpenPolicy", 0xC0000022, "OpenPolicy", 5},
    {"HeapAlloc", 0, "GetAccountSid", kEarlierError},
    {"HeapReAlloc", 0, "GetAccountSid", ERROR_INSUFFICIENT_BUFFER},
    {"LookupAccountSidW", ERROR_NONE_MAPPED, "GetAccountSid", ERROR_NONE_MAPPED},
    {"LookupAccountSidW", 1789, "GetAccountSid", 1789},
    {"LookupAccountSidW", ERROR_NOT_ENOUGH_MEMORY, "GetAccountSid", ERROR_NOT_ENOUGH_MEMORY},
    {"LsaAddAccountRights", 0xC0000060, "AddUserRightToAccount", 1313},
    {"LsaClose", 0xC0000008, nullptr, 0},
};

// The same fail-each-call run for "*S-1-5-32-545", without the language loop. The good run must
// show three allocations (SID block, name, domain), two resizes and two SID lookups, or the
// injection below would skip calls.
TEST_F(GrantTest, EachPlatformCallOfAnAccountBySidFailingInTurnEndsInOneReport) {
  // A lookup that grows both buffers, so every kind of call is made.
  auto script = [] {
    Fake().accounts[0].name = std::u16string(20, u'N');
    Fake().accounts[0].domain = std::u16string(40, u'D');
  };
  script();
  std::string err;
  ASSERT_EQ(0, Grant(u"*S-1-5-32-545", u"SeServiceLogonRight", &err)) << err;
  const std::vector<std::string> goodRun = Fake().calls;
  EXPECT_EQ(3, CountCalls("HeapAlloc"));
  EXPECT_EQ(2, CountCalls("HeapReAlloc"));
  EXPECT_EQ(2, CountCalls("LookupAccountSidW"));
  // The SID handed to LsaAddAccountRights matches the fake account's SID, the same one the name
  // path adds.
  EXPECT_EQ(kAliceSid, Fake().addedSid);

  int injected = 0;
  std::map<std::string, int> seen;
  for (const std::string& call : goodRun) {
    const int occurrence = ++seen[call];
    for (const CallFailure& row : kTypedSidCallFailures) {
      if (call != row.call) continue;
      SetUp();
      script();
      Fake().failure = {row.call, occurrence, row.value};
      SetLastError(kEarlierError);
      const std::string name =
          call + " #" + std::to_string(occurrence) + " failing with " + std::to_string(row.value);
      ++injected;

      const int status = Grant(u"*S-1-5-32-545", u"SeServiceLogonRight", &err);
      if (row.step == nullptr) {
        EXPECT_EQ(0, status) << name;
        EXPECT_EQ("", err) << name;
      } else {
        EXPECT_EQ(13, status) << name;
        // rfind(prefix, 0) == 0 only checks that stderr begins with the step line. The text after
        // it is checked only through the codes formatted.
        EXPECT_EQ(0u, err.rfind(std::string(row.step) + " error!\n", 0)) << name << ": " << err;
        // One report: a code without a text is asked for in the user's
        // language, then in language 0.
        const bool hasText = Fake().messages.count(row.code) != 0;
        EXPECT_EQ(std::vector<DWORD>(hasText ? 1 : 2, row.code), Fake().formattedCodes) << name;
      }
      // The policy is closed once unless the open itself failed, whatever later step fails.
      EXPECT_EQ(call == "LsaOpenPolicy" ? 0 : 1, CountCalls("LsaClose")) << name;
      EXPECT_EQ(0, Fake().openPolicies) << name;
      EXPECT_TRUE(Fake().liveBlocks.empty()) << name;
      EXPECT_EQ(0, Fake().badFrees) << name;
      EXPECT_EQ(0, Fake().liveTexts) << name;
    }
  }
  // 1 open, 3 allocations, 2 resizes, 3 failures of each of the 2 lookups,
  // 1 add, 1 close.
  EXPECT_EQ(1 + 3 + 2 + 3 * 2 + 1 + 1, injected);
}

}  // namespace
