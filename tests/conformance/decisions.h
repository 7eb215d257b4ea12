// The conformance program's decisions, as plain functions over what it read:
// what a case must end with, what changed in the policy, what to take back
// and with which flags, what the stand-in advapi32 must have seen, which
// accounts are leftovers, whether to start a lost run again. Plain C++, no
// Windows headers: the host tests run every one of them, so that only the
// calls into Windows stay Windows-only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model.h"

typedef std::vector<unsigned char> Sid;

// Every account the policy lists, each with every right it holds directly.
typedef std::map<Sid, std::vector<std::wstring>> PolicySnapshot;

// "S-1-..." as Windows prints a SID (an authority of 2^32 or more in hex).
std::string SidString(const Sid& sid);

// Bytes in double quotes, as C escapes where they are not printable ASCII.
std::string Escaped(const std::string& bytes);

// UTF-16 (or, on the host, UTF-32) text as UTF-8.
std::string Utf8(const std::wstring& text);

// Whether two right names are the same to the LSA (ASCII letters in any case).
bool SameRight(const std::wstring& a, const std::wstring& b);

// What the case's right is to the LSA, as far as anyone has seen.
enum class RightKind {
  kKnown,    // a right Windows has: a grant or revoke of it succeeds
  kUnknown,  // a name no right has: the LSA refuses it with 1313 (Wine's accepts it)
  kUnseen    // the answer has not been seen (another case, empty): either honest answer
};

// What the platform answered, read by the conformance program itself.
struct PlatformAnswers {
  bool resolved = false;          // the predicted name (or SID) resolves
  Sid sid;                        // to this SID
  unsigned long lookupError = 0;  // its error when it does not
  bool heldExactly = false;       // checkright: the policy lists exactly that right for the SID
  bool listed = false;            // the policy lists the SID, with any right
  bool lsaRecorded = false;       // the stand-in recorded the LSA's answer to the program's call
  unsigned long lsaError =
      0;  // that answer as a Windows error (0: success; "no rights" counts as 0 for a revoke)
  bool lsaAcceptsAnyRight = false;  // Wine: its LSA accepts every right name
};

struct Expected {
  bool usage = false;
  unsigned long exitCode = 0;
  const char* step = "";    // the report's step when exitCode is 13
  unsigned long error = 0;  // and its error
  bool eitherAnswer =
      false;  // exit 0 with nothing written, or exitCode 13 with step and error (any error when error is 0)
  bool changes = false;  // on success, the policy gains (grant) or loses (revoke) sid's right
  bool gain = false;
};

// What a sound program must end with, from the model and the platform.
Expected ExpectFor(Program program, const Prediction& prediction, RightKind rightKind,
                   const PlatformAnswers& answers);

// What is wrong with how a run ended, against `expected`: the exit status,
// standard output (always empty), and standard error: `usage` for a usage
// line, `report(step, error)` for a failed step (the system's own text, in
// the conformance program FormatMessageA's). Where either answer is
// honest, exit status 0 must come with nothing written, and 13 with the
// report for the expected error, or, when that is 0, for some error from 1
// to 15999 (*error then names it). Empty when it ended as it should.
std::vector<std::string> OutcomeFailures(const Expected& expected, unsigned long exitCode,
                                         const std::string& out, const std::string& err,
                                         const std::string& usage,
                                         std::string (*report)(const char* step, unsigned long error),
                                         unsigned long* error);

struct RightChange {
  Sid sid;
  std::wstring right;
  bool gained = false;  // else lost
};

// Every right gained or lost between the two readings, account by account.
std::vector<RightChange> CompareSnapshots(const PolicySnapshot& before, const PolicySnapshot& after);

// What the case meant, and what it could have caused.
struct CaseScope {
  std::vector<RightChange> meant;         // the change a sound program makes (none when it fails)
  std::vector<std::wstring> namedRights;  // the rights its command line named, and the default when left out
  std::vector<Sid> couldHaveCaused;       // the SIDs its words could reach (see CandidateNames)
  std::vector<Sid> made;                  // the accounts this run made
};

