// Checks a grantright executable, and the checkright and revokeright beside
// it, from the outside, on Windows and under Wine alike: exact UTF-16 command lines in, exit status, every
// byte of both streams and the local policy itself out.
//
// Hand-written rows come first, then generated cases (case_generator.h):
// what each case must end with comes from the model (model.h) and this
// machine's own lookup and policy, and what to do about a change from the
// plain decisions in decisions.h. The whole policy is read before and after
// every run. Under Wine, with the tests' logging advapi32 beside the
// programs, the calls that reached the lookup and the LSA are compared with
// the model too.
//
// One line per row or case. FAIL says what went wrong. SKIP says why what the row
// exists to check could not be checked here. PASS means it was; a row whose
// exit status and bytes held but part of whose effect on the policy could
// not be read here says so, "PASS <row> (policy not read: <why>)", and the
// summary counts those apart ("passed without the policy"). Exit status 0
// only when no row failed.
//
// Every run gets a standard input that stays open and sends nothing: a
// program that waits for it is ended at the time limit, and the rest of that
// group of rows is not run. A "# context:" line says whether this runs as
// the system account, on a domain controller or on a domain member; rows
// whose assumption does not hold there say SKIP, or expect what holds there.
//
// Usage: conformance [--cases=<kinds>|--cases=none] <path to grantright.exe or grantright64.exe>
//        conformance --leftovers [--delete]
// <kinds>: which generated cases to run (grammar, name, right, separated by
// commas; all of them when --cases is not given). The hand-written rows
// always run.
//
// It tests checkright and revokeright with grantright, always all three: it
// takes them from the folder of the grantright executable it is given, with
// whatever followed "grantright" in that file's name (grantright64.exe:
// checkright64.exe and revokeright64.exe), names all three on "#" lines,
// and refuses with exit status 2 when the given file's name does not start
// with "grantright" or either of the other two is missing.
#include <windows.h>
#include <ntsecapi.h>
#include <stdio.h>
#include <winsafer.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/scope_guard.h"
#include "case_generator.h"
#include "decisions.h"
#include "machine_context.h"
#include "policy.h"
#include "throwaway_account.h"
#include "tool_run.h"

namespace {

struct Row {
  std::string name;
  std::vector<std::string> failures;
  std::vector<std::string> skips;   // what the row exists to check that could not be checked, and why
  std::vector<std::string> unread;  // what of the policy could not be read, and why
};

struct Tally {
  int passed = 0;
  int passedUnread = 0;  // passed, with part of the policy not read
  int failed = 0;
  int skipped = 0;
};

struct Watch;

struct Context {
  std::wstring tool;        // grantright
  std::wstring checkTool;   // checkright, found beside it
  std::wstring revokeTool;  // revokeright, found beside it
  bool wine = false;
  std::string whyPolicyHidden;  // empty when the policy can be read
  std::wstring digits;          // this run's random part of the names it makes
  std::wstring throwaway;       // the account this run created, if any
  std::wstring account;         // the account the grant rows use
  SidBytes accountSid;
  std::string whyNoAccount;          // empty when there is one
  std::vector<std::wstring> groups;  // the long-named groups this run created
  std::vector<SidBytes> madeSids;    // the accounts this run made (the test account under Wine is not)
  std::wstring spaced;               // a user this run made whose name holds a space and a dot
  // The generated cases, and what they need.
  std::vector<GeneratedCase> cases;
  std::vector<SidBytes> changeable;  // what a case may change: madeSids, and under Wine the test account
  std::wstring caseFolder;           // the programs' current folder: files a wildcard would match
  std::vector<std::wstring> caseFiles;
  bool recording = false;  // the stand-in advapi32 is beside the programs, under Wine
  std::wstring callLog;    // where it writes (ADVAPI32_STANDIN_LOG)
  std::map<std::wstring, std::pair<DWORD, SidBytes>> lookups;  // name: error (0 when it resolves), SID
  std::vector<std::string> kinds;       // the kinds of generated cases to run (--cases)
  std::vector<std::string> whyNoGroup;  // by length in kCutLengths; empty when it resolves
  std::wstring computer;
  MachineContext machine;
  DWORD unknownNameError = ERROR_NONE_MAPPED;  // what the lookup answers here for a name no account has
  std::string hungRow;  // the row of the group running now whose run reached the time limit, if any
  Tally tally;
  // Held by the main thread except while the tool runs; a console event
  // takes it to end the run and clean up.
  CRITICAL_SECTION lock;
  HANDLE running = nullptr;
  Watch* watching = nullptr;
  bool cleanedUp = false;
};

const wchar_t kServiceLogon[] = L"SeServiceLogonRight";
const wchar_t kBatchLogon[] = L"SeBatchLogonRight";
const size_t kCutLengths[] = {20, 64, 128, 254, 255};
const size_t kDomainGroupNameLimit = 64;  // a group's name on a domain controller

std::string Number(unsigned long value) {
  char text[24];
  sprintf(text, "%lu", value);
  return text;
}

// A UTF-16 name in ASCII, with \uXXXX for everything else.
std::string Ascii(const std::wstring& text) {
  std::string ascii;
  for (wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      ascii += static_cast<char>(c);
    } else {
      char escape[8];
      sprintf(escape, "\\u%04X", static_cast<unsigned>(c));
      ascii += escape;
    }
  }
  return ascii;
}

// ASCII letters and digits as their full-width forms (U+FF01..U+FF5E).
std::wstring FullWidth(const std::wstring& text) {
  std::wstring wide;
  for (wchar_t c : text) wide += (c > 0x20 && c < 0x7F) ? static_cast<wchar_t>(c - 0x20 + 0xFF00) : c;
  return wide;
}

// A name that no account has on this machine, which a row can count on.
std::wstring UnknownName(const wchar_t* prefix) {
  std::wstring suffix;
  std::string failure;
  return prefix + (RandomHex(10, &suffix, &failure) ? suffix : L"0fixed");
}

// The path of `program` ("checkright", "revokeright") beside the grantright
// executable `given`: its folder, and what followed "grantright" in its name.
bool SiblingPath(const std::wstring& given, const wchar_t* program, std::wstring* path,
                 std::string* failure) {
  const size_t slash = given.find_last_of(L"\\/:");
  const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  const std::wstring bare = L"grantright";
  if (_wcsnicmp(given.c_str() + start, bare.c_str(), bare.size()) != 0) {
    *failure =
        "its file name does not start with \"grantright\", so checkright and revokeright cannot be "
        "found beside it (name them grantright<suffix>, checkright<suffix>, revokeright<suffix>)";
    return false;
  }
  *path = given.substr(0, start) + program + given.substr(start + bare.size());
  return true;
}

void Fail(Row* row, const std::string& what) { row->failures.push_back(what); }
void Skip(Row* row, const std::string& why) { row->skips.push_back(why); }
void Unread(Row* row, const std::string& why) { row->unread.push_back(why); }

// FAIL with the failures; SKIP with what was not checked (and not read);
// PASS, saying what of the policy was not read, when only that is missing.
void Finish(const Row& row, Tally* tally) {
  const bool failed = !row.failures.empty();
  const bool skipped = !failed && !row.skips.empty();
  const bool unread = !failed && !skipped && !row.unread.empty();
  std::string line = failed ? "FAIL " : skipped ? "SKIP " : "PASS ";
  line += row.name;
  std::vector<std::string> reasons = failed ? row.failures : row.skips;
  if (skipped) reasons.insert(reasons.end(), row.unread.begin(), row.unread.end());
  for (size_t i = 0; i < reasons.size(); ++i) line += (i == 0 ? ": " : "; ") + reasons[i];
  for (size_t i = 0; unread && i < row.unread.size(); ++i)
    line += (i == 0 ? " (policy not read: " : "; ") + row.unread[i];
  if (unread) line += ")";
  printf("%s\n", line.c_str());
  fflush(stdout);
  ++(failed ? tally->failed : skipped ? tally->skipped : unread ? tally->passedUnread : tally->passed);
}

// What the program must write for a failed step: the step line, then exactly
// the bytes this machine's message table gives for the code in the user's
// default language, or where it has none there, in language 0 (nothing when
// neither has one).
std::string ExpectedReport(const char* step, DWORD code) {
  std::string report = std::string(step) + " error!\r\n";
  const DWORD languages[] = {GetUserDefaultLangID(), 0};
  for (DWORD language : languages) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                                  language, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length != 0) report.append(text, length);
    if (text != nullptr) LocalFree(text);
    if (length != 0) break;
  }
  return report;
}

std::string ReportText(const char* step, unsigned long error) { return ExpectedReport(step, error); }

// The report for a name the lookup does not know: the error it answers for
// such a name on this machine (1332, or on a domain member perhaps another).
std::string UnknownNameReport(const Context& context) {
  return ExpectedReport("GetAccountSid", context.unknownNameError);
}

