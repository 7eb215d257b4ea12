// The conformance program's model, decisions and generated cases, run here
// on plain data: what it predicts, what it settles, and what it may run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conformance/case_generator.h"
#include "conformance/decisions.h"
#include "conformance/model.h"

namespace {

// A row for Predict: the program, the words after argument zero, the length in units of the whole
// line, and either usage or the account and right expected to reach the policy.
struct ModelCase {
  const char* name;
  Program program;
  std::vector<std::wstring> args;
  size_t lineUnits;
  bool usage;
  std::wstring account;
  std::wstring right;
};

const std::wstring k255(255, L'a');
const std::wstring k256(256, L'a');

// lineUnits is set apart from args. The same "-u a" is accepted at 32765 units and answered with
// usage at 32766, and the 255- and 256-unit rows use 300 so only the value's length decides.
// grantright and checkright fall back to quendrix and SeServiceLogonRight, while revokeright needs
// both -u and +r.
const ModelCase kModelCases[] = {
    {"no arguments", Program::kGrant, {}, 10, false, L"quendrix", L"SeServiceLogonRight"},
    {"checkright's defaults", Program::kCheck, {}, 10, false, L"quendrix", L"SeServiceLogonRight"},
    {"revokeright has none", Program::kRevoke, {}, 10, true, L"", L""},
    {"revokeright without +r", Program::kRevoke, {L"-u", L"a"}, 10, true, L"", L""},
    {"revokeright without -u", Program::kRevoke, {L"+r", L"X"}, 10, true, L"", L""},
    {"revokeright with both", Program::kRevoke, {L"+r", L"X", L"-u", L"a"}, 10, false, L"a", L"X"},
    {"last -u wins", Program::kGrant, {L"-u", L"a", L"-u", L"b"}, 10, false, L"b", L"SeServiceLogonRight"},
    {"a later empty -u wins",
     Program::kGrant,
     {L"-u", L"a", L"-u", L""},
     10,
     false,
     L"",
     L"SeServiceLogonRight"},
    {"last +r wins", Program::kGrant, {L"+r", L"A", L"-u", L"x", L"+r", L"B"}, 10, false, L"x", L"B"},
    {"option word as a value", Program::kGrant, {L"-u", L"+r"}, 10, false, L"+r", L"SeServiceLogonRight"},
    {"lone -u", Program::kGrant, {L"-u"}, 10, true, L"", L""},
    {"-u a +r", Program::kCheck, {L"-u", L"a", L"+r"}, 10, true, L"", L""},
    {"-U", Program::kGrant, {L"-U", L"a"}, 10, true, L"", L""},
    {"--u", Program::kGrant, {L"--u", L"a"}, 10, true, L"", L""},
    {"-ux", Program::kGrant, {L"-ux", L"a"}, 10, true, L"", L""},
    {"stray word", Program::kGrant, {L"-u", L"a", L"extra"}, 10, true, L"", L""},
    {"255 units", Program::kGrant, {L"-u", k255}, 300, false, k255, L"SeServiceLogonRight"},
    {"256 units", Program::kGrant, {L"-u", k256}, 300, true, L"", L""},
    {"a right of 256 units", Program::kCheck, {L"+r", k256}, 300, true, L"", L""},
    {"a line of 32,765 units", Program::kGrant, {L"-u", L"a"}, 32765, false, L"a", L"SeServiceLogonRight"},
    {"a line of 32,766 units", Program::kGrant, {L"-u", L"a"}, 32766, true, L"", L""},
};

// Account and right are compared only when neither the row nor the prediction calls for usage. A
// mismatch in usage has already failed on the line above.
TEST(ConformanceModel, PredictsUsageOrWhatReachesThePolicy) {
  for (const ModelCase& c : kModelCases) {
    Prediction p = Predict(c.program, c.args, c.lineUnits);
    EXPECT_EQ(p.usage, c.usage) << c.name;
    if (c.usage || p.usage) continue;
    EXPECT_EQ(p.account, c.account) << c.name;
    EXPECT_EQ(p.right, c.right) << c.name;
  }
}

// A plain name, even a SID string without '*', is for lookup. A value with an empty part beside a
// backslash or '@', or the empty value itself, names no account. A '*' value must parse exactly as
// a SID string: an upper-case S, no leading zero, at least one sub-authority, each within 32 bits.
// The authority is accepted at 4294967295 and refused at 4294967296.
TEST(ConformanceModel, ClassifiesAccountValues) {
  struct {
    const wchar_t* value;
    NameForm form;
  } cases[] = {
      {L"alice", NameForm::kLookup},
      {L"BUILTIN", NameForm::kLookup},
      {L"S-1-5-32-544", NameForm::kLookup},
      {L"a b.", NameForm::kLookup},
      {L"", NameForm::kNoAccount},
      {L"\\", NameForm::kNoAccount},
      {L"CONTOSO\\", NameForm::kNoAccount},
      {L"\\svc", NameForm::kNoAccount},
      {L"svc@", NameForm::kNoAccount},
      {L"a@@b", NameForm::kNoAccount},
      {L"*S-1-5-32-544", NameForm::kSid},
      {L"*S-1-0-0", NameForm::kSid},
      {L"*S-1-05-32-544", NameForm::kMalformedSid},
      {L"*s-1-5-32-544", NameForm::kMalformedSid},
      {L"*S-1-5", NameForm::kMalformedSid},
      {L"*S-1-5-32-4294967296", NameForm::kMalformedSid},
      {L"*", NameForm::kMalformedSid},
      {L"*S-1-5-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1", NameForm::kMalformedSid},
      {L"*S-1-4294967295-1", NameForm::kSid},
      {L"*S-1-4294967296-1", NameForm::kMalformedSid},
  };
  for (const auto& c : cases) {
    Sid sid;
    EXPECT_EQ(ClassifyAccount(c.value, &sid), c.form) << Utf8(c.value);
  }
  Sid administrators;
  ASSERT_EQ(ClassifyAccount(L"*S-1-5-32-544", &administrators), NameForm::kSid);
  EXPECT_EQ(SidString(administrators), "S-1-5-32-544");
  // SidString writes this authority in hexadecimal with a 0x prefix. Smaller authorities, as in
  // S-1-5-32-544 above, come out in decimal.
  const Sid large = {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};  // as Windows prints one
  EXPECT_EQ(SidString(large), "S-1-0xFFFFFFFFFFFF-1");
}

// Named always predicts for grantright with both options on a 10-unit line, so neither defaults
// nor line length play a part. The rows below hand the same prediction to revoke and check as
// well.
Prediction Named(const wchar_t* account, const wchar_t* right) {
  return Predict(Program::kGrant, {L"-u", account, L"+r", right}, 10);
}

// Each PlatformAnswers variant starts from a resolved lookup and changes one answer: Wine's LSA
// accepting any right, an LSA refusal with error 5, the right held exactly, or the listed flag
// set.
TEST(ConformanceDecisions, ExpectsWhatTheModelAndThePlatformSay) {
  PlatformAnswers resolved;
  resolved.resolved = true;
  resolved.sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  PlatformAnswers unknown;
  unknown.lookupError = 1332;
  PlatformAnswers wine = resolved;
  wine.lsaAcceptsAnyRight = true;
  PlatformAnswers refused = resolved;
  refused.lsaRecorded = true;
  refused.lsaError = 5;
  PlatformAnswers held = resolved;
  held.heldExactly = true;
  PlatformAnswers listed = resolved;
  listed.listed = true;
  struct {
    const char* name;
    Program program;
    Prediction prediction;
    RightKind kind;
    PlatformAnswers answers;
    unsigned long exitCode;
    std::string step;
    unsigned long error;
    bool either;
    bool changes;
  } cases[] = {
      {"usage", Program::kGrant, Predict(Program::kGrant, {L"-u"}, 10), RightKind::kKnown, resolved, 1, "", 0,
       false, false},
      {"no account part", Program::kGrant, Named(L"a\\", L"SeBatchLogonRight"), RightKind::kKnown, resolved,
       13, "GetAccountSid", 1332, false, false},
      {"malformed SID", Program::kCheck, Named(L"*S-1-05", L"SeBatchLogonRight"), RightKind::kKnown, resolved,
       13, "GetAccountSid", 1337, false, false},
      {"unknown name", Program::kRevoke, Named(L"nobody", L"SeBatchLogonRight"), RightKind::kKnown, unknown,
       13, "GetAccountSid", 1332, false, false},
      {"grant", Program::kGrant, Named(L"a", L"SeBatchLogonRight"), RightKind::kKnown, resolved, 0, "", 0,
       false, true},
      {"grant refused by the LSA", Program::kGrant, Named(L"a", L"SeBatchLogonRight"), RightKind::kKnown,
       refused, 13, "AddUserRightToAccount", 5, false, false},
      {"revoke refused by the LSA", Program::kRevoke, Named(L"a", L"SeBatchLogonRight"), RightKind::kKnown,
       refused, 13, "RemoveUserRightFromAccount", 5, false, false},
      {"grant of an unknown right", Program::kGrant, Named(L"a", L"SeNo"), RightKind::kUnknown, resolved, 13,
       "AddUserRightToAccount", 1313, false, false},
      {"grant of an unknown right, Wine", Program::kGrant, Named(L"a", L"SeNo"), RightKind::kUnknown, wine, 0,
       "", 0, false, true},
      {"revoke of an unknown right", Program::kRevoke, Named(L"a", L"SeNo"), RightKind::kUnknown, resolved, 0,
       "RemoveUserRightFromAccount", 1313, true, false},
      {"revoke of an unknown right from a listed account", Program::kRevoke, Named(L"a", L"SeNo"),
       RightKind::kUnknown, listed, 13, "RemoveUserRightFromAccount", 1313, false, false},
      {"grant of another case", Program::kGrant, Named(L"a", L"sebatchlogonright"), RightKind::kUnseen,
       resolved, 0, "AddUserRightToAccount", 0, true, true},
      {"check, held", Program::kCheck, Named(L"a", L"SeBatchLogonRight"), RightKind::kKnown, held, 0, "", 0,
       false, false},
      {"check, not held", Program::kCheck, Named(L"a", L"SeBatchLogonRight"), RightKind::kKnown, resolved, 3,
       "", 0, false, false},
  };
  // The table pins ExpectFor's exit codes. Usage exits 1, and a failing lookup or LSA call exits
  // 13 with its step and error. A check whose right is not held exits 3; otherwise the exit is 0.
  // eitherAnswer marks outcomes that may go both ways: a revoke of an unknown right from an
  // account not listed, or a grant of a right spelt in another case.
  for (const auto& c : cases) {
    Expected e = ExpectFor(c.program, c.prediction, c.kind, c.answers);
    EXPECT_EQ(e.exitCode, c.exitCode) << c.name;
    // A row with an empty step leaves e.step unchecked.
    if (!c.step.empty()) {
      EXPECT_EQ(e.step, c.step) << c.name;
    }
    EXPECT_EQ(e.error, c.error) << c.name;
    EXPECT_EQ(e.eitherAnswer, c.either) << c.name;
    EXPECT_EQ(e.changes, c.changes) << c.name;
    // usage is expected exactly when the exit code is 1.
    EXPECT_EQ(e.usage, c.exitCode == 1) << c.name;
  }
}

// A stand-in for the system's texts: one line per error below 2000, and
// none for the others, whose report is the step line alone.
std::string Report(const char* step, unsigned long error) {
  // For example, Report("GetAccountSid", 1332) gives "GetAccountSid error!\r\ntext 1332\r\n", and
  // Report("X", 2000) gives only "X error!\r\n".
  return std::string(step) + " error!\r\n" + (error < 2000 ? "text " + std::to_string(error) + "\r\n" : "");
}

// OutcomeFailures checks the exit code, standard output and standard error against Expected. It
// uses usageLine for usage and the Report callback to build an error's text. It returns one
// message per fault and writes the error it read from the report. An either answer accepts silent
// success or a full report from the expected step. When Expected names an error, only that error
// is accepted. Exit 3 counts as two faults.
TEST(ConformanceDecisions, JudgesExitStatusAndBothStreams) {
  Expected usage;
  usage.usage = true;
  usage.exitCode = 1;
  Expected refused;
  refused.exitCode = 13;
  refused.step = "GetAccountSid";
  refused.error = 1332;
  Expected either;
  either.eitherAnswer = true;
  either.exitCode = 0;
  either.step = "AddUserRightToAccount";
  Expected eitherNoSuch = either;
  eitherNoSuch.error = 1313;
  const std::string usageLine = "Usage: grantright -u <user> +r SeServiceLogonRight\r\n";
  struct {
    const char* name;
    Expected expected;
    unsigned long exitCode;
    std::string out, err;
    size_t failures;
    unsigned long error;
  } cases[] = {
      {"usage", usage, 1, "", usageLine, 0, 0},
      {"usage, another text", usage, 1, "", "Usage: x\r\n", 1, 0},
      {"usage, exit 0", usage, 0, "", usageLine, 1, 0},
      {"report", refused, 13, "", Report("GetAccountSid", 1332), 0, 1332},
      {"report of another error", refused, 13, "", Report("GetAccountSid", 5), 1, 1332},
      {"a byte on standard output", refused, 13, ".", Report("GetAccountSid", 1332), 1, 1332},
      {"either: success", either, 0, "", "", 0, 0},
      {"either: success that writes", either, 0, "", "x", 1, 0},
      {"either: refused with a system text", either, 13, "", Report("AddUserRightToAccount", 1313), 0, 1313},
      {"either: refused in silence", either, 13, "", "", 1, 0},
      {"either: refused with the step line alone", either, 13, "", "AddUserRightToAccount error!\r\n", 1, 0},
      {"either: refused with a text of its own", either, 13, "", "AddUserRightToAccount error!\r\nno\r\n", 1,
       0},
      {"either: another step", either, 13, "", Report("GetAccountSid", 1313), 1, 0},
      {"either: exit 3", either, 3, "", "", 2, 0},
      {"either, 1313: refused with 1313", eitherNoSuch, 13, "", Report("AddUserRightToAccount", 1313), 0,
       1313},
      {"either, 1313: refused with 5", eitherNoSuch, 13, "", Report("AddUserRightToAccount", 5), 1, 1313},
  };
  for (const auto& c : cases) {
    // error starts at 99, so a passing row shows it was written: 0 when no report was read.
    unsigned long error = 99;
    std::vector<std::string> wrong =
        OutcomeFailures(c.expected, c.exitCode, c.out, c.err, usageLine, Report, &error);
    EXPECT_EQ(wrong.size(), c.failures) << c.name << ": " << (wrong.empty() ? "none" : wrong[0]);
    if (c.failures == 0) {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

// The expected keys further down show how SidString prints these three tables.
const Sid kMade = {1, 1, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0};
const Sid kEveryone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
const Sid kAdministrators = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

TEST(ConformanceDecisions, SettlesEveryChangeTheCaseDidNotMean) {
  PolicySnapshot before = {{kEveryone, {L"SeBatchLogonRight"}}, {kAdministrators, {L"SeDebugPrivilege"}}};
  PolicySnapshot after = {{kMade, {L"SeBatchLogonRight", L"SeServiceLogonRight"}},
                          {kEveryone, {L"SeBatchLogonRight", L"SeServiceLogonRight", L"SeDebugPrivilege"}}};
  // The two snapshots give five changes. kMade gains two rights and kEveryone gains two.
  // kAdministrators loses SeDebugPrivilege, since it is absent from after.
  std::vector<RightChange> changes = CompareSnapshots(before, after);
  ASSERT_EQ(changes.size(), 5u);
  CaseScope scope;
  // The meant change matches kMade's SeBatchLogonRight despite the case difference. It produces no
  // step, so only four of the five changes reach the map.
  scope.meant = {{kMade, L"sebatchlogonright", true}};  // the LSA's spelling may differ in case
  scope.namedRights = {L"SeServiceLogonRight"};
  scope.couldHaveCaused = {kEveryone};
  scope.made = {kMade};
  std::map<std::string, Settlement> got;
  // No settlement may use AllRights.
  for (const SettleStep& step : Settle(changes, scope)) {
    EXPECT_FALSE(step.allRights) << SidString(step.change.sid);
    got[SidString(step.change.sid) + " " + Utf8(step.change.right) + (step.change.gained ? " +" : " -")] =
        step.settlement;
  }
  // A gain is taken back when its right is named and its SID is made or could have been caused. A
  // gain of an unnamed right is left, and a loss on an account not made is only reported.
  const std::map<std::string, Settlement> expected = {
      {"S-1-5-1 SeServiceLogonRight +", Settlement::kTakeBack},      // a made account, a named right
      {"S-1-1-0 SeServiceLogonRight +", Settlement::kTakeBack},      // reachable, named
      {"S-1-1-0 SeDebugPrivilege +", Settlement::kLeave},            // reachable, but never named
      {"S-1-5-32-544 SeDebugPrivilege -", Settlement::kReportLoss},  // never given back
  };
  EXPECT_EQ(got, expected);
  // With couldHaveCaused empty, kEveryone's gains are all left, including the named right.
  scope.couldHaveCaused.clear();
  for (const SettleStep& step : Settle(changes, scope)) {
    if (step.change.sid == kEveryone) {
      EXPECT_EQ(step.settlement, Settlement::kLeave);
    }
  }
  PolicySnapshot lostByMade = {{kMade, {}}};
  // A made account that lost a right has it given back, unlike the loss reported for
  // kAdministrators above.
  auto steps = Settle(CompareSnapshots({{kMade, {L"SeBatchLogonRight"}}}, lostByMade), scope);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].settlement, Settlement::kGiveBack);
  // The result is true only for a SID in the made list. kEveryone is not in it, and an empty list
  // gives false for any SID.
  EXPECT_TRUE(ForgetWithAllRights(kMade, scope.made));
  EXPECT_FALSE(ForgetWithAllRights(kEveryone, scope.made));
  EXPECT_FALSE(ForgetWithAllRights(kAdministrators, {}));
}

TEST(ConformanceDecisions, CandidateNamesHoldTheWholeNameAndEveryMisreading) {
  // Splitting the value every way a misreading program might gives these candidates. They are the
  // whole value and the empty and single-space names. They also include the parts before and after
  // the backslash and before and after '@'. The value trimmed at both ends or of trailing spaces
  // and dots is one more, and so are words cut at the first space. Only membership is checked.
  const std::vector<std::wstring> names = CandidateNames(L" CONTOSO\\Every one@x.. ");
  const std::set<std::wstring> got(names.begin(), names.end());
  for (const wchar_t* expected :
       {L" CONTOSO\\Every one@x.. ", L"", L" ", L" CONTOSO", L"Every one@x.. ", L" CONTOSO\\Every one",
        L"x.. ", L"CONTOSO\\Every one@x..", L" CONTOSO\\Every one@x", L"CONTOSO\\Every", L"Every"}) {
    EXPECT_EQ(got.count(expected), 1u) << Utf8(expected);
  }
}

// A check or a grant of a right not in ExistingRights may run against any reachable SID. A real
// right may run only when the reachable SID is made, and why then names the SID that stopped it. A
// revoke with only -u falls back to the real default right. A right spelt with a leading space,
// another case and a trailing dot counts as the real one.
TEST(ConformanceDecisions, NamesOnlyMadeAccountsWithARightThatExists) {
  const std::vector<std::wstring> existing = ExistingRights();
  std::string why;
  EXPECT_TRUE(MayRunCase(Program::kCheck, {L"-u", L"Everyone"}, existing, {kEveryone}, {kMade}, &why));
  EXPECT_TRUE(MayRunCase(Program::kGrant, {L"-u", L"Everyone", L"+r", L"SeNo"}, existing, {kEveryone},
                         {kMade}, &why));
  EXPECT_TRUE(MayRunCase(Program::kGrant, {L"-u", L"grc1", L"+r", L"SeBatchLogonRight"}, existing, {kMade},
                         {kMade}, &why));
  EXPECT_FALSE(MayRunCase(Program::kGrant, {L"-u", L"Everyone", L"+r", L"SeBatchLogonRight"}, existing,
                          {kEveryone}, {kMade}, &why));
  EXPECT_NE(why.find("S-1-1-0"), std::string::npos) << why;
  EXPECT_FALSE(MayRunCase(Program::kRevoke, {L"-u", L"Everyone"}, existing, {kEveryone}, {kMade}, &why))
      << "the default right";
  EXPECT_FALSE(MayRunCase(Program::kGrant, {L"-u", L"Everyone", L"+r", L" sebatchlogonright."}, existing,
                          {kEveryone}, {kMade}, &why))
      << "a right a misreading program could reach";
}

// CompareCalls wants the value to reach LookupAccountNameW unchanged, a first failed lookup
// retried with the same name being accepted. The LSA call must get the SID the lookup returned and
// the predicted right, once, with AllRights false on a revoke. A malformed line must make no call
// at all, and a '*' SID value must not be looked up as a name.
TEST(ConformanceDecisions, ComparesTheCallsThatReachedTheLsa) {
  PlatformAnswers answers;
  answers.resolved = true;
  answers.sid = kMade;
  const Prediction grant = Named(L"grc a.b", L"SeBatchLogonRight");
  struct {
    const char* name;
    Program program;
    Prediction prediction;
    const char* log;
    const char* failure;  // a part of the one failure expected, or nullptr for none
  } cases[] = {
      {"sound grant, after a resize", Program::kGrant, grant,
       "LookupAccountNameW name=grc a.b result=0 error=122\n"
       "LookupAccountNameW name=grc a.b result=1 sid=S-1-5-1\n"
       "LsaAddAccountRights sid=S-1-5-1 right=SeBatchLogonRight status=0x00000000\n",
       nullptr},
      {"name trimmed", Program::kGrant, grant,
       "LookupAccountNameW name=grc result=1 sid=S-1-5-1\n"
       "LsaAddAccountRights sid=S-1-5-1 right=SeBatchLogonRight status=0x00000000\n",
       "\"grc\" reached the lookup"},
      {"another SID", Program::kGrant, grant,
       "LookupAccountNameW name=grc a.b result=1 sid=S-1-5-1\n"
       "LsaAddAccountRights sid=S-1-1-0 right=SeBatchLogonRight status=0x00000000\n",
       "got the SID S-1-1-0"},
      {"another right", Program::kGrant, grant,
       "LookupAccountNameW name=grc a.b result=1 sid=S-1-5-1\n"
       "LsaAddAccountRights sid=S-1-5-1 right=SeServiceLogonRight status=0x00000000\n",
       "not \"SeBatchLogonRight\""},
      {"two grants", Program::kGrant, grant,
       "LookupAccountNameW name=grc a.b result=1 sid=S-1-5-1\n"
       "LsaAddAccountRights sid=S-1-5-1 right=SeBatchLogonRight status=0x00000000\n"
       "LsaAddAccountRights sid=S-1-5-1 right=SeBatchLogonRight status=0x00000000\n",
       "2 times"},
      {"AllRights TRUE", Program::kRevoke,
       Predict(Program::kRevoke, {L"-u", L"grc a.b", L"+r", L"SeBatchLogonRight"}, 10),
       "LookupAccountNameW name=grc a.b result=1 sid=S-1-5-1\n"
       "LsaRemoveAccountRights sid=S-1-5-1 all=1 right=SeBatchLogonRight status=0x00000000\n",
       "AllRights TRUE"},
      {"a call for a malformed line", Program::kGrant, Predict(Program::kGrant, {L"-ux", L"a"}, 10),
       "LookupAccountNameW name=a result=1 sid=S-1-5-1\n", "malformed command line"},
      {"a SID looked up as a name", Program::kCheck, Predict(Program::kCheck, {L"-u", L"*S-1-5-1"}, 10),
       "LookupAccountNameW name=*S-1-5-1 result=0 error=1332\n", "given as a SID"},
      {"a right that reads like AllRights", Program::kGrant, Named(L"grc a.b", L"x all=1"),
       "LookupAccountNameW name=grc a.b result=1 sid=S-1-5-1\n"
       "LsaAddAccountRights sid=S-1-5-1 right=x all=1 status=0x00000000\n",
       nullptr},
      {"sound check by SID", Program::kCheck, Predict(Program::kCheck, {L"-u", L"*S-1-5-1"}, 10),
       "LookupAccountSidW sid=S-1-5-1 result=1 name=x domain=y\n"
       "LsaEnumerateAccountRights sid=S-1-5-1 status=0xC0000034\n",
       nullptr},
  };
  for (const auto& c : cases) {
    std::vector<RecordedCall> calls;
    std::string failure;
    // Every log here must parse; failure explains a line that does not.
    ASSERT_TRUE(ReadRecordedCalls(c.log, &calls, &failure)) << c.name << ": " << failure;
    std::vector<std::string> wrong = CompareCalls(c.program, c.prediction, answers, calls);
    if (c.failure == nullptr) {
      EXPECT_TRUE(wrong.empty()) << c.name << ": " << (wrong.empty() ? "" : wrong[0]);
    } else {
      bool named = false;
      for (const std::string& what : wrong) named = named || what.find(c.failure) != std::string::npos;
      EXPECT_TRUE(named) << c.name << ": " << (wrong.empty() ? "no failure" : wrong[0]);
    }
  }
  std::vector<RecordedCall> calls;
  std::string failure;
  // A log whose last line lacks its newline is refused, and so is a line naming a call the reader
  // does not know.
  EXPECT_FALSE(ReadRecordedCalls("LsaAddAccountRights sid=S-1-5-1 right=X status=0x0", &calls, &failure))
      << "no line end";
  EXPECT_FALSE(ReadRecordedCalls("RegOpenKeyW x\n", &calls, &failure));
}

// Every status other than 0xC0000022 maps to 317, so the result shows whether and what
// RecordedLsaAnswer converted.
unsigned long ToWinError(unsigned long status) { return status == 0xC0000022UL ? 5 : 317; }

TEST(ConformanceDecisions, TakesTheLsaAnswerFromTheRecord) {
  std::vector<RecordedCall> calls;
  std::string failure;
  ASSERT_TRUE(
      ReadRecordedCalls("LsaRemoveAccountRights sid=S-1-5-1 all=0 right=X status=0xC0000034\n"
                        "LsaAddAccountRights sid=S-1-5-1 right=X status=0xC0000022\n",
                        &calls, &failure));
  unsigned long error = 99;
  // A revoke takes the remove call's status and a grant the add call's. The revoke's 0xC0000034
  // gives 0 without conversion, since ToWinError would give 317.
  ASSERT_TRUE(RecordedLsaAnswer(Program::kRevoke, calls, ToWinError, &error));
  EXPECT_EQ(error, 0u) << "no rights at all is a revoke's success";
  ASSERT_TRUE(RecordedLsaAnswer(Program::kGrant, calls, ToWinError, &error));
  EXPECT_EQ(error, 5u);
  // A check has no add or remove call in this record, so nothing is taken.
  EXPECT_FALSE(RecordedLsaAnswer(Program::kCheck, calls, ToWinError, &error));
}

TEST(ConformanceDecisions, LeftoversAreDeletedOnlyWhenAsked) {
  const std::vector<LeftoverAccount> found = {{L"grc0123abcd", false}, {L"grc0123abcd-xxxxxxxx", true}};
  for (bool remove : {false, true}) {
    // Each step's remove follows the flag passed in, whatever the account's own bool says, and one
    // step comes back per account found.
    std::vector<LeftoverStep> steps = LeftoverSteps(found, remove);
    ASSERT_EQ(steps.size(), found.size());
    for (const LeftoverStep& step : steps) EXPECT_EQ(step.remove, remove) << Utf8(step.account.name);
  }
}

TEST(ConformanceDecisions, StartsAgainOnlyWhatWineLost) {
  // A restart needs the first argument true and error 1359, and the attempt must be below the
  // limit. So attempts 1 and 2 of 3 start again, and attempt 3 does not.
  EXPECT_TRUE(StartAgain(true, 1359, 1, 3));
  EXPECT_TRUE(StartAgain(true, 1359, 2, 3));
  EXPECT_FALSE(StartAgain(true, 1359, 3, 3));
  EXPECT_FALSE(StartAgain(false, 1359, 1, 3)) << "on Windows a lost start is a failure";
  EXPECT_FALSE(StartAgain(true, 2, 1, 3)) << "a missing program";
  EXPECT_FALSE(StartAgain(true, 0, 1, 3));
}

// A lenient lookup, as a Windows that trimmed, folded case or dropped a
// domain might be: what a case could reach through a sound program.
struct ToyLookup {
  std::map<std::wstring, Sid> accounts;
  // Find keeps what follows the last backslash and drops trailing spaces and dots, then leading
  // spaces. It compares the result with SameRight against each key, taking the first match in map
  // order. "NT AUTHORITY\LOCAL SERVICE" becomes "LOCAL SERVICE", and "CONTOSO\" becomes the empty
  // key.
  bool Find(const std::wstring& name, Sid* sid) const {
    std::wstring key = name;
    size_t slash = key.rfind(L'\\');
    if (slash != std::wstring::npos) key = key.substr(slash + 1);
    while (!key.empty() && (key.back() == L' ' || key.back() == L'.')) key.pop_back();
    while (!key.empty() && key[0] == L' ') key.erase(0, 1);
    for (const auto& account : accounts) {
      if (SameRight(account.first, key)) {
        *sid = account.second;
        return true;
      }
    }
    return false;
  }
};

CaseInputs Inputs() {
  CaseInputs inputs;
  // The first two accounts are marked made and the other three are not. The unknown domain, name
  // and right share the suffix 5e1f00d9, which no generated case name may contain.
  inputs.accounts = {{L"grc5e1f00d9", "test account", true},
                     {L"grc5e1f00d9 a.b", "account with a space and a dot", true},
                     {L"Everyone", "Everyone", false},
                     {L"NT AUTHORITY\\LOCAL SERVICE", "LOCAL SERVICE", false},
                     {L"alice", "current user", false}};
  inputs.computer = L"HOST";
  inputs.unknownDomain = L"grcd5e1f00d9";
  inputs.unknownName = L"grcn5e1f00d9";
  inputs.unknownRight = L"SeNoSuchLogonRight5e1f00d9";
  return inputs;
}

// GenerateCases must give the same list twice, with unique names free of the random suffix. The
// list may hold at most 3000 cases and must span three kinds, each non-empty. It yields nothing
// for empty inputs, or when the first test account was not made by this run.
TEST(ConformanceCases, AreTheSameEveryTimeUniqueAndBounded) {
  const std::vector<GeneratedCase> cases = GenerateCases(Inputs());
  const std::vector<GeneratedCase> again = GenerateCases(Inputs());
  ASSERT_EQ(cases.size(), again.size());
  std::set<std::string> names;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].name, again[i].name);
    EXPECT_EQ(cases[i].arguments, again[i].arguments) << cases[i].name;
    EXPECT_TRUE(names.insert(cases[i].name).second) << "twice: " << cases[i].name;
    EXPECT_EQ(cases[i].name.find("5e1f00d9"), std::string::npos) << "a random part in " << cases[i].name;
  }
  EXPECT_LE(cases.size(), 3000u);
  std::map<std::string, size_t> kinds;
  for (const auto& count : CountByKind(cases)) kinds[count.first] = count.second;
  EXPECT_EQ(kinds.size(), 3u);
  for (const auto& kind : kinds) EXPECT_GT(kind.second, 0u) << kind.first;
  EXPECT_TRUE(GenerateCases(CaseInputs()).empty());
  CaseInputs notMade = Inputs();
  notMade.accounts[0].made = false;
  EXPECT_TRUE(GenerateCases(notMade).empty()) << "no case changes a test account this run did not make";
}