enum class Settlement {
  kTakeBack,   // a gain the case could have caused: exactly that right is removed
  kLeave,      // a gain it cannot have caused: left to the administrator
  kGiveBack,   // a loss by an account this run made: the right is given back
  kReportLoss  // a loss by any other account: reported, never given back
};

struct SettleStep {
  RightChange change;
  Settlement settlement;
  bool allRights = false;  // LsaRemoveAccountRights' AllRights for a take-back
};

// One step for every change the case did not mean; each is a FAIL.
std::vector<SettleStep> Settle(const std::vector<RightChange>& changes, const CaseScope& scope);

// AllRights for removing `sid`'s rights at the end of the run: TRUE only
// for an account this run made, whose entry goes with it.
bool ForgetWithAllRights(const Sid& sid, const std::vector<Sid>& made);

// The names a word could become in a program that reads it wrongly: whole,
// cut (to each length up to 20 units, to 64, 128, 254 and 255, and one unit
// short), the part after a domain, either side of an "@", trimmed of
// spaces, without trailing dots, cut at its first space.
std::vector<std::wstring> CandidateNames(const std::wstring& word);

// The names a case could reach, each once: the candidate names of its
// words, and of the default account when it names none. Not the empty
// name: every word has it as a cut, a sound program refuses it, and the
// watch takes back what a program that looked it up gave the domain.
std::vector<std::wstring> NamesToResolve(const std::vector<std::wstring>& arguments);

// Whether a program that misread the case's words could grant or revoke a
// right that exists: grantright or revokeright, with one of
// `existingRights` among its words' candidate names, or no "+r" at all.
bool TouchesExistingRight(Program program, const std::vector<std::wstring>& arguments,
                          const std::vector<std::wstring>& existingRights);

// Whether a case may run here: one that grants or revokes a right that
// exists may name, in any word, only accounts this run made. `reaches`
// holds the SIDs its words' candidate names resolve to.
bool MayRunCase(Program program, const std::vector<std::wstring>& arguments,
                const std::vector<std::wstring>& existingRights, const std::vector<Sid>& reaches,
                const std::vector<Sid>& made, std::string* why);

// A line of the stand-in advapi32's log, read back.
struct RecordedCall {
  std::string function;  // LookupAccountNameW, LookupAccountSidW, LsaAddAccountRights, ...
  std::string name;      // LookupAccountNameW's name
  std::string sid;       // the SID handed to the call
  bool all = false;      // LsaRemoveAccountRights' AllRights
  std::vector<std::string> rights;
  std::string status;  // the LSA's answer, "0x..."
};

// The log's lines; false with *failure for a line it cannot read.
bool ReadRecordedCalls(const std::string& log, std::vector<RecordedCall>* calls, std::string* failure);

// The LSA's answer to the program's one call of its kind, as a Windows error
// for ExpectFor (revokeright's "no rights" answer as 0). False when the log
// holds no such call.
bool RecordedLsaAnswer(Program program, const std::vector<RecordedCall>& calls,
                       unsigned long (*toWinError)(unsigned long status), unsigned long* error);

// What is wrong with the calls the program made, against the prediction:
// the name looked up (every try the exact predicted name), and for a name
// that resolved, one call of the program's kind with the resolved SID and
// exactly the predicted right (AllRights FALSE). Empty when they agree.
std::vector<std::string> CompareCalls(Program program, const Prediction& prediction,
                                      const PlatformAnswers& answers, const std::vector<RecordedCall>& calls);

struct LeftoverAccount {
  std::wstring name;
  bool group = false;
};

struct LeftoverStep {
  LeftoverAccount account;
  bool remove = false;  // delete it; else only list it
};

// What --leftovers does with each account a killed run left: lists it, and
// deletes it only when --delete was given.
std::vector<LeftoverStep> LeftoverSteps(const std::vector<LeftoverAccount>& found, bool deleteAsked);

// Whether a start that failed with `startError` is made again: only under
// Wine, only for its lost start (ERROR_INTERNAL_ERROR, no code of the
// program has run), and only while fewer than `attempts` starts were made.
bool StartAgain(bool wine, unsigned long startError, int startsMade, int attempts);