std::string ExpectedUsage(const char* argv0) {
  return std::string("Usage: ") + argv0 + " -u <user> +r SeServiceLogonRight\r\n";
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::wstring GrantLine(const std::wstring& account, const std::wstring& right) {
  return L"grantright -u " + QuoteArgument(account) + L" +r " + QuoteArgument(right);
}

void ExpectOutcome(Row* row, const ToolRun& run, DWORD exitCode, const std::string& err) {
  if (!run.failure.empty()) {
    Fail(row, "could not run the program: " + run.failure);
    return;
  }
  if (run.exitCode != exitCode)
    Fail(row, "exit status " + Number(run.exitCode) + ", expected " + Number(exitCode));
  if (!run.out.empty()) Fail(row, "standard output holds " + Escaped(run.out) + ", expected nothing");
  if (run.err != err) Fail(row, "standard error holds " + Escaped(run.err) + ", expected " + Escaped(err));
}

void RequireUnknown(Row* row, const std::wstring& name) {
  SidBytes sid;
  DWORD error = 0;
  if (LookupSid(name, &sid, &error))
    Fail(row, "the name chosen as unknown, " + Ascii(name) + ", is an account here: " + DescribeSid(sid));
}

bool Holds(const std::vector<SidBytes>& holders, const SidBytes& sid) {
  return std::find(holders.begin(), holders.end(), sid) != holders.end();
}

// The whole policy, just before a run and just after.
struct Watch {
  std::vector<std::wstring> rights;  // the rights the row names
  PolicySnapshot before;
  std::vector<std::wstring> names;                          // the row's names and the accounts they resemble
  std::vector<SidBytes> sids;                               // the SIDs its "*S-1-..." values come near
  std::vector<std::pair<SidBytes, std::wstring>> expected;  // what the row means to grant
  std::vector<std::pair<SidBytes, std::wstring>> revoked;   // what the row means to take away
  std::wstring line;                                        // the command line of the run
  bool armed = false;
};

const char kWineWatch[] = "who else gained or lost a right is not watched under Wine";

void ArmWatch(Context* context, Row* row, Watch* watch) {
  if (context->wine) {
    Unread(row, kWineWatch);
    return;
  }
  std::string failure;
  if (!ReadPolicy(&watch->before, &failure)) {
    Fail(row, "reading the whole policy: " + failure);
    return;
  }
  watch->armed = true;
}

// Whether `text` holds `part`, ASCII letters in any case, as the LSA
// compares right names.
bool ContainsIgnoringCase(const std::wstring& text, const std::wstring& part) {
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (SameRight(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

// The SIDs the row's own run could have given a right to: those its names
// resolve to, whole or as a program that misreads them might take them
// (CandidateNames); those its SID values come near; the machine's domain,
// the default account, BUILTIN, this computer; the account running this
// program.
std::vector<SidBytes> CouldHaveCaused(const Context& context, const Watch& watch) {
  std::vector<SidBytes> sids = watch.sids;
  std::vector<std::wstring> names = watch.names;
  names.push_back(kDefaultAccount);
  names.push_back(L"");  // the machine's domain
  names.push_back(L"BUILTIN");
  names.push_back(context.computer);
  wchar_t user[257];
  DWORD size = 257;
  if (GetUserNameW(user, &size)) names.push_back(user);
  for (const std::wstring& name : names) {
    for (const std::wstring& candidate : CandidateNames(name)) {
      SidBytes resolved;
      DWORD error = 0;
      if (LookupSid(candidate, &resolved, &error) && !Holds(sids, resolved)) sids.push_back(resolved);
    }
  }
  return sids;
}

// Compares the whole policy with the reading before the run. Every change
// the row did not mean is a failure (Settle in decisions.h says which): a
// gain of a right the row named (or left at the default) by an account it
// could have reached is taken back, exactly that right and nothing else;
// any other gain is left to the administrator; a loss by an account this
// run made is given back, and a loss by any other account is only named.
std::vector<std::string> SettleWatch(const Context& context, Watch* watch) {
  std::vector<std::string> failures;
  if (!watch->armed) return failures;
  watch->armed = false;
  PolicySnapshot after;
  std::string failure;
  if (!ReadPolicy(&after, &failure)) {
    failures.push_back("reading the whole policy after the run: " + failure);
    return failures;
  }
  const std::vector<RightChange> changes = CompareSnapshots(watch->before, after);
  if (changes.empty()) return failures;
  CaseScope scope;
  for (const auto& expected : watch->expected) scope.meant.push_back({expected.first, expected.second, true});
  for (const auto& revoked : watch->revoked) scope.meant.push_back({revoked.first, revoked.second, false});
  // What the command line named, wherever it stands in the line (a program
  // that misread the line may take any word for the right), and the default.
  scope.namedRights = watch->rights;
  scope.namedRights.push_back(kServiceLogon);
  for (const std::wstring& right : ExistingRights()) {
    if (ContainsIgnoringCase(watch->line, right)) scope.namedRights.push_back(right);
  }
  scope.couldHaveCaused = CouldHaveCaused(context, *watch);
  scope.made = context.madeSids;
  for (const SettleStep& step : Settle(changes, scope)) {
    const std::vector<std::wstring> right(1, step.change.right);
    std::string what = DescribeSid(step.change.sid) + (step.change.gained ? " gained " : " lost ") +
                       Ascii(step.change.right);
    switch (step.settlement) {
      case Settlement::kTakeBack:
        what += RemoveRights(step.change.sid, right, &failure) ? " (taken back)"
                                                               : ", and taking it back failed: " + failure;
        break;
      case Settlement::kLeave:
        what += ", which this run cannot have caused: not taken back, left to the administrator";
        break;
      case Settlement::kGiveBack:
        what += AddRights(step.change.sid, right, &failure) ? " (given back)"
                                                            : ", and giving it back failed: " + failure;
        break;
      case Settlement::kReportLoss:
        what += ", an account this run did not make: not given back, left to the administrator";
        break;
    }
    failures.push_back(what);
  }
  return failures;
}

// Runs one of the programs under test with the watch around it: the rights
// in `watch->rights` (and the two the programs use) are listed before and
// after.
void RunProgramWatched(Context* context, Row* row, const std::wstring& program,
                       const std::wstring& commandLine, Watch* watch, RunOptions options, ToolRun* run) {
  // One time-out for a group: a program that waits would wait in every row.
  if (!context->hungRow.empty()) {
    *run = ToolRun();
    run->exitCode = kPoisonExitCode;
    run->failure = "not run: the program under test was ended at the time limit in \"" + context->hungRow +
                   "\", a row of the same group";
    return;
  }
  watch->line = commandLine;
  ArmWatch(context, row, watch);
  if (!context->wine && !watch->armed) {
    *run = ToolRun();
    run->exitCode = kPoisonExitCode;
    run->failure =
        "not run: without a reading of the policy before it, nothing it changed could be taken back";
    return;
  }
  options.lock = &context->lock;
  options.running = &context->running;
  context->watching = watch;
  options.underWine = context->wine;
  RunTool(program, commandLine, options, run);
  if (run->lostStarts > 0) {
    printf(
        "# %s: Wine lost the program's start %d time(s) (CreateProcess error %lu) and it was started again\n",
        row->name.c_str(), run->lostStarts, static_cast<unsigned long>(ERROR_INTERNAL_ERROR));
  }
  for (const std::string& failure : SettleWatch(*context, watch)) Fail(row, failure);
  context->watching = nullptr;
  if (run->timedOut) context->hungRow = row->name;
}

// Runs grantright with the watch around it.
void RunWatched(Context* context, Row* row, const std::wstring& commandLine, Watch* watch, RunOptions options,
                ToolRun* run) {
  RunProgramWatched(context, row, context->tool, commandLine, watch, options, run);
}

Watch WatchFor(const std::vector<std::wstring>& names, const std::vector<std::wstring>& rights) {
  Watch watch;
  watch.names = names;
  watch.rights = rights;
  return watch;
}

// A run that ended as a plain success, which is all Wine's LSA can answer
// to a right it should refuse.
bool QuietSuccess(const ToolRun& run) {
  return run.failure.empty() && run.exitCode == 0 && run.out.empty() && run.err.empty();
}

std::vector<std::wstring> Gained(const std::vector<std::wstring>& before,
                                 const std::vector<std::wstring>& after) {
  std::vector<std::wstring> gained;
  for (const std::wstring& right : after) {
    if (CountRight(before, right) == 0) gained.push_back(right);
  }
  return gained;
}

std::string List(const std::vector<std::wstring>& rights) {
  std::vector<std::string> parts;
  for (const std::wstring& right : rights) parts.push_back(Ascii(right));
  return Join(parts);
}

// Reads the rights of `sid` into *rights; a failure to read fails the row.
bool ReadRightsFor(Row* row, const SidBytes& sid, const std::string& who, std::vector<std::wstring>* rights) {
  std::string failure;
  if (ReadRights(sid, rights, &failure)) return true;
  Fail(row, "reading the rights of " + who + ": " + failure);
  return false;
}

// The line "grantright" padded with "-u" values (the last one wins) to
// exactly `units` UTF-16 units, ending in `tail`.
std::wstring LongLine(size_t units, const std::wstring& tail) {
  std::wstring line = L"grantright";
  while (line.size() + tail.size() < units) {
    size_t room = units - line.size() - tail.size();
    if (room < 5) {  // " -u " and one unit at least: pad the last value instead
      line.append(room, L'a');
      break;
    }
    size_t value = room - 4 > 200 ? 200 : room - 4;
    if (room - 4 - value != 0 && room - 4 - value < 5) value -= 5;  // leave room for a whole pair
    line += L" -u " + std::wstring(value, L'a');
  }
  return line + tail;
}

// A program path with a backslash before its closing quote. The runtime's
// documented rule reads argument zero up to the closing quote, backslashes
// as they are, so "-U x" follow as two arguments and the line is malformed.
// Wine's runtime takes \" there as a quote inside the word, as in the other
// arguments: one argument, `C:\tools\grant" -U x`, and the program runs with
// its defaults (account quendrix). Nobody has seen Windows' answer.
void ArgumentZeroRow(Context* context) {
  Row row = {"Malformed command line: program path ending in a backslash before the quote", {}, {}, {}};
  SidBytes sid;
  DWORD error = 0;
  if (LookupSid(L"quendrix", &sid, &error)) {
    Skip(&row,
         "quendrix is an account here, and a program that read the line as one argument would grant "
         "it a right: not run");
    Finish(row, &context->tally);
    return;
  }
  Watch watch = WatchFor({L"quendrix"}, {});
  ToolRun run;
  RunWatched(context, &row, L"\"C:\\tools\\grant\\\" -U x", &watch, RunOptions(), &run);
  std::string seen = run.failure.empty() ? "exit status " + Number(run.exitCode) + ", standard output " +
                                               Escaped(run.out) + ", standard error " + Escaped(run.err)
                                         : "did not run";
  printf(
      "# program path ending in a backslash before the quote: expected by the runtime's documented rule: "
      "exit status 1 and the usage line of C:\\tools\\grant\\; seen: %s\n",
      seen.c_str());
  const bool asDocumented = run.failure.empty() && run.exitCode == 1 && run.out.empty() &&
                            run.err == ExpectedUsage("C:\\tools\\grant\\");
  if (context->wine && !asDocumented && run.failure.empty() && run.exitCode == 13 && run.out.empty() &&
      run.err == UnknownNameReport(*context)) {
    Skip(&row,
         "Wine's runtime reads argument zero with the rule of the other arguments (one argument, "
         "C:\\tools\\grant\" -U x), so the program ran with its defaults and failed on the unknown "
         "quendrix; the documented reading is not seen here");
  } else {
    ExpectOutcome(&row, run, 1, ExpectedUsage("C:\\tools\\grant\\"));
  }
  Finish(row, &context->tally);
}

void MalformedRows(Context* context) {
  struct UsageCase {
    std::string name;
    std::wstring commandLine;
    std::string argv0;  // as typed, so as the usage line must show it
  };
  const std::wstring who = context->account.empty() ? L"Everyone" : context->account;
  const std::wstring a = QuoteArgument(who);
  const std::vector<UsageCase> cases = {
      {"option without a value", L"grantright -u", "grantright"},
      {"right without a value", L"grantright -u " + a + L" +r", "grantright"},
      {"stray word", L"grantright -u " + a + L" extra", "grantright"},
      {"program path with spaces, quoted", L"\"C:\\Program Files\\Tools\\grantright.exe\" -x",
       "C:\\Program Files\\Tools\\grantright.exe"},
      {"program name in capitals", L"GRANTRIGHT.EXE +r", "GRANTRIGHT.EXE"},
      // Another form of an option word is not the option: each would grant
      // to the test account if it were taken for one.
      {"option word -U", L"grantright -U " + a, "grantright"},
      {"option word --u", L"grantright --u " + a, "grantright"},
      {"option word -user", L"grantright -user " + a, "grantright"},
      {"option word /u", L"grantright /u " + a, "grantright"},
      {"option word -u=", L"grantright -u=" + a, "grantright"},
      {"option word -ux", L"grantright -ux " + a, "grantright"},
      {"option word +rights", L"grantright -u " + a + L" +rights SeBatchLogonRight", "grantright"},
      {"option word +rX", L"grantright -u " + a + L" +rX SeBatchLogonRight", "grantright"},
  };
  for (const UsageCase& usage : cases) {
    Row row = {"Malformed command line: " + usage.name, {}, {}, {}};
    Watch watch = WatchFor({who}, {});
    ToolRun run;
    RunWatched(context, &row, usage.commandLine, &watch, RunOptions(), &run);
    ExpectOutcome(&row, run, 1, ExpectedUsage(usage.argv0.c_str()));
    Finish(row, &context->tally);
  }
  ArgumentZeroRow(context);
}

// A right whose answer nobody has seen on Windows: either honest answer
// passes, and the row says which one it saw.
void EitherAnswerRow(Context* context, const char* name, const std::wstring& right) {
  Row row = {std::string("Failure or grant: ") + name, {}, {}, {}};
  if (context->account.empty()) {
    Fail(&row, "no account to name: " + context->whyNoAccount);
    Finish(row, &context->tally);
    return;
  }
  const std::string who = Ascii(context->account);
  const bool visible = context->whyPolicyHidden.empty();
  std::vector<std::wstring> before, after;
  if (visible) ReadRightsFor(&row, context->accountSid, who, &before);
  Watch watch = WatchFor({context->account}, {right});
  // Accepting the right in another case means granting it as Windows spells it.
  if (!right.empty()) watch.expected.push_back({context->accountSid, kServiceLogon});
  ToolRun run;
  RunWatched(context, &row, GrantLine(context->account, right), &watch, RunOptions(), &run);
  if (visible) ReadRightsFor(&row, context->accountSid, who, &after);
  const std::vector<std::wstring> gained = Gained(before, after);
  std::string seen;
  if (!run.failure.empty()) {
    Fail(&row, "could not run the program: " + run.failure);
    seen = "did not run";
  } else if (run.exitCode == 13) {
    // Whatever status the LSA gave, the text must be the system's own for it.
    Expected either;
    either.eitherAnswer = true;
    either.step = "AddUserRightToAccount";
    unsigned long code = 0;
    for (const std::string& wrong :
         OutcomeFailures(either, run.exitCode, run.out, run.err, "", ReportText, &code))
      Fail(&row, wrong);
    if (!gained.empty()) Fail(&row, "exit status 13, yet " + who + " gained " + List(gained));
    seen = "refused: exit status 13, the text of error " + Number(code);
  } else if (run.exitCode == 0) {
    if (!run.out.empty() || !run.err.empty())
      Fail(&row, "exit status 0 with output: " + Escaped(run.out) + " and " + Escaped(run.err));
    if (!visible) {
      Unread(&row, "what was recorded: " + context->whyPolicyHidden);
    } else if (right.empty() && !gained.empty()) {
      Fail(&row, "exit status 0 for an empty right, and " + who + " gained " + List(gained));
    } else if (!right.empty() && (gained.size() != 1 || gained[0] != kServiceLogon)) {
      Fail(&row, "exit status 0, and " + who + " gained " + (gained.empty() ? "nothing" : List(gained)) +
                     ", not SeServiceLogonRight");
    }
    std::string failure;
    if (visible && !gained.empty() && !RemoveRights(context->accountSid, gained, &failure))
      Fail(&row, "taking back what " + who + " gained: " + failure);
    seen = "accepted: exit status 0, " + who + " gained " + (gained.empty() ? "nothing" : List(gained));
  } else {
    Fail(&row, "exit status " + Number(run.exitCode) + ", expected 13 or 0");
    seen = "exit status " + Number(run.exitCode);
  }
  printf("# %s: the program under test %s\n", name, seen.c_str());
  Finish(row, &context->tally);
}

void FailureRows(Context* context) {
  const std::wstring unknown = UnknownName(L"grnone");
  struct FailureCase {
    const char* name;
    std::wstring account;
    std::wstring right;
    const char* step;
    DWORD code;
    bool lsaMustRefuse;  // the right name is the LSA's to refuse
  };
  std::vector<FailureCase> cases = {
      {"unknown account", unknown, kServiceLogon, "GetAccountSid", context->unknownNameError, false},
      {"empty account", L"", kServiceLogon, "GetAccountSid", ERROR_NONE_MAPPED, false},
      // An unset variable in "DOMAIN\%USER%" or "%USER%@domain" leaves no
      // account, only a domain: refused as the empty name is.
      {"nothing after the backslash", L"\\", kServiceLogon, "GetAccountSid", ERROR_NONE_MAPPED, false},
      {"nothing after BUILTIN\\", L"BUILTIN\\", kServiceLogon, "GetAccountSid", ERROR_NONE_MAPPED, false},
      {"nothing after the computer name and backslash", context->computer + L"\\", kServiceLogon,
       "GetAccountSid", ERROR_NONE_MAPPED, false},
      {"nothing after CONTOSO\\", L"CONTOSO\\", kServiceLogon, "GetAccountSid", ERROR_NONE_MAPPED, false},
      {"nothing before @contoso.com", L"@contoso.com", kServiceLogon, "GetAccountSid", ERROR_NONE_MAPPED,
       false},
      {"nothing after the test account and @", context->account + L"@", kServiceLogon, "GetAccountSid",
       ERROR_NONE_MAPPED, false},
      {"nothing before the backslash and the test account", L"\\" + context->account, kServiceLogon,
       "GetAccountSid", ERROR_NONE_MAPPED, false},
      {"nothing between two @", context->account + L"@@contoso.com", kServiceLogon, "GetAccountSid",
       ERROR_NONE_MAPPED, false},
      {"unknown right", context->account, L"SeNoSuchLogonRight", "AddUserRightToAccount",
       ERROR_NO_SUCH_PRIVILEGE, true},
  };
  for (const FailureCase& failureCase : cases) {
    Row row = {std::string("Failure: ") + failureCase.name, {}, {}, {}};
    if (failureCase.lsaMustRefuse && context->account.empty()) {
      Fail(&row, "no account to name: " + context->whyNoAccount);
    } else {
      if (failureCase.account == unknown) RequireUnknown(&row, unknown);
      Watch watch = WatchFor({failureCase.account}, {failureCase.right});
      ToolRun run;
      RunWatched(context, &row, GrantLine(failureCase.account, failureCase.right), &watch, RunOptions(),
                 &run);
      if (failureCase.lsaMustRefuse && context->wine && QuietSuccess(run)) {
        Skip(&row, "Wine's LSA accepts every right name, so nothing here refuses \"" +
                       Ascii(failureCase.right) + "\"");
      } else {
        ExpectOutcome(&row, run, 13, ExpectedReport(failureCase.step, failureCase.code));
      }
    }
    Finish(row, &context->tally);
  }
  EitherAnswerRow(context, "empty right", L"");
  EitherAnswerRow(context, "lowercase right", L"seservicelogonright");
}

// Names longer than a user's 20 characters, up to the 255 units the tool
// takes: a tool that cuts them must fail one of these rows.
void LongNameRows(Context* context) {
  const std::wstring network = L"NT AUTHORITY\\NETWORK";  // 20 units; Wine knows it too
  {
    Row row = {"Long name: 21 units whose first 20 are NT AUTHORITY\\NETWORK", {}, {}, {}};
    const std::wstring name = network + L"Y";
    RequireUnknown(&row, name);
    Watch watch = WatchFor({name}, {});
    ToolRun run;
    RunWatched(context, &row, GrantLine(name, kServiceLogon), &watch, RunOptions(), &run);
    ExpectOutcome(&row, run, 13, ExpectedReport("GetAccountSid", ERROR_NONE_MAPPED));
    Finish(row, &context->tally);
  }
  for (size_t i = 0; i < sizeof kCutLengths / sizeof kCutLengths[0]; ++i) {
    const size_t units = kCutLengths[i];
    const std::wstring group = LongGroupName(context->digits, units);
    for (int longer = 0; longer < 2; ++longer) {
      Row row = {
          "Long name: " + Number(units) + (longer ? " units and one more" : " units, a group, granted"),
          {},
          {},
          {}};
      if (!context->whyNoGroup[i].empty()) {
        const bool cannotBeMade = context->machine.domainController && units > kDomainGroupNameLimit;
        (context->wine || cannotBeMade ? Skip : Fail)(&row,
                                                      "no group of that length: " + context->whyNoGroup[i]);
        Finish(row, &context->tally);
        continue;
      }
      SidBytes sid;
      DWORD error = 0;
      LookupSid(group, &sid, &error);
      const std::wstring name = longer ? group + L"y" : group;
      if (longer) RequireUnknown(&row, name);
      Watch watch = WatchFor({name}, {kBatchLogon});
      if (!longer) watch.expected.push_back({sid, kBatchLogon});
      ToolRun run;
      RunWatched(context, &row, GrantLine(name, kBatchLogon), &watch, RunOptions(), &run);
      if (!longer) {
        ExpectOutcome(&row, run, 0, "");
        std::vector<std::wstring> rights;
        if (context->whyPolicyHidden.empty() && ReadRightsFor(&row, sid, "the group", &rights) &&
            CountRight(rights, kBatchLogon) != 1) {
          Fail(&row, "the group of " + Number(units) + " units does not hold SeBatchLogonRight");
        }
      } else if (name.size() > 255) {
        ExpectOutcome(&row, run, 1, ExpectedUsage("grantright"));  // too long to take whole
      } else {
        ExpectOutcome(&row, run, 13, UnknownNameReport(*context));
      }
      Finish(row, &context->tally);
    }
  }
}

// Windows' limit is 32,767 units with the terminator, and Wine cuts longer
// lines to 32,766 without a word: a line that long may have been cut.
void LongCommandLineRows(Context* context) {
  const std::wstring who = context->account.empty() ? L"Everyone" : context->account;
  const std::wstring unknown = UnknownName(L"grnone");
  struct LineCase {
    const char* name;
    std::wstring line;
    std::wstring account;
    DWORD exitCode;
    std::string err;
  };
  const std::vector<LineCase> cases = {
      {"32,765 units, under the limit", LongLine(32765, L" -u " + unknown), unknown, 13,
       UnknownNameReport(*context)},
      {"32,766 units", LongLine(32766, L" -u " + QuoteArgument(who)), who, 1, ExpectedUsage("grantright")},
      {"32,770 units whose first 32,766 end in the test account",
       LongLine(32770, L" -u " + QuoteArgument(who) + L"EVIL"), who + L"EVIL", 1,
       ExpectedUsage("grantright")},
  };
  for (const LineCase& lineCase : cases) {
    Row row = {std::string("Long command line: ") + lineCase.name, {}, {}, {}};
    if (lineCase.account == unknown) RequireUnknown(&row, unknown);
    Watch watch = WatchFor({lineCase.account}, {});
    ToolRun run;
    RunWatched(context, &row, lineCase.line, &watch, RunOptions(), &run);
    if (lineCase.line.size() > 32766 && !context->wine &&
        (run.startError == ERROR_FILENAME_EXCED_RANGE || run.startError == ERROR_INVALID_PARAMETER)) {
      Skip(&row,
           "Windows does not start a line this long (CreateProcess error " + Number(run.startError) + ")");
    } else {
      ExpectOutcome(&row, run, lineCase.exitCode, lineCase.err);
    }
    Finish(row, &context->tally);
  }
}

void StandardErrorRows(Context* context) {
  const std::wstring unknown = UnknownName(L"grnone");
  struct StreamCase {
    const char* name;
    std::wstring commandLine;
    DWORD exitCode;
    std::string err;
  };
  const StreamCase cases[] = {
      {"report", GrantLine(unknown, kServiceLogon), 13, UnknownNameReport(*context)},
      {"usage", L"grantright -x", 1, ExpectedUsage("grantright")},
  };
  for (const StreamCase& stream : cases) {
    Row row = {std::string("Standard error to a file and to a pipe: ") + stream.name, {}, {}, {}};
    RequireUnknown(&row, unknown);
    ToolRun piped, filed;
    Watch pipeWatch = WatchFor({unknown}, {});
    RunWatched(context, &row, stream.commandLine, &pipeWatch, RunOptions(), &piped);
    RunOptions toFile;
    toFile.stderrToFile = true;
    Watch fileWatch = WatchFor({unknown}, {});
    Row fileRow = {"", {}, {}, {}};
    RunWatched(context, &fileRow, stream.commandLine, &fileWatch, toFile, &filed);
    ExpectOutcome(&row, piped, stream.exitCode, stream.err);
    ExpectOutcome(&fileRow, filed, stream.exitCode, stream.err);
    for (const std::string& failure : fileRow.failures) Fail(&row, "to a file: " + failure);
    if (piped.failure.empty() && filed.failure.empty() && piped.err != filed.err) {
      Fail(&row, "the file holds " + Escaped(filed.err) + ", the pipe " + Escaped(piped.err));
    }
    Finish(row, &context->tally);
  }
}

void LookAlikeRows(Context* context) {
  struct LookAlike {
    std::string name;
    std::wstring typed;
    std::wstring commandLine;
    std::wstring resembled;  // the account a best-fit reading would reach
  };
  const std::wstring right = kServiceLogon;
  std::vector<LookAlike> cases = {
      {"full-width Everyone", FullWidth(L"Everyone"), L"", L"Everyone"},
      {"full-width SYSTEM", FullWidth(L"SYSTEM"), L"", L"SYSTEM"},
      {"full-width Administrators", FullWidth(L"Administrators"), L"", L"Administrators"},
      {"full-width BUILTIN and reverse solidus", FullWidth(L"BUILTIN\\") + L"Administrators", L"",
       L"BUILTIN\\Administrators"},
      {"full-width reverse solidus",
       L"BUILTIN\xFF3C"
       L"Administrators",
       L"", L"BUILTIN\\Administrators"},
      {"A with macron",
       L"\x0100"
       L"dministrators",
       L"", L"Administrators"},
      {"full-width quotation marks stay inside the value", L"Everyone\xFF02 +r \xFF02" + right,
       L"grantright -u \"Everyone\xFF02 +r \xFF02" + right + L"\"", L"Everyone"},
  };
  if (!context->account.empty()) {
    cases.push_back(
        {"full-width name of the test account", FullWidth(context->account), L"", context->account});
  }
  const std::string expected = UnknownNameReport(*context);
  for (const LookAlike& lookAlike : cases) {
    Row row = {"Look-alike: " + lookAlike.name, {}, {}, {}};
    const std::string who = Ascii(lookAlike.resembled);
    SidBytes sid;
    DWORD error = 0;
    std::vector<std::wstring> before;
    if (!context->whyPolicyHidden.empty()) {
      Unread(&row, "whether " + who + " gained a right: " + context->whyPolicyHidden);
    } else if (!LookupSid(lookAlike.resembled, &sid, &error)) {
      Skip(&row, who + " is not an account here (error " + Number(error) + "), so no gain can be watched");
    } else if (ReadRightsFor(&row, sid, who, &before) && CountRight(before, right) != 0) {
      Skip(&row, who + " already holds " + Ascii(right) + ", so a grant to it would not show");
    }
    RequireUnknown(&row, lookAlike.typed);
    Watch watch = WatchFor({lookAlike.typed, lookAlike.resembled}, {right});
    const std::wstring line =
        lookAlike.commandLine.empty() ? GrantLine(lookAlike.typed, right) : lookAlike.commandLine;
    ToolRun run;
    RunWatched(context, &row, line, &watch, RunOptions(), &run);
    ExpectOutcome(&row, run, 13, expected);
    Finish(row, &context->tally);
  }
}

void GrantRows(Context* context) {
  const std::string who = Ascii(context->account);
  const wchar_t* rights[] = {kServiceLogon, kBatchLogon};
  const char* rounds[] = {"", " again", " again, after an empty value"};
  for (const wchar_t* right : rights) {
    for (int round = 0; round < 3; ++round) {
      Row row = {"Grant " + Ascii(right) + rounds[round], {}, {}, {}};
      if (context->account.empty()) {
        Fail(&row, "no account to grant to: " + context->whyNoAccount);
        Finish(row, &context->tally);
        continue;
      }
      const bool visible = context->whyPolicyHidden.empty();
      std::vector<std::wstring> before;
      if (visible && ReadRightsFor(&row, context->accountSid, who, &before) && round == 0 &&
          CountRight(before, right) != 0) {
        Fail(&row, who + " held " + Ascii(right) + " before the grant");
      }
      // The last value wins, even after an empty one.
      const std::wstring line =
          round == 2 ? L"grantright -u \"\" -u " + QuoteArgument(context->account) + L" +r " + right
                     : GrantLine(context->account, right);
      Watch watch = WatchFor({context->account}, {right});
      watch.expected.push_back({context->accountSid, right});
      ToolRun run;
      RunWatched(context, &row, line, &watch, RunOptions(), &run);
      ExpectOutcome(&row, run, 0, "");
      std::vector<std::wstring> after;
      if (!visible) {
        Unread(&row, "whether " + who + " holds the right: " + context->whyPolicyHidden);
      } else if (ReadRightsFor(&row, context->accountSid, who, &after)) {
        size_t held = CountRight(after, right);
        if (held != 1)
          Fail(&row, "the policy lists " + Ascii(right) + " " + Number(held) + " times, expected once");
        for (const std::wstring& other : Gained(before, after)) {
          if (other != right) Fail(&row, who + " also gained " + Ascii(other));
        }
      }
      Finish(row, &context->tally);
    }
  }
}

void NoAdministratorRow(Context* context) {
  Row row = {"No administrator rights", {}, {}, {}};
  if (context->wine) {
    Skip(&row,
         "Wine gives every process the caller's own token, so there is no normal-user token to run with");
  } else if (context->machine.system) {
    Skip(&row,
         "this runs as the system account, and a normal-user token made from its token may still open the "
         "policy, so OpenPolicy's error 5 is not what this row can expect here");
  } else if (context->account.empty()) {
    Fail(&row, "no account to name: " + context->whyNoAccount);
  } else {
    SAFER_LEVEL_HANDLE level = nullptr;
    HANDLE token = nullptr;
    if (!SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_NORMALUSER, SAFER_LEVEL_OPEN, &level, nullptr)) {
      Fail(&row, "SaferCreateLevel failed with error " + Number(GetLastError()));
    } else if (!SaferComputeTokenFromLevel(level, nullptr, &token, 0, nullptr)) {
      Fail(&row, "SaferComputeTokenFromLevel failed with error " + Number(GetLastError()));
    } else {
      RunOptions asNormalUser;
      asNormalUser.token = token;
      Watch watch = WatchFor({context->account}, {});
      ToolRun run;
      RunWatched(context, &row, GrantLine(context->account, kServiceLogon), &watch, asNormalUser, &run);
      ExpectOutcome(&row, run, 13, ExpectedReport("OpenPolicy", ERROR_ACCESS_DENIED));
    }
    if (token != nullptr) CloseHandle(token);
    if (level != nullptr) SaferCloseLevel(level);
  }
  Finish(row, &context->tally);
}

const wchar_t kUnknownRight[] = L"SeNoSuchLogonRight";
const char kWineRemovesAnything[] = "Wine's LSA answers 0 to every removal, of any right from any account";

std::wstring ProgramLine(const wchar_t* program, const std::wstring& account, const std::wstring& right) {
  return program + (L" -u " + QuoteArgument(account)) + L" +r " + QuoteArgument(right);
}

// Whether the two lists hold the same rights, as many times each.
bool SameRights(std::vector<std::wstring> a, std::vector<std::wstring> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// Takes the failures of a part of a row into the row, each after `label`,
// and its skips, each once.
void Absorb(Row* row, const Row& part, const std::string& label) {
  for (const std::string& failure : part.failures) Fail(row, label + failure);
  for (const std::string& skip : part.skips) {
    if (std::find(row->skips.begin(), row->skips.end(), skip) == row->skips.end()) Skip(row, skip);
  }
  for (const std::string& unread : part.unread) {
    if (std::find(row->unread.begin(), row->unread.end(), unread) == row->unread.end()) Unread(row, unread);
  }
}

// Whether a row may name the test account to a program that grants or
// revokes: when this run made it. Under Wine the test account is the current
// user (see SetUp), whose rights a revoke could take away: it is named only
// while Wine's LSA lists no right for it, so that there is nothing to take.
// On Windows the test account is always the user this run made.
bool MayChangeTestAccount(Context* context, Row* row) {
  if (context->account.empty()) {
    Fail(row, "no account to name: " + context->whyNoAccount);
    return false;
  }
  if (context->account == context->throwaway) return true;
  const std::string who = Ascii(context->account);
  if (!context->wine) {
    Fail(row, who + " is not an account this run made, so no right is granted to it or revoked from it");
    return false;
  }
  std::vector<std::wstring> rights;
  if (!ReadRightsFor(row, context->accountSid, who, &rights)) return false;
  if (!rights.empty()) {
    Fail(row, "Wine's LSA lists " + List(rights) + " for " + who +
                  ", which this run did not make, so no right is revoked from it");
    return false;
  }
  return true;
}

// Runs `program` (its path) with `line` and the watch around it, and expects
// `exitCode` with `err` on standard error and nothing on standard output;
// what went wrong is a failure of the row after `label`.
void RunStep(Context* context, Row* row, const std::wstring& program, const std::wstring& line, Watch* watch,
             DWORD exitCode, const std::string& err, const std::string& label, ToolRun* run) {
  Row step = {row->name, {}, {}, {}};  // named, for the lines a run prints
  RunProgramWatched(context, &step, program, line, watch, RunOptions(), run);
  ExpectOutcome(&step, *run, exitCode, err);
  Absorb(row, step, label);
}

// Runs checkright with `named` (a name or "*S-1-...") for `right`; its
// answer must be what the LSA lists for `sid`: 0 when it lists the right, 3
// when it does not. *listed says which.
void ExpectCheckOf(Context* context, Row* row, const SidBytes& sid, const std::wstring& named,
                   const std::wstring& right, bool* listed) {
  *listed = false;
  std::vector<std::wstring> rights;
  if (!ReadRightsFor(row, sid, Ascii(named), &rights)) return;
  *listed = CountRight(rights, right) != 0;
  Watch watch = WatchFor({named}, {right});
  watch.sids.push_back(sid);
  ToolRun run;
  RunStep(context, row, context->checkTool, ProgramLine(L"checkright", named, right), &watch, *listed ? 0 : 3,
          "", "checkright +r " + Ascii(right) + ": ", &run);
}

// Runs checkright for the test account and `right`. Its answer must be what
// the LSA itself lists for the account: 0 when it lists the right, 3 when it
// does not (no rights at all included). *listed says which.
void ExpectCheck(Context* context, Row* row, const std::wstring& right, bool* listed) {
  *listed = false;
  if (context->account.empty()) {
    Fail(row, "no account to name: " + context->whyNoAccount);
    return;
  }
  ExpectCheckOf(context, row, context->accountSid, context->account, right, listed);
}

// Runs grantright for the test account and `right`, which must end in 0.
void GrantStep(Context* context, Row* row, const std::wstring& right) {
  Watch watch = WatchFor({context->account}, {right});
  watch.expected.push_back({context->accountSid, right});
  ToolRun run;
  RunStep(context, row, context->tool, GrantLine(context->account, right), &watch, 0, "",
          "grantright +r " + Ascii(right) + ": ", &run);
}

// Runs revokeright for the test account and `right`; the watch lets the
// account lose that right and nothing else.
void RevokeStep(Context* context, Row* row, const std::wstring& right, ToolRun* run) {
  Watch watch = WatchFor({context->account}, {right});
  watch.revoked.push_back({context->accountSid, right});
  Row step = {row->name, {}, {}, {}};  // named, for the lines a run prints
  RunProgramWatched(context, &step, context->revokeTool, ProgramLine(L"revokeright", context->account, right),
                    &watch, RunOptions(), run);
  Absorb(row, step, "");
}

// What the test account holds, which must be `expected` (in any order).
void ExpectHeld(Context* context, Row* row, const std::vector<std::wstring>& expected, const char* when) {
  const std::string who = Ascii(context->account);
  std::vector<std::wstring> held;
  if (!context->account.empty() && context->whyPolicyHidden.empty() &&
      ReadRightsFor(row, context->accountSid, who, &held) && !SameRights(held, expected)) {
    Fail(row, who + " holds " + (held.empty() ? "nothing" : List(held)) + " " + when + ", expected " +
                  (expected.empty() ? "nothing" : List(expected)));
  }
}

// revokeright on an account that holds no rights at all, for a right
// Windows knows and for one it does not.
void RevokeNothingRows(Context* context) {
  {
    Row row = {"revokeright: from an account that holds no rights", {}, {}, {}};
    if (MayChangeTestAccount(context, &row)) {
      ExpectHeld(context, &row, {}, "before");
      ToolRun run;
      RevokeStep(context, &row, kServiceLogon, &run);
      ExpectOutcome(&row, run, 0, "");
      ExpectHeld(context, &row, {}, "afterwards");
      if (context->wine)
        Skip(&row, kWineRemovesAnything +
                       std::string(", so its answer for an account it holds no rights for is not seen"));
    }
    Finish(row, &context->tally);
  }
  // Windows documents both answers here: the account has no entry to remove
  // a right from, and the right is unknown. Either passes, and is said.
  Row row = {"revokeright: an unknown right, from an account that holds no rights", {}, {}, {}};
  if (MayChangeTestAccount(context, &row)) {
    ExpectHeld(context, &row, {}, "before");
    ToolRun run;
    RevokeStep(context, &row, kUnknownRight, &run);
    std::string seen;
    if (!run.failure.empty()) {
      Fail(&row, "could not run the program: " + run.failure);
      seen = "did not run";
    } else if (run.exitCode == 0) {
      ExpectOutcome(&row, run, 0, "");
      seen = "exit status 0";
    } else if (run.exitCode == 13) {
      ExpectOutcome(&row, run, 13, ExpectedReport("RemoveUserRightFromAccount", ERROR_NO_SUCH_PRIVILEGE));
      seen = "exit status 13 with the report of error 1313";
    } else {
      Fail(&row, "exit status " + Number(run.exitCode) + ", expected 0 or 13");
      seen = "exit status " + Number(run.exitCode);
    }
    ExpectHeld(context, &row, {}, "afterwards");
    printf("# unknown right, no rights held: revokeright gave %s\n", seen.c_str());
    if (context->wine) Skip(&row, kWineRemovesAnything);
  }
  Finish(row, &context->tally);
}

// The command lines checkright and revokeright must refuse, with the usage
// line under their own name. The revokeright lines that name no account
// would, in a revokeright with grantright's defaults, revoke from
// "quendrix": they run only where no account has that name.
void MalformedCheckRevokeRows(Context* context) {
  struct UsageCase {
    bool revoke;
    std::string name;
    std::wstring commandLine;
    std::string argv0;
    bool namesAccount;  // the test account
  };
  const std::wstring a = QuoteArgument(context->account);
  const std::wstring tools = L"\"C:\\Program Files\\Tools\\";
  const std::vector<UsageCase> cases = {
      {false, "option without a value", L"checkright -u", "checkright", false},
      {false, "stray word", L"checkright -u " + a + L" extra", "checkright", true},
      {false, "option word -U", L"checkright -U " + a, "checkright", true},
      {false, "program path with spaces, quoted", tools + L"checkright.exe\" -x",
       "C:\\Program Files\\Tools\\checkright.exe", false},
      {true, "no options", L"revokeright", "revokeright", false},
      {true, "no right", L"revokeright -u " + a, "revokeright", true},
      {true, "no account", L"revokeright +r SeServiceLogonRight", "revokeright", false},
      {true, "right without a value", L"revokeright -u " + a + L" +r", "revokeright", true},
      {true, "unknown option", L"revokeright -u " + a + L" +r SeServiceLogonRight -x", "revokeright", true},
      {true, "program path with spaces, quoted", tools + L"revokeright.exe\" -x",
       "C:\\Program Files\\Tools\\revokeright.exe", false},
  };
  SidBytes sid;
  DWORD error = 0;
  const bool defaultIsAccount = LookupSid(L"quendrix", &sid, &error);
  const bool visible = context->whyPolicyHidden.empty() && !context->account.empty();
  for (const UsageCase& usage : cases) {
    Row row = {
        std::string(usage.revoke ? "revokeright" : "checkright") + ": malformed command line: " + usage.name,
        {},
        {},
        {}};
    if (usage.revoke && !usage.namesAccount && defaultIsAccount) {
      Skip(&row,
           "quendrix is an account here, and a revokeright with defaults would take its right away: not run");
    } else if (usage.namesAccount && !usage.revoke && context->account.empty()) {
      Fail(&row, "no account to name: " + context->whyNoAccount);
    } else if (!usage.namesAccount || !usage.revoke || MayChangeTestAccount(context, &row)) {
      std::vector<std::wstring> before;
      if (visible) ReadRightsFor(&row, context->accountSid, Ascii(context->account), &before);
      Watch watch = WatchFor({context->account, L"quendrix"}, {});
      ToolRun run;
      RunProgramWatched(context, &row, usage.revoke ? context->revokeTool : context->checkTool,
                        usage.commandLine, &watch, RunOptions(), &run);
      ExpectOutcome(&row, run, 1, ExpectedUsage(usage.argv0.c_str()));
      if (visible) ExpectHeld(context, &row, before, "afterwards");
    }
    Finish(row, &context->tally);
  }
}

// Failure reports of checkright and revokeright: an account that does not
// resolve.
void CheckRevokeFailureRows(Context* context) {
  const std::wstring unknown = UnknownName(L"grnone");
  struct FailureCase {
    bool revoke;
    const char* name;
    std::wstring account;
  };
  // No empty name for revokeright: one that looked it up might reach the
  // machine's domain (Wine's lookup does), and revoke from it.
  const FailureCase cases[] = {
      {false, "unknown account", unknown},
      {false, "empty account", L""},
      {true, "unknown account", unknown},
  };
  const std::string expected = UnknownNameReport(*context);
  for (const FailureCase& failureCase : cases) {
    const wchar_t* program = failureCase.revoke ? L"revokeright" : L"checkright";
    Row row = {Ascii(program) + ": failure: " + failureCase.name, {}, {}, {}};
    if (failureCase.account == unknown) RequireUnknown(&row, unknown);
    if (row.failures.empty()) {
      Watch watch = WatchFor({failureCase.account}, {kServiceLogon});
      ToolRun run;
      RunProgramWatched(context, &row, failureCase.revoke ? context->revokeTool : context->checkTool,
                        ProgramLine(program, failureCase.account, kServiceLogon), &watch, RunOptions(), &run);
      ExpectOutcome(&row, run, 13, expected);
    }
    Finish(row, &context->tally);
  }
}

// checkright and revokeright over the test account, from no rights at all
// through a grant and a revoke back to none. Run before any other row, while
// the account this run made has no entry in the policy.
void CheckRevokeRows(Context* context) {
  const std::wstring& account = context->account;
  const std::string who = Ascii(account);
  const bool visible = context->whyPolicyHidden.empty();
  bool listed = false;
  {
    Row row = {"checkright: an account that holds no rights", {}, {}, {}};
    if (!account.empty()) ExpectHeld(context, &row, {}, "before any row granted it a right");
    if (row.failures.empty()) ExpectCheck(context, &row, kServiceLogon, &listed);
    Finish(row, &context->tally);
  }
  RevokeNothingRows(context);
  {
    Row row = {"checkright: after grantright", {}, {}, {}};
    if (MayChangeTestAccount(context, &row)) {
      GrantStep(context, &row, kServiceLogon);
      ExpectCheck(context, &row, kServiceLogon, &listed);
      if (visible && !listed) Fail(&row, "the policy does not list SeServiceLogonRight for " + who);
      if (!visible)
        Unread(&row, "checkright answered 3 as the LSA lists, but the grant does not show: " +
                         context->whyPolicyHidden);
    }
    Finish(row, &context->tally);
  }
  {
    Row row = {"checkright: a right the account does not hold, beside one it holds", {}, {}, {}};
    ExpectHeld(context, &row, {kServiceLogon}, "before");
    ExpectCheck(context, &row, kBatchLogon, &listed);
    if (!visible)
      Skip(&row, "the account holds no right here, so this is the account with none again: " +
                     context->whyPolicyHidden);
    Finish(row, &context->tally);
  }
  // While the account holds SeServiceLogonRight, so that taking it shows.
  MalformedCheckRevokeRows(context);
  {
    Row row = {"revokeright: one right, the other stays", {}, {}, {}};
    if (MayChangeTestAccount(context, &row)) {
      GrantStep(context, &row, kBatchLogon);
      ExpectHeld(context, &row, {kServiceLogon, kBatchLogon}, "before");
      ToolRun run;
      RevokeStep(context, &row, kServiceLogon, &run);
      ExpectOutcome(&row, run, 0, "");
      ExpectHeld(context, &row, {kBatchLogon}, "afterwards");
      if (!visible) Unread(&row, "what " + who + " holds: " + context->whyPolicyHidden);
    }
    Finish(row, &context->tally);
  }
  {
    Row row = {"checkright: after revokeright", {}, {}, {}};
    bool batch = false;
    ExpectCheck(context, &row, kServiceLogon, &listed);
    ExpectCheck(context, &row, kBatchLogon, &batch);
    if (visible && (listed || !batch))
      Fail(&row, "the policy does not show the revoke: " + who + " holds SeServiceLogonRight " +
                     (listed ? "still" : "no more") + ", SeBatchLogonRight " + (batch ? "still" : "no more"));
    if (!visible)
      Unread(&row,
             "checkright answered 3 both times as the LSA lists, but the grant and the revoke do not show: " +
                 context->whyPolicyHidden);
    Finish(row, &context->tally);
  }
  {
    Row row = {"revokeright: an unknown right, from an account that holds another", {}, {}, {}};
    if (MayChangeTestAccount(context, &row)) {
      ExpectHeld(context, &row, {kBatchLogon}, "before");
      ToolRun run;
      RevokeStep(context, &row, kUnknownRight, &run);
      if (context->wine && QuietSuccess(run)) {
        Skip(&row, kWineRemovesAnything);
      } else {
        ExpectOutcome(&row, run, 13, ExpectedReport("RemoveUserRightFromAccount", ERROR_NO_SUCH_PRIVILEGE));
      }
      ExpectHeld(context, &row, {kBatchLogon}, "afterwards");
    }
    Finish(row, &context->tally);
  }
  {
    Row row = {"revokeright: the last right", {}, {}, {}};
    if (MayChangeTestAccount(context, &row)) {
      ToolRun run;
      RevokeStep(context, &row, kBatchLogon, &run);
      ExpectOutcome(&row, run, 0, "");
      ExpectHeld(context, &row, {}, "afterwards");
      ExpectCheck(context, &row, kBatchLogon, &listed);
      // The rows after these start from an account with no entry, as these did.
      std::string failure;
      if (visible && account == context->throwaway && !ForgetMadeAccount(context->accountSid, &failure))
        Fail(&row, "removing the entry of " + who + ": " + failure);
      if (!visible) Unread(&row, "what " + who + " holds: " + context->whyPolicyHidden);
    }
    Finish(row, &context->tally);
  }
  CheckRevokeFailureRows(context);
}

// Accounts named by SID ("*S-1-..."): the test account's own SID through all
// three programs; Administrators (S-1-5-32-544) only where nothing may
// change; and values each program must refuse with error 1337 before any
// lookup, or, for a well-formed SID no account has, with the lookup's error.
// Run while the test account holds no rights, as the grant rows after them
// count on.
void SidRows(Context* context) {
  const std::string who = Ascii(context->account);
  const bool visible = context->whyPolicyHidden.empty();
  const std::wstring sidText = context->account.empty() ? L"" : SidText(context->accountSid);
  const std::wstring value = L"*" + sidText;
  if (!sidText.empty()) printf("# test account by SID: %s\n", Ascii(value).c_str());
  auto haveValue = [&](Row* row) {
    if (context->account.empty()) {
      Fail(row, "no account to name: " + context->whyNoAccount);
    } else if (sidText.empty()) {
      Fail(row, "ConvertSidToStringSid refused the SID of " + who);
    }
    return !context->account.empty() && !sidText.empty();
  };
  {
    Row row = {"Account by SID: grant to the test account", {}, {}, {}};
    if (haveValue(&row)) {
      std::vector<std::wstring> before, after;
      if (visible && ReadRightsFor(&row, context->accountSid, who, &before) &&
          CountRight(before, kBatchLogon) != 0)
        Fail(&row, who + " held SeBatchLogonRight before the grant");
      Watch watch = WatchFor({value, context->account}, {kBatchLogon});
      watch.sids.push_back(context->accountSid);
      watch.expected.push_back({context->accountSid, kBatchLogon});
      ToolRun run;
      RunWatched(context, &row, GrantLine(value, kBatchLogon), &watch, RunOptions(), &run);
      ExpectOutcome(&row, run, 0, "");
      if (!visible) {
        Unread(&row, "whether " + who + " holds the right: " + context->whyPolicyHidden);
      } else if (ReadRightsFor(&row, context->accountSid, who, &after)) {
        if (CountRight(after, kBatchLogon) != 1)
          Fail(&row,
               "the policy does not list SeBatchLogonRight once for " + who + " (" + Ascii(sidText) + ")");
        for (const std::wstring& other : Gained(before, after)) {
          if (other != kBatchLogon) Fail(&row, who + " also gained " + Ascii(other));
        }
      }
    }
    Finish(row, &context->tally);
  }
  {
    Row row = {"Account by SID: checkright on the test account", {}, {}, {}};
    bool listed = false;
    if (haveValue(&row)) ExpectCheckOf(context, &row, context->accountSid, value, kBatchLogon, &listed);
    if (visible && row.failures.empty() && !listed)
      Fail(&row, "the policy does not list SeBatchLogonRight for " + who + " after the grant by SID");
    if (!visible)
      Unread(&row, "checkright answered as the LSA lists, but the grant does not show: " +
                       context->whyPolicyHidden);
    Finish(row, &context->tally);
  }
  {
    Row row = {"Account by SID: revokeright on the test account", {}, {}, {}};
    if (haveValue(&row) && MayChangeTestAccount(context, &row)) {
      Watch watch = WatchFor({value, context->account}, {kBatchLogon});
      watch.sids.push_back(context->accountSid);
      watch.revoked.push_back({context->accountSid, kBatchLogon});
      Row step = {row.name, {}, {}, {}};  // named, for the lines a run prints
      ToolRun run;
      RunProgramWatched(context, &step, context->revokeTool, ProgramLine(L"revokeright", value, kBatchLogon),
                        &watch, RunOptions(), &run);
      Absorb(&row, step, "");
      ExpectOutcome(&row, run, 0, "");
      ExpectHeld(context, &row, {}, "afterwards");
      // The grant rows after these start from an account with no entry.
      std::string failure;
      if (visible && context->account == context->throwaway &&
          !ForgetMadeAccount(context->accountSid, &failure))
        Fail(&row, "removing the entry of " + who + ": " + failure);
      if (!visible) Unread(&row, "what " + who + " holds: " + context->whyPolicyHidden);
    }
    Finish(row, &context->tally);
  }

  const SidBytes administrators = MakeSid(5, {32, 544});
  const std::wstring adminValue = L"*S-1-5-32-544";
  {
    Row row = {"Account by SID: Administrators, an unknown right", {}, {}, {}};
    Watch watch = WatchFor({adminValue}, {kUnknownRight});
    watch.sids.push_back(administrators);
    ToolRun run;
    RunWatched(context, &row, GrantLine(adminValue, kUnknownRight), &watch, RunOptions(), &run);
    if (context->wine && QuietSuccess(run)) {
      Skip(&row,
           "exit status 0 and nothing on either stream: the SID got past the parse and the lookup, but "
           "Wine's LSA accepts every right name, so nothing here refuses \"" +
               Ascii(kUnknownRight) + "\"");
    } else {
      ExpectOutcome(&row, run, 13, ExpectedReport("AddUserRightToAccount", ERROR_NO_SUCH_PRIVILEGE));
    }
    Finish(row, &context->tally);
  }
  {
    Row row = {"Account by SID: checkright on Administrators", {}, {}, {}};
    bool listed = false;
    ExpectCheckOf(context, &row, administrators, adminValue, kServiceLogon, &listed);
    Finish(row, &context->tally);
  }

  // Each would reach Administrators, or a SID near it, if read leniently.
  std::wstring sixteen = adminValue;
  for (int i = 0; i < 14; ++i) sixteen += L"-1";
  struct MalformedCase {
    const wchar_t* program;  // nullptr: grantright
    std::string name;
    std::wstring value;
  };
  const std::vector<MalformedCase> cases = {
      {nullptr, "leading zero", L"*S-1-05-32-544"},
      {nullptr, "sub-authority above 4294967295", L"*S-1-5-32-4294967296"},
      {nullptr, "lower-case s", L"*s-1-5-32-544"},
      {nullptr, "no sub-authority", L"*S-1-5"},
      {nullptr, "authority in hex", L"*S-1-0x5-32"},
      {nullptr, "space after the asterisk", L"* S-1-5-32-544"},
      {nullptr, "16 sub-authorities", sixteen},
      {nullptr, "dash after the last number", L"*S-1-5-32-544-"},
      {L"checkright", "lower-case s", L"*s-1-5-32-544"},
      {L"revokeright", "leading zero", L"*S-1-05-32-544"},
  };
  std::vector<std::wstring> adminRights;
  std::string failure;
  const bool adminHoldsService = !context->wine && ReadRights(administrators, &adminRights, &failure) &&
                                 CountRight(adminRights, kServiceLogon) > 0;
  for (const MalformedCase& malformed : cases) {
    const std::string name = malformed.program == nullptr
                                 ? "Account by SID, malformed: "
                                 : Ascii(malformed.program) + ": account by SID, malformed: ";
    Row row = {name + malformed.name, {}, {}, {}};
    if (adminHoldsService && malformed.program == nullptr)
      Skip(&row, "Administrators already hold SeServiceLogonRight, so a grant to them would not show");
    Watch watch = WatchFor({malformed.value}, {kServiceLogon});
    watch.sids.push_back(administrators);
    ToolRun run;
    const std::wstring line = malformed.program == nullptr
                                  ? GrantLine(malformed.value, kServiceLogon)
                                  : ProgramLine(malformed.program, malformed.value, kServiceLogon);
    const std::wstring& path = malformed.program == nullptr   ? context->tool
                               : malformed.program[0] == L'c' ? context->checkTool
                                                              : context->revokeTool;
    RunProgramWatched(context, &row, path, line, &watch, RunOptions(), &run);
    ExpectOutcome(&row, run, 13, ExpectedReport("GetAccountSid", ERROR_INVALID_SID));
    Finish(row, &context->tally);
  }

  // A well-formed SID of a domain no machine has: the lookup's own error.
  const SidBytes unknown = MakeSid(5, {21, 1, 2, 3, 4});
  DWORD code = 0;
  const bool known = SidResolves(unknown, &code);
  if (!known) printf("# LookupAccountSidW of S-1-5-21-1-2-3-4 fails here with error %lu\n", code);
  const wchar_t* programs[] = {L"grantright", L"checkright"};
  for (const wchar_t* program : programs) {
    Row row = {program[0] == L'g' ? std::string("Account by SID: unknown SID")
                                  : Ascii(program) + ": account by SID: unknown SID",
               {},
               {},
               {}};
    if (known) {
      Fail(&row, "the SID chosen as unknown, S-1-5-21-1-2-3-4, is an account here: " + DescribeSid(unknown));
    } else {
      Watch watch = WatchFor({L"*S-1-5-21-1-2-3-4"}, {kServiceLogon});
      watch.sids.push_back(unknown);
      ToolRun run;
      RunProgramWatched(context, &row, program[0] == L'g' ? context->tool : context->checkTool,
                        ProgramLine(program, L"*S-1-5-21-1-2-3-4", kServiceLogon), &watch, RunOptions(),
                        &run);
      ExpectOutcome(&row, run, 13, ExpectedReport("GetAccountSid", code));
    }
    Finish(row, &context->tally);
  }
}

// ---- Generated cases (case_generator.h): the model says what each must
// end with, this machine's own lookup and policy what that means here.

const char* kProgramWords[] = {"grantright", "checkright", "revokeright"};

const std::pair<DWORD, SidBytes>& CachedLookup(Context* context, const std::wstring& name) {
  auto found = context->lookups.find(name);
  if (found != context->lookups.end()) return found->second;
  std::pair<DWORD, SidBytes> result;
  if (!LookupSid(name, &result.second, &result.first) && result.first == 0) result.first = ERROR_NONE_MAPPED;
  return context->lookups[name] = result;
}

unsigned long ToWinError(unsigned long status) {
  return LsaNtStatusToWinError(static_cast<NTSTATUS>(status));
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
  bytes->clear();
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // no call was logged
  auto close = MakeScopeGuard([&] { CloseHandle(file); });
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes->append(buffer, read);
  return true;
}

void RunGeneratedCase(Context* context, const GeneratedCase& generated, size_t* skipped) {
  Row row = {generated.name, {}, {}, {}};
  const int index = static_cast<int>(generated.program);
  const std::wstring& program = index == 0   ? context->tool
                                : index == 1 ? context->checkTool
                                             : context->revokeTool;
  std::wstring line = std::wstring(kProgramWords[index], kProgramWords[index] + strlen(kProgramWords[index]));
  for (const std::wstring& argument : generated.arguments) line += L" " + QuoteArgument(argument);
  const Prediction prediction = Predict(generated.program, generated.arguments, line.size());

  // Safety first: a case that could change a right that exists runs only
  // when every account its words could reach is one this run may change.
  if (TouchesExistingRight(generated.program, generated.arguments, ExistingRights())) {
    std::vector<Sid> reaches;
    for (const std::wstring& name : NamesToResolve(generated.arguments)) {
      const auto& found = CachedLookup(context, name);
      if (found.first == 0) reaches.push_back(found.second);
    }
    std::string why;
    if (!MayRunCase(generated.program, generated.arguments, ExistingRights(), reaches, context->changeable,
                    &why)) {
      Skip(&row, "not run: " + why);
      Finish(row, &context->tally);
      ++*skipped;
      return;
    }
  }

  PlatformAnswers answers;
  answers.lsaAcceptsAnyRight = context->wine;
  if (!prediction.usage && prediction.form == NameForm::kLookup) {
    const auto& found = CachedLookup(context, prediction.account);
    answers.resolved = found.first == 0;
    answers.sid = found.second;
    answers.lookupError = found.first;
  } else if (!prediction.usage && prediction.form == NameForm::kSid) {
    DWORD error = 0;
    ClassifyAccount(prediction.account, &answers.sid);
    answers.resolved = SidResolves(answers.sid, &error);
    answers.lookupError = error;
  }
  std::vector<std::wstring> heldBefore;
  if (answers.resolved && !ReadRightsFor(&row, answers.sid, Ascii(prediction.account), &heldBefore)) {
    Finish(row, &context->tally);
    return;
  }
  answers.heldExactly = CountRight(heldBefore, prediction.right) > 0;
  answers.listed = !heldBefore.empty();

  Watch watch = WatchFor(generated.arguments, {});  // the rights it names are read from its line
  if (!prediction.usage && answers.resolved && generated.program != Program::kCheck) {
    (generated.program == Program::kGrant ? watch.expected : watch.revoked)
        .push_back({answers.sid, prediction.right});
  }
  if (context->recording && !DeleteFileW(context->callLog.c_str()) &&
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    Fail(&row, "not run: the previous case's recorded calls could not be deleted (error " +
                   Number(GetLastError()) + ")");
    Finish(row, &context->tally);
    return;
  }
  RunOptions options;
  // In the folder of files named like the accounts only where a wildcard
  // could match one: a start there costs Wine about 50 ms more.
  bool wildcard = false;
  for (const std::wstring& argument : generated.arguments)
    wildcard = wildcard || argument.find_first_of(L"*?") != std::wstring::npos;
  if (wildcard && !context->caseFolder.empty()) options.directory = context->caseFolder.c_str();
  ToolRun run;
  RunProgramWatched(context, &row, program, line, &watch, options, &run);

  if (context->recording && run.failure.empty()) {
    std::string log, failure;
    std::vector<RecordedCall> calls;
    if (!ReadWholeFile(context->callLog, &log) || !ReadRecordedCalls(log, &calls, &failure)) {
      Fail(&row, "reading the recorded calls: " + (failure.empty() ? "cannot read the log" : failure));
    } else {
      unsigned long error = 0;
      answers.lsaRecorded = RecordedLsaAnswer(generated.program, calls, ToWinError, &error);
      answers.lsaError = error;
      for (const std::string& wrong : CompareCalls(generated.program, prediction, answers, calls))
        Fail(&row, wrong);
    }
  } else if (context->wine) {
    Unread(&row, "the calls that reached the LSA are not recorded: no stand-in advapi32 beside the programs");
  }

  const Expected expected = ExpectFor(generated.program, prediction, generated.rightKind, answers);
  unsigned long error = 0;
  if (!run.failure.empty()) {
    Fail(&row, "could not run the program: " + run.failure);
  } else {
    for (const std::string& wrong : OutcomeFailures(expected, run.exitCode, run.out, run.err,
                                                    ExpectedUsage(kProgramWords[index]), ReportText, &error))
      Fail(&row, wrong);
  }

  // The change itself, where the policy can be read; then undone, so that
  // every case starts from the same policy.
  const bool succeeded = run.failure.empty() && run.exitCode == 0;
  if (succeeded && expected.changes && answers.resolved && context->whyPolicyHidden.empty()) {
    std::vector<std::wstring> after;
    if (ReadRightsFor(&row, answers.sid, Ascii(prediction.account), &after)) {
      bool listed = false;
      std::vector<std::wstring> spelled;
      for (const std::wstring& right : after) {
        if (SameRight(right, prediction.right)) spelled.push_back(right);
      }
      listed = !spelled.empty();
      if (expected.gain && !listed && generated.rightKind == RightKind::kKnown)
        Fail(&row,
             "the policy does not list " + Ascii(prediction.right) + " for " + DescribeSid(answers.sid));
      if (!expected.gain && listed && generated.rightKind == RightKind::kKnown)
        Fail(&row, "the policy still lists " + Ascii(prediction.right) + " for " + DescribeSid(answers.sid));
      std::string failure;
      if (expected.gain && listed && CountRight(heldBefore, spelled[0]) == 0 &&
          !RemoveRights(answers.sid, spelled, &failure))
        Fail(&row, "undoing the grant: " + failure);
      for (const std::wstring& right : heldBefore) {
        if (!expected.gain && SameRight(right, prediction.right) && CountRight(after, right) == 0 &&
            !AddRights(answers.sid, std::vector<std::wstring>(1, right), &failure))
          Fail(&row, "undoing the revoke: " + failure);
      }
    }
  } else if (expected.changes && context->wine) {
    Unread(&row, context->whyPolicyHidden);
  }
  Finish(row, &context->tally);
}

// Runs the generated cases of one kind and says how many ran.
void GeneratedRowsOfKind(Context* context, const char* kind) {
  if (std::find(context->kinds.begin(), context->kinds.end(), kind) == context->kinds.end()) {
    printf("# generated %s cases: not run (--cases)\n", kind);
    return;
  }
  size_t count = 0, skipped = 0;
  for (const GeneratedCase& generated : context->cases) {
    if (generated.kind != kind) continue;
    ++count;
    RunGeneratedCase(context, generated, &skipped);
  }
  printf("# generated %s cases: %lu run, %lu held back for safety\n", kind,
         static_cast<unsigned long>(count - skipped), static_cast<unsigned long>(skipped));
}

void GrammarCaseRows(Context* context) { GeneratedRowsOfKind(context, "grammar"); }
void NameCaseRows(Context* context) { GeneratedRowsOfKind(context, "name"); }
void RightCaseRows(Context* context) { GeneratedRowsOfKind(context, "right"); }

// The accounts the generated cases name: the test account, the user with a
// space and a dot, and the shortest long-named group, which this run made; the current user and
// well-known accounts by their SIDs, as this machine names them, which
// only ever meet a right no account can hold.
void PrepareGeneratedCases(Context* context) {
  Row probe = {"Generated cases", {}, {}, {}};
  const bool testMade = MayChangeTestAccount(context, &probe);
  if (!testMade) {
    Fail(&probe, "not generated: they need a test account this run may change");
    Finish(probe, &context->tally);
    return;
  }
  context->changeable = context->madeSids;
  if (!Holds(context->changeable, context->accountSid)) context->changeable.push_back(context->accountSid);
  // Under Wine, whose LSA records nothing, the stand-in advapi32 beside the
  // programs (tests/wine/advapi32_standin/) records what reached it.
  const std::wstring folder = context->tool.substr(0, context->tool.find_last_of(L"\\/") + 1);
  wchar_t temp[MAX_PATH + 1];
  DWORD units = GetTempPathW(MAX_PATH + 1, temp);
  if (units == 0 || units > MAX_PATH) temp[0] = 0;
  if (context->wine && temp[0] != 0 &&
      GetFileAttributesW((folder + L"advapi32.dll").c_str()) != INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesW((folder + L"advapi32_real.dll").c_str()) != INVALID_FILE_ATTRIBUTES) {
    context->callLog = std::wstring(temp) + CallLogName(context->digits);
    context->recording = SetEnvironmentVariableW(L"ADVAPI32_STANDIN_LOG", context->callLog.c_str()) != 0;
  }
  printf("# calls that reach the LSA: %s\n",
         context->recording ? "recorded by the stand-in advapi32 beside the programs"
         : context->wine    ? "not recorded (no stand-in advapi32 beside the programs)"
                            : "not recorded; the policy itself is compared");
  CaseInputs inputs;
  inputs.accounts.push_back({context->account, "test account", true});
  SidBytes sid;
  DWORD error = 0;
  if (!context->spaced.empty() && LookupSid(context->spaced, &sid, &error)) {
    inputs.accounts.push_back({context->spaced, "user with a space and a dot", true});
    context->changeable.push_back(sid);
  }
  if (!context->groups.empty() && LookupSid(context->groups[0], &sid, &error)) {
    inputs.accounts.push_back({context->groups[0], "test group", true});
    if (!Holds(context->changeable, sid)) context->changeable.push_back(sid);
  }
  wchar_t user[257];
  DWORD size = 257;
  if (GetUserNameW(user, &size) && context->account != user)
    inputs.accounts.push_back({user, "current user", false});
  struct WellKnown {
    const char* label;
    DWORD authority;
    std::vector<DWORD> subs;
    bool withDomain;
  } wellKnown[] = {{"Everyone", 1, {0}, false},
                   {"Administrators", 5, {32, 544}, false},
                   {"Users", 5, {32, 545}, false},
                   {"SYSTEM", 5, {18}, false},
                   {"LOCAL SERVICE", 5, {19}, true}};
  for (const WellKnown& account : wellKnown) {
    std::wstring name, domain;
    if (!NameOfSid(MakeSid(account.authority, account.subs), &name, &domain)) {
      printf("# generated cases: %s is not known here, and is left out\n", account.label);
      continue;
    }
    inputs.accounts.push_back({account.withDomain ? domain + L"\\" + name : name, account.label, false});
  }
  inputs.computer = context->computer;
  inputs.unknownDomain = L"grcd" + context->digits;
  inputs.unknownName = UnknownName(L"grnone");
  inputs.unknownRight = kUnknownRight;
  context->cases = GenerateCases(inputs);
  std::string counts;
  for (const auto& kind : CountByKind(context->cases))
    counts +=
        (counts.empty() ? "" : ", ") + kind.first + " " + Number(static_cast<unsigned long>(kind.second));
  printf("# generated cases: %s; %lu in all\n", counts.c_str(),
         static_cast<unsigned long>(context->cases.size()));

  // A folder of files named like the accounts, for the programs to run in:
  // a runtime that expanded wildcards would find them.
  if (temp[0] == 0 || std::find(context->kinds.begin(), context->kinds.end(), "name") == context->kinds.end())
    return;
  context->caseFolder = std::wstring(temp) + CaseFolderName(context->digits);
  if (!CreateDirectoryW(context->caseFolder.c_str(), nullptr)) {
    printf(
        "# generated cases: no folder for them to run in (error %lu): wildcards are not tried against "
        "files\n",
        GetLastError());
    context->caseFolder.clear();
    return;
  }
  for (const AccountSource& source : inputs.accounts) {
    const std::wstring bare = source.name.substr(source.name.find_last_of(L'\\') + 1);
    const std::wstring path = context->caseFolder + L"\\" + bare;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    CloseHandle(file);
    context->caseFiles.push_back(path);
  }
}

// Removes an account this run made: every right it holds, with its entry in
// the policy, then the account. False with the reasons when any of it failed.
void RemoveMadeAccount(Context* context, Row* row, const std::wstring& name, bool group) {
  const std::string who = Ascii(name);
  SidBytes sid;
  DWORD error = 0;
  std::string failure;
  const bool resolves = LookupSid(name, &sid, &error);
  if (resolves && context->whyPolicyHidden.empty() && ForgetWithAllRights(sid, context->madeSids) &&
      !ForgetMadeAccount(sid, &failure))
    Fail(row, "removing the rights of " + who + ": " + failure);
  if (!(group ? DeleteLocalGroup(name, &failure) : DeleteLocalUser(name, &failure))) {
    Fail(row, "deleting " + who + ": " + failure);
  } else if (!group && !LocalUserIsGone(name, &failure)) {
    Fail(row, who + " after deletion: " + failure);
  }
  std::vector<std::wstring> rights;
  if (resolves && context->whyPolicyHidden.empty() && ReadRightsFor(row, sid, who, &rights) &&
      !rights.empty())
    Fail(row, "the policy still lists " + List(rights) + " for the deleted " + who);
}

// Deletes what this run made, with every right it holds; runs once, on
// every way out of the rows, a console event included.
void CleanUp(Context* context) {
  if (context->cleanedUp) return;
  context->cleanedUp = true;
  Row row = {"Clean-up", {}, {}, {}};
  if (context->throwaway.empty() && context->groups.empty()) {
    Skip(&row, "no account was created");
  } else if (!context->whyPolicyHidden.empty()) {
    Unread(&row, "the rights of what was made, which is deleted: " + context->whyPolicyHidden);
  }
  if (!context->throwaway.empty()) RemoveMadeAccount(context, &row, context->throwaway, false);
  if (!context->spaced.empty()) RemoveMadeAccount(context, &row, context->spaced, false);
  for (const std::wstring& group : context->groups) RemoveMadeAccount(context, &row, group, true);
  for (const std::wstring& file : context->caseFiles) {
    if (!DeleteFileW(file.c_str()))
      Fail(&row, "deleting " + Ascii(file) + ": error " + Number(GetLastError()));
  }
  if (!context->caseFolder.empty() && !RemoveDirectoryW(context->caseFolder.c_str()))
    Fail(&row, "deleting " + Ascii(context->caseFolder) + ": error " + Number(GetLastError()));
  if (context->recording) DeleteFileW(context->callLog.c_str());
  Finish(row, &context->tally);
}

// Makes the throwaway account and groups, or, under Wine, whose NetUserAdd
// keeps its users to itself, falls back on the current user, whom Wine's
// lookup knows.
void SetUp(Context* context) {
  std::string failure;
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD computerSize = MAX_COMPUTERNAME_LENGTH + 1;
  if (GetComputerNameW(computer, &computerSize)) context->computer = computer;
  if (!RandomHex(8, &context->digits, &failure)) {
    context->whyNoAccount = failure;
    context->whyNoGroup.assign(sizeof kCutLengths / sizeof kCutLengths[0], failure);
    return;
  }
  if (CreateLocalUser(L"grc" + context->digits, &failure)) {
    context->throwaway = L"grc" + context->digits;
    context->account = context->throwaway;
    // For the generated cases: a name with a space and a dot in it.
    if (CreateLocalUser(L"grc" + context->digits + L" s.x", &failure))
      context->spaced = L"grc" + context->digits + L" s.x";
  } else {
    context->whyNoAccount =
        failure + (failure.find("error 5") != std::string::npos ? " (run it elevated)" : "");
  }
  SidBytes sid;
  DWORD error = 0;
  for (size_t units : kCutLengths) {
    const std::wstring group = LongGroupName(context->digits, units);
    std::string why;
    if (context->machine.domainController && units > kDomainGroupNameLimit) {
      why = "on a domain controller, whose local groups are the domain's, a group's name is limited to " +
            Number(kDomainGroupNameLimit) + " characters: not made";
    } else if (!CreateLocalGroup(group, &failure)) {
      why = failure + (failure.find("error 5") != std::string::npos ? " (run it elevated)" : "");
    } else {
      context->groups.push_back(group);
      if (!LookupSid(group, &sid, &error))
        why = (context->wine ? "Wine's lookup does not know the groups NetLocalGroupAdd makes: " : "") +
              std::string("it does not resolve (error ") + Number(error) + ")";
    }
    context->whyNoGroup.push_back(why);
  }
  if (context->wine && (context->account.empty() || !LookupSid(context->account, &sid, &error))) {
    wchar_t user[257];
    DWORD size = 257;
    if (GetUserNameW(user, &size)) {
      context->account = user;
      printf(
          "# Wine's lookup does not know the accounts NetUserAdd makes: the rows use the current user %s\n",
          Ascii(user).c_str());
    }
  }
  if (!context->account.empty() && !LookupSid(context->account, &context->accountSid, &error)) {
    context->whyNoAccount = Ascii(context->account) + " does not resolve (error " + Number(error) + ")";
    context->account.clear();
  }
  if (!context->account.empty()) printf("# test account: %s\n", Ascii(context->account).c_str());
  for (const std::wstring& name : {context->throwaway, context->spaced}) {
    if (!name.empty() && LookupSid(name, &sid, &error)) context->madeSids.push_back(sid);
  }
  for (const std::wstring& group : context->groups) {
    if (LookupSid(group, &sid, &error)) context->madeSids.push_back(sid);
  }
  const std::wstring unknown = UnknownName(L"grnone");
  if (!LookupSid(unknown, &sid, &error) && error != ERROR_NONE_MAPPED) {
    context->unknownNameError = error;
    printf(
        "# the lookup of a name no account has (%s) answers error %lu here, not %lu: the rows that name "
        "one expect that error\n",
        Ascii(unknown).c_str(), error, static_cast<unsigned long>(ERROR_NONE_MAPPED));
  }
}

// Runs one group of rows; a run that reaches the time limit leaves the
// group's later rows not run, and failed.
void RunGroup(Context* context, void (*rows)(Context*)) {
  context->hungRow.clear();
  rows(context);
  context->hungRow.clear();
}

Context* g_context = nullptr;

// Ctrl+C, Ctrl+Break, closing the console, logging off or shutting down:
// end the tool if it runs, settle the row's watch, delete what this run
// made, then end. It waits for the main thread to let go of the lock, which
// it does whenever the tool runs.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  EnterCriticalSection(&g_context->lock);
  printf("# stopped by console event %lu: cleaning up\n", event);
  if (g_context->running != nullptr) {
    TerminateProcess(g_context->running, kPoisonExitCode);
    if (WaitForSingleObject(g_context->running, 5000) == WAIT_OBJECT_0)
      printf("# the program under test was ended\n");
  }
  if (g_context->watching != nullptr) {
    for (const std::string& failure : SettleWatch(*g_context, g_context->watching))
      printf("# %s\n", failure.c_str());
  }
  CleanUp(g_context);
  fflush(stdout);
  ExitProcess(3);
  return TRUE;
}

// Lists what killed runs left behind, and deletes it only when asked to.
int Leftovers(bool remove) {
  std::vector<Leftover> leftovers;
  LeftoverSearch searched;
  std::string failure;
  if (!FindLeftovers(&leftovers, &searched, &failure)) {
    fprintf(stderr, "conformance: %s\n", failure.c_str());
    return 1;
  }
  std::vector<LeftoverAccount> found;
  for (const Leftover& leftover : leftovers) found.push_back({leftover.name, leftover.group});
  int failed = 0;
  for (const LeftoverStep& step : LeftoverSteps(found, remove)) {
    const std::wstring& name = step.account.name;
    printf("%s %s\n", step.account.group ? "group" : "user", Ascii(name).c_str());
    if (!step.remove) continue;
    SidBytes sid;
    DWORD error = 0;
    // A leftover is an account a run of this program made, so its entry goes with it.
    bool ok = !LookupSid(name, &sid, &error) || ForgetMadeAccount(sid, &failure);
    ok = ok && (step.account.group ? DeleteLocalGroup(name, &failure) : DeleteLocalUser(name, &failure));
    printf("  %s\n", ok ? "deleted, with its rights" : ("not deleted: " + failure).c_str());
    failed += ok ? 0 : 1;
  }
  // And what they left in the temporary folder for their generated cases.
  std::vector<std::wstring> temporary;
  if (!FindTemporaryLeftovers(&temporary, &failure)) {
    fprintf(stderr, "conformance: %s\n", failure.c_str());
    return 1;
  }
  for (const std::wstring& path : temporary) {
    printf("temporary %s\n", Ascii(path).c_str());
    if (!remove) continue;
    const bool ok = DeleteTemporaryLeftover(path, &failure);
    printf("  %s\n", ok ? "deleted" : ("not deleted: " + failure).c_str());
    failed += ok ? 0 : 1;
  }
  printf("# %u left by earlier runs, among %u local users and %u local groups%s\n",
         static_cast<unsigned>(leftovers.size() + temporary.size()), searched.users, searched.groups,
         remove ? (failed == 0 ? ", all deleted" : ", some not deleted") : "; --delete deletes them");
  return failed == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"--leftovers") {
    if (argc == 2) return Leftovers(false);
    if (argc == 3 && std::wstring(argv[2]) == L"--delete") return Leftovers(true);
  }
  // --cases=grammar,name,right (the default: all), or --cases=none.
  std::vector<std::string> kinds = {"grammar", "name", "right"};
  bool kindsRead = true;
  if (argc == 3 && std::wstring(argv[1]).compare(0, 8, L"--cases=") == 0) {
    std::wstring list = std::wstring(argv[1]).substr(8) + L",";
    kinds.clear();
    for (size_t start = 0, comma; (comma = list.find(L',', start)) != std::wstring::npos; start = comma + 1) {
      const std::wstring kind = list.substr(start, comma - start);
      if (kind == L"grammar" || kind == L"name" || kind == L"right") {
        kinds.push_back(std::string(kind.begin(), kind.end()));
      } else if (kind != L"none" || list != L"none,") {
        kindsRead = false;
      }
    }
    --argc;
    ++argv;
  }
  if (argc != 2 || argv[1][0] == L'-' || !kindsRead) {
    fprintf(stderr,
            "Usage: conformance [--cases=<kinds>|--cases=none] <path to grantright.exe or grantright64.exe>\n"
            "       conformance --leftovers [--delete]\n"
            "checkright and revokeright are looked for beside grantright, with the same suffix.\n"
            "<kinds>: the generated cases to run, of grammar, name and right, separated by commas (all when\n"
            "--cases is not given); the hand-written rows always run.\n");
    return 2;
  }
  const DWORD started = GetTickCount();
  Context context;
  context.kinds = kinds;
  std::string failure;
  if (!ResolveToolPath(argv[1], &context.tool, &failure)) {
    fprintf(stderr, "conformance: cannot test %s: %s\n", Ascii(argv[1]).c_str(), failure.c_str());
    return 2;
  }
  if (GetFileAttributesW(context.tool.c_str()) == INVALID_FILE_ATTRIBUTES) {
    fprintf(stderr, "conformance: cannot find %s (error %lu)\n", Ascii(context.tool).c_str(), GetLastError());
    return 2;
  }
  // All three programs or none: a run that left two out would pass them untested.
  const wchar_t* siblings[] = {L"checkright", L"revokeright"};
  std::wstring* siblingPaths[] = {&context.checkTool, &context.revokeTool};
  for (int i = 0; i < 2; ++i) {
    std::wstring given;
    if (!SiblingPath(argv[1], siblings[i], &given, &failure) ||
        !ResolveToolPath(given, siblingPaths[i], &failure)) {
      fprintf(stderr, "conformance: cannot test %s: %s\n", Ascii(argv[1]).c_str(), failure.c_str());
      return 2;
    }
    if (GetFileAttributesW(siblingPaths[i]->c_str()) == INVALID_FILE_ATTRIBUTES) {
      fprintf(stderr, "conformance: cannot find %s beside the grantright executable (error %lu)\n",
              Ascii(*siblingPaths[i]).c_str(), GetLastError());
      return 2;
    }
  }
  typedef const char*(CDECL * WineVersion)();
  WineVersion wineVersion = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  context.wine = wineVersion != nullptr;
  if (context.wine) context.whyPolicyHidden = "Wine's LSA records no rights";
  printf("# program under test: %s\n# checkright under test: %s\n# revokeright under test: %s\n",
         Ascii(context.tool).c_str(), Ascii(context.checkTool).c_str(), Ascii(context.revokeTool).c_str());
  printf("# platform: %s%s\n", context.wine ? "Wine " : "Windows", context.wine ? wineVersion() : "");
  if (context.wine) {
    printf(
        "# Wine's LSA answers LsaEnumerateAccountsWithUserRight with \"no more entries\" for every right, "
        "so no row can see who else gains one\n");
  }

  InitializeCriticalSection(&context.lock);
  EnterCriticalSection(&context.lock);
  g_context = &context;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  ReadMachineContext(&context.machine);
  printf("# context: %s\n", context.machine.description.c_str());
  SetUp(&context);
  {
    auto cleanUp = MakeScopeGuard([&] { CleanUp(&context); });
    RunGroup(&context, CheckRevokeRows);  // first, while the test account has no entry in the policy
    RunGroup(&context, MalformedRows);
    RunGroup(&context, FailureRows);
    RunGroup(&context, LongNameRows);
    RunGroup(&context, LongCommandLineRows);
    RunGroup(&context, StandardErrorRows);
    RunGroup(&context, LookAlikeRows);  // before the grants, so that any gain of the test account shows
    RunGroup(&context, SidRows);        // leaves the test account without rights, as the grants need
    PrepareGeneratedCases(&context);
    RunGroup(&context, GrammarCaseRows);  // each undoes its change: the account ends as it began
    RunGroup(&context, NameCaseRows);
    RunGroup(&context, RightCaseRows);
    RunGroup(&context, GrantRows);
    RunGroup(&context, NoAdministratorRow);
  }
  printf("# duration: %lu s\n", static_cast<unsigned long>((GetTickCount() - started + 500) / 1000));
  printf("# %d passed, %d passed without the policy, %d failed, %d skipped\n", context.tally.passed,
         context.tally.passedUnread, context.tally.failed, context.tally.skipped);
  fflush(stdout);
  return context.tally.failed == 0 ? 0 : 1;
}