TEST(ConformanceCases, NoCaseCanChangeAnAccountThisRunDidNotMake) {
  const CaseInputs inputs = Inputs();
  ToyLookup lookup;
  lookup.accounts = {{L"grc5e1f00d9", kMade},
                     {L"grc5e1f00d9 a.b", {1, 1, 0, 0, 0, 0, 0, 5, 2, 0, 0, 0}},
                     {L"Everyone", kEveryone},
                     {L"LOCAL SERVICE", {1, 1, 0, 0, 0, 0, 0, 5, 19, 0, 0, 0}},
                     {L"alice", {1, 1, 0, 0, 0, 0, 0, 5, 3, 0, 0, 0}}};
  // The second SID is the one the lookup gives "grc5e1f00d9 a.b", so both made accounts count.
  const std::vector<Sid> made = {kMade, {1, 1, 0, 0, 0, 0, 0, 5, 2, 0, 0, 0}};
  // The only cases held back are those whose words could reach the domain
  // (the empty name resolves to it, as Wine's lookup has it, and so does a
  // domain prefix with nothing after it in this lenient lookup), and, where
  // an account is named quendrix, lines that name no account.
  const Sid domain = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  // The empty key stands for the domain, so any name that trims to empty, such as "CONTOSO\",
  // reaches it.
  lookup.accounts[L""] = domain;
  // The second pass adds a quendrix account, so a line without -u, which falls back to the default
  // account, can reach an account not made.
  for (bool quendrixExists : {false, true}) {
    if (quendrixExists) lookup.accounts[L"quendrix"] = {1, 1, 0, 0, 0, 0, 0, 5, 4, 0, 0, 0};
    size_t heldBack = 0;
    for (const GeneratedCase& c : GenerateCases(inputs)) {
      std::vector<Sid> reaches;
      // Each name a case could send to a lookup that the lenient lookup resolves adds one
      // reachable SID.
      for (const std::wstring& name : NamesToResolve(c.arguments)) {
        Sid sid;
        if (lookup.Find(name, &sid)) reaches.push_back(sid);
      }
      std::string why;
      const bool mayRun = MayRunCase(c.program, c.arguments, ExistingRights(), reaches, made, &why);
      const bool namesAccount = std::find(c.arguments.begin(), c.arguments.end(), L"-u") != c.arguments.end();
      const bool reachesDomain = std::find(reaches.begin(), reaches.end(), domain) != reaches.end();
      if (!mayRun) {
        EXPECT_TRUE(reachesDomain || (quendrixExists && !namesAccount)) << c.name << ": " << why;
      }
      // heldBack counts only refusals the domain does not explain. It must be nonzero exactly when
      // quendrix exists.
      heldBack += mayRun || reachesDomain ? 0 : 1;
      // A grant with the default account meets only a right no account can
      // hold: another default would otherwise be granted a real one.
      Prediction p = Predict(c.program, c.arguments, 0);
      if (c.program == Program::kGrant && !p.usage && !namesAccount) {
        EXPECT_EQ(KindOfRight(p.right), RightKind::kUnknown) << c.name;
        EXPECT_NE(std::find(c.arguments.begin(), c.arguments.end(), L"+r"), c.arguments.end()) << c.name;
      }
      // And what a sound program changes is a made account's right.
      Sid sid;
      // Cases that change nothing are skipped: refused, usage, check, or a right no account can
      // hold.
      if (!mayRun || p.usage || c.program == Program::kCheck || c.rightKind == RightKind::kUnknown) continue;
      // Only a lookup-form account is followed, and the SID it resolves to must be one of the two
      // made.
      if (p.form == NameForm::kLookup && lookup.Find(p.account, &sid)) {
        EXPECT_TRUE(sid == made[0] || sid == made[1]) << c.name;
      }
    }
    EXPECT_EQ(heldBack > 0, quendrixExists);
  }
}

}  // namespace
