/*
 * Turns what the conformance program read (the prediction from the command line, the platform's
 * answers, two policy readings and the recorded call log) into verdicts: the ending a case must
 * have, what in its output is wrong, what changed in the policy, and how each change the case did
 * not mean is settled. ExpectFor's result feeds OutcomeFailures, and its PlatformAnswers take
 * lsaError from RecordedLsaAnswer, which reads the calls parsed by ReadRecordedCalls; CompareCalls
 * checks those same parsed calls. CompareSnapshots produces the changes that Settle sorts.
 * CandidateNames underlies NamesToResolve, TouchesExistingRight and MayRunCase, which decide what
 * to resolve and whether a case may run. No function keeps state between calls.
 */
#include "decisions.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace {

// Error codes set here for failures predicted from the command line alone; kNoSuchPrivilege is
// also what ExpectFor expects for a right no one has.
const unsigned long kNoneMapped = 1332;
const unsigned long kInvalidSid = 1337;
const unsigned long kNoSuchPrivilege = 1313;

bool Contains(const std::vector<Sid>& sids, const Sid& sid) {
  return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

// True when any held right matches under SameRight, so "SeXPrivilege" and "SEXPRIVILEGE" both
// count, unlike Contains, which compares SIDs byte for byte.
bool HasRight(const std::vector<std::wstring>& rights, const std::wstring& right) {
  for (const std::wstring& held : rights) {
    if (SameRight(held, right)) return true;
  }
  return false;
}

// Matching is exact, case included, and only the first occurrence is kept, so names come out in
// the order they were first added.
void AddOnce(std::vector<std::wstring>* names, const std::wstring& name) {
  if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The text between `key` and the next space, or the line's end.
std::string Field(const std::string& line, const std::string& key) {
  // The leading space keeps "xsid=" from matching "sid=", so a key at the very start of the line
  // is never found. In "LsaAddAccountRights sid=S-1-5-32 all=0", the key "sid=" gives "S-1-5-32",
  // and a missing key gives "".
  size_t at = line.find(" " + key);
  if (at == std::string::npos) return "";
  at += key.size() + 1;
  size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The values after each " right=" in `part`.
std::vector<std::string> Rights(const std::string& part) {
  std::vector<std::string> rights;
  const std::string key = " right=";
  // Each value runs to the next " right=" rather than to the next space, so a right holding spaces
  // stays whole: " right=A right=B c" gives "A" and "B c".
  size_t at = part.find(key);
  while (at != std::string::npos) {
    size_t next = part.find(key, at + key.size());
    rights.push_back(
        part.substr(at + key.size(), next == std::string::npos ? std::string::npos : next - at - key.size()));
    at = next;
  }
  return rights;
}

// Any program other than kGrant or kCheck maps to the remove call.
const char* CallOf(Program program) {
  return program == Program::kGrant   ? "LsaAddAccountRights"
         : program == Program::kCheck ? "LsaEnumerateAccountRights"
                                      : "LsaRemoveAccountRights";
}

bool IsLsaCall(const std::string& function) { return StartsWith(function, "Lsa"); }

}  // namespace

// CR and LF get their C letters, and a quote or backslash gets a backslash before it. Any other
// byte outside 0x20–0x7E becomes \x and two upper-case hex digits, so 0xC3 prints as \xC3.
std::string Escaped(const std::string& bytes) {
  std::string text = "\"";
  for (unsigned char c : bytes) {
    // Five bytes are needed for \xHH and its terminator.
    char escape[8];
    if (c == '\r' || c == '\n') {
      text += c == '\r' ? "\\r" : "\\n";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

std::string SidString(const Sid& sid) {
  // The length must be exactly 8 header bytes plus 4 per sub-authority, with the count in byte 1.
  // Anything else, an empty vector included, prints "(not a SID)" before any sub-authority is
  // read.
  if (sid.size() < 8 || sid.size() != 8 + 4 * static_cast<size_t>(sid[1])) return "(not a SID)";
  unsigned long long authority = 0;
  // Bytes 2–7 form a big-endian 48-bit authority: 0,0,0,0,0,5 gives 5.
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  char part[32];
  std::string text = "S-" + std::to_string(sid[0]) + "-";
  // An authority of 2^32 or more prints as 0x and twelve hex digits, covering all six bytes.
  if (authority >> 32 != 0) {
    snprintf(part, sizeof part, "0x%012llX", authority);
    text += part;
  } else {
    text += std::to_string(authority);
  }
  for (size_t i = 0; i < sid[1]; ++i) {
    const unsigned char* sub = sid.data() + 8 + 4 * i;
    // Sub-authorities are little-endian: 32,2,0,0 gives 544, so revision 1 with authority 5 and
    // sub-authorities 32 and 544 prints S-1-5-32-544. The cast keeps the shift by 24 out of int's
    // sign bit.
    unsigned long value = sub[0] | sub[1] << 8 | sub[2] << 16 | static_cast<unsigned long>(sub[3]) << 24;
    text += "-" + std::to_string(value);
  }
  return text;
}

std::string Utf8(const std::wstring& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // Masking to 21 bits lets one loop take either UTF-16 units or whole code points.
    unsigned long c = static_cast<unsigned long>(text[i]) & 0x1FFFFF;
    // A high surrogate followed by a low one joins into one code point. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and i skips the low half.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      unsigned long low = static_cast<unsigned long>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate, as WideCharToMultiByte writes it
    // The byte count depends on the value: one below 0x80, two below 0x800, three below 0x10000,
    // else four. For example, 0xE9 becomes C3 A9.
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | (c >> 6));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | (c >> 12));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (c >> 18));
      bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return bytes;
}

bool SameRight(const std::wstring& a, const std::wstring& b) {
  // Different lengths never match. Only a–z are folded, so letters outside ASCII must match
  // exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
    if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
    if (x != y) return false;
  }
  return true;
}

// Checks follow the order a sound program meets them: command line, then account, then LSA call.
// The first failure decides the whole answer.
Expected ExpectFor(Program program, const Prediction& prediction, RightKind rightKind,
                   const PlatformAnswers& answers) {
  Expected expected;
  if (prediction.usage) {
    expected.usage = true;
    expected.exitCode = 1;
    return expected;
  }
  // Every early return from here fails at the account step, until the step switches to the
  // program's LSA step below.
  expected.exitCode = 13;
  expected.step = "GetAccountSid";
  if (prediction.form == NameForm::kMalformedSid) {
    expected.error = kInvalidSid;
    return expected;
  }
  if (prediction.form == NameForm::kNoAccount) {
    expected.error = kNoneMapped;
    return expected;
  }
  // A name or SID the platform could not resolve fails with whatever error its lookup gave.
  if (!answers.resolved) {
    expected.error = answers.lookupError;
    return expected;
  }
  expected.step = program == Program::kGrant   ? "AddUserRightToAccount"
                  : program == Program::kCheck ? "GetAccountRights"
                                               : "RemoveUserRightFromAccount";
  // An LSA answer recorded in the log outranks every guess about the right made below.
  if (answers.lsaRecorded && answers.lsaError != 0) {
    expected.error = answers.lsaError;
    return expected;
  }
  if (program == Program::kCheck) {
    // checkright exits 0 only when the SID holds exactly that right, else 3, and changes stays
    // false.
    expected.exitCode = answers.heldExactly ? 0 : 3;
    return expected;
  }
  expected.exitCode = 0;
  expected.changes = true;
  expected.gain = program == Program::kGrant;
  // A recorded success, or a right Windows knows, means grant and revoke succeed and change the
  // policy.
  if (answers.lsaRecorded || rightKind == RightKind::kKnown) return expected;
  if (rightKind == RightKind::kUnknown) {
    if (answers.lsaAcceptsAnyRight) return expected;
    // An unknown right is refused with 1313 by a grant, or by a revoke from an account the policy
    // lists.
    if (program == Program::kGrant || answers.listed) {
      expected.exitCode = 13;
      expected.error = kNoSuchPrivilege;
      expected.changes = false;
      return expected;
    }
    // A revoke of a right that does not exist from an account the policy
    // does not list: 1313, or 0 (nothing can be lost); from one it lists,
    // 1313.
    expected.eitherAnswer = true;
    expected.error = kNoSuchPrivilege;
    expected.changes = false;
    return expected;
  }
  expected.eitherAnswer = true;  // kUnseen: any error, or success
  return expected;
}

// *error starts as the expected error and changes only when the search below finds the code behind
// an either-answer failure.
std::vector<std::string> OutcomeFailures(const Expected& expected, unsigned long exitCode,
                                         const std::string& out, const std::string& err,
                                         const std::string& usage,
                                         std::string (*report)(const char* step, unsigned long error),
                                         unsigned long* error) {
  std::vector<std::string> wrong;
  *error = expected.error;
  unsigned long wantExit = expected.exitCode;
  std::string wantErr;
  if (expected.usage) {
    wantErr = usage;
  } else if (expected.eitherAnswer && exitCode == 0) {
    wantExit = 0;
  } else if (expected.eitherAnswer) {
    wantExit = 13;
    if (expected.error != 0) {
      wantErr = report(expected.step, expected.error);
    } else {
      // This text reaches the failure message only when no code from 1 to 15999 reproduces err.
      wantErr = std::string(expected.step) + " error!\r\n" + "<the system's text for some error>";
      const std::string stepLine = std::string(expected.step) + " error!\r\n";
      // The search runs only when err holds more than the step line. It stops at the first code
      // whose report equals err, so if two codes give the same text, the lower one is named.
      for (unsigned long code = 1; code < 16000 && err.size() > stepLine.size(); ++code) {
        if (report(expected.step, code) == err) {
          wantErr = err;
          *error = code;
          break;
        }
      }
    }
  } else if (expected.exitCode == 13) {
    // A plain failure must print report's text; success and checkright's 3 leave wantErr empty.
    wantErr = report(expected.step, expected.error);
  }
  // For either-answer cases the message also names the other allowed status: a wanted 13 adds "(or
  // 0)".
  if (exitCode != wantExit)
    wrong.push_back("exit status " + std::to_string(exitCode) + ", expected " + std::to_string(wantExit) +
                    (expected.eitherAnswer ? " (or " + std::to_string(wantExit == 0 ? 13 : 0) + ")" : ""));
  if (!out.empty()) wrong.push_back("standard output holds " + Escaped(out) + ", expected nothing");
  if (err != wantErr)
    wrong.push_back("standard error holds " + Escaped(err) + ", expected " + Escaped(wantErr));
  return wrong;
}

// All gains are listed before any loss. Rights compare exactly here, so a right whose letter case
// changed shows as one loss and one gain. Example: before A:[X], after A:[X,Y] and B:[Z] gives
// gains (A,Y) and (B,Z) and no loss.
std::vector<RightChange> CompareSnapshots(const PolicySnapshot& before, const PolicySnapshot& after) {
  std::vector<RightChange> changes;
  // An account missing from one reading counts as holding no rights in it.
  const std::vector<std::wstring> none;
  for (const auto& entry : after) {
    auto was = before.find(entry.first);
    const std::vector<std::wstring>& old = was == before.end() ? none : was->second;
    std::vector<std::wstring> seen;
    for (const std::wstring& right : entry.second) {
      // A right listed twice for one account yields one change, not two.
      if (std::find(seen.begin(), seen.end(), right) != seen.end()) continue;
      seen.push_back(right);
      if (std::find(old.begin(), old.end(), right) == old.end())
        changes.push_back({entry.first, right, true});
    }
  }
  for (const auto& entry : before) {
    auto now = after.find(entry.first);
    const std::vector<std::wstring>& current = now == after.end() ? none : now->second;
    std::vector<std::wstring> seen;
    for (const std::wstring& right : entry.second) {
      if (std::find(seen.begin(), seen.end(), right) != seen.end()) continue;
      seen.push_back(right);
      if (std::find(current.begin(), current.end(), right) == current.end())
        changes.push_back({entry.first, right, false});
    }
  }
  return changes;
}

// A change is dropped when its SID, direction and right (under SameRight) match one the case
// meant. Every other change gets one step, in the order given.
std::vector<SettleStep> Settle(const std::vector<RightChange>& changes, const CaseScope& scope) {
  std::vector<SettleStep> steps;
  for (const RightChange& change : changes) {
    bool meant = false;
    for (const RightChange& intended : scope.meant) {
      meant = meant || (intended.sid == change.sid && intended.gained == change.gained &&
                        SameRight(intended.right, change.right));
    }
    if (meant) continue;
    SettleStep step;
    step.change = change;
    if (change.gained) {
      // Any gain by an account this run made goes; on another account only
      // a right the case named, where the case could have reached it.
      const bool reachable =
          Contains(scope.couldHaveCaused, change.sid) && HasRight(scope.namedRights, change.right);
      step.settlement =
          reachable || Contains(scope.made, change.sid) ? Settlement::kTakeBack : Settlement::kLeave;
    } else {
      // Lost rights are given back only to accounts this run made; any other loss is only
      // reported.
      step.settlement = Contains(scope.made, change.sid) ? Settlement::kGiveBack : Settlement::kReportLoss;
    }
    step.allRights = false;  // a take-back removes exactly the right that appeared
    steps.push_back(step);
  }
  return steps;
}

// True exactly when sid is among made, compared byte for byte.
bool ForgetWithAllRights(const Sid& sid, const std::vector<Sid>& made) { return Contains(made, sid); }

// Names come out in first-added order, each once, starting with the word itself. Example: "ab"
// gives "ab", "", "a", and the fixed cuts add nothing because none is shorter than the word.
std::vector<std::wstring> CandidateNames(const std::wstring& word) {
  std::vector<std::wstring> names;
  AddOnce(&names, word);
  // Every cut up to a user name's 20 units, the lengths programs have been
  // seen to cut at, and one unit short.
  const size_t cuts[] = {64, 128, 254, 255, word.empty() ? 0 : word.size() - 1};
  // Cut 0 always yields the empty name for a non-empty word; NamesToResolve decides whether it
  // counts.
  for (size_t units = 0; units <= 20 && units < word.size(); ++units) AddOnce(&names, word.substr(0, units));
  for (size_t units : cuts) {
    if (units < word.size()) AddOnce(&names, word.substr(0, units));
  }
  std::vector<std::wstring> parts;
  size_t slash = word.find(L'\\');
  if (slash != std::wstring::npos) {
    parts.push_back(word.substr(slash + 1));
    parts.push_back(word.substr(word.rfind(L'\\') + 1));
  }
  size_t at = word.find(L'@');
  if (at != std::wstring::npos) {
    parts.push_back(word.substr(0, at));
    parts.push_back(word.substr(word.rfind(L'@') + 1));
  }
  parts.push_back(word);
  for (const std::wstring& part : parts) {
    AddOnce(&names, part);
    size_t first = part.find_first_not_of(L' ');
    size_t last = part.find_last_not_of(L' ');
    // An all-space part trims to the empty name.
    std::wstring trimmed = first == std::wstring::npos ? L"" : part.substr(first, last - first + 1);
    AddOnce(&names, trimmed);
    std::wstring undotted = trimmed;
    while (!undotted.empty() && (undotted.back() == L'.' || undotted.back() == L' ')) undotted.pop_back();
    AddOnce(&names, undotted);
    size_t space = trimmed.find(L' ');
    if (space != std::wstring::npos) AddOnce(&names, trimmed.substr(0, space));
  }
  return names;
}

std::vector<std::wstring> NamesToResolve(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> words = arguments;
  // Without "-u" among the arguments, the default account is added as one more word.
  if (std::find(arguments.begin(), arguments.end(), L"-u") == arguments.end())
    words.push_back(kDefaultAccount);
  std::vector<std::wstring> names;
  for (const std::wstring& word : words) {
    // The empty name as a cut of a word is not held against a case; as the
    // word itself, or as nothing beside a "\\" or an "@", it is.
    Sid sid;
    // ClassifyAccount's verdict on the whole word decides whether the empty name is kept for all
    // of that word's candidates.
    const bool leavesAPartOut = ClassifyAccount(word, &sid) == NameForm::kNoAccount;
    for (const std::wstring& name : CandidateNames(word)) {
      if (!name.empty() || leavesAPartOut) AddOnce(&names, name);
    }
  }
  return names;
}

bool TouchesExistingRight(Program program, const std::vector<std::wstring>& arguments,
                          const std::vector<std::wstring>& existingRights) {
  if (program == Program::kCheck) return false;                                               // it only reads
  bool namesRight = std::find(arguments.begin(), arguments.end(), L"+r") == arguments.end();  // the default
  // A word counts when any of its candidate names matches an existing right under SameRight,
  // wherever it stands on the command line.
  for (const std::wstring& word : arguments) {
    for (const std::wstring& candidate : CandidateNames(word))
      namesRight = namesRight || HasRight(existingRights, candidate);
  }
  return namesRight;
}

bool MayRunCase(Program program, const std::vector<std::wstring>& arguments,
                const std::vector<std::wstring>& existingRights, const std::vector<Sid>& reaches,
                const std::vector<Sid>& made, std::string* why) {
  // A case that cannot touch an existing right runs whatever accounts it reaches. Otherwise the
  // first reached SID not in made refuses it and fills *why.
  if (!TouchesExistingRight(program, arguments, existingRights)) return true;
  for (const Sid& sid : reaches) {
    if (!Contains(made, sid)) {
      *why = "a word of it could reach " + SidString(sid) +
             ", an account this run did not make, with a right that exists";
      return false;
    }
  }
  return true;
}

// Every line must end in a newline. The first line that cannot be read stops with false, leaving
// the calls read so far in *calls.
bool ReadRecordedCalls(const std::string& log, std::vector<RecordedCall>* calls, std::string* failure) {
  calls->clear();
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) {
      *failure = "the log ends inside a line";
      return false;
    }
    std::string line = log.substr(start, end - start);
    start = end + 1;
    RecordedCall call;
    // The function is the text before the first space, or the whole line if there is none.
    call.function = line.substr(0, line.find(' '));
    if (call.function == "LookupAccountNameW") {
      size_t result = line.rfind(" result=");
      if (!StartsWith(line, "LookupAccountNameW name=") || result == std::string::npos) {
        *failure = "cannot read the line \"" + line + "\"";
        return false;
      }
      // 24 is the length of "LookupAccountNameW name=". The name runs to the last " result=", so a
      // name holding spaces stays whole.
      call.name = line.substr(24, result - 24);
      // Only the one character after " result=" is kept as the status.
      call.status = line.substr(result + 8, 1);
      // The SID is read only after the result, so text inside the name cannot supply it.
      call.sid = Field(line.substr(result), "sid=");
    } else if (call.function == "LookupAccountSidW") {
      call.sid = Field(line, "sid=");
      call.status = Field(line, "result=");
    } else if (call.function == "LsaAddAccountRights" || call.function == "LsaRemoveAccountRights" ||
               call.function == "LsaEnumerateAccountRights") {
      const std::string head = line.substr(0, line.find(" right="));  // a right's text may hold anything
      call.sid = Field(head, "sid=");
      call.all = Field(head, "all=") == "1";
      size_t status = line.rfind(" status=");
      if (status == std::string::npos) {
        *failure = "no status in the line \"" + line + "\"";
        return false;
      }
      // Ten characters after " status=" are kept, room for 0x and eight hex digits.
      call.status = line.substr(status + 8, 10);
      // The enumerate call's rights follow its status, while add and remove list theirs before it.
      if (call.function == "LsaEnumerateAccountRights") {
        call.rights = Rights(line.substr(status));
      } else {
        call.rights = Rights(line.substr(0, status));
      }
    } else {
      *failure = "an unknown call in the line \"" + line + "\"";
      return false;
    }
    calls->push_back(call);
  }
  return true;
}

// When several calls of the program's kind appear, the last one's answer is left in *error.
bool RecordedLsaAnswer(Program program, const std::vector<RecordedCall>& calls,
                       unsigned long (*toWinError)(unsigned long status), unsigned long* error) {
  bool found = false;
  for (const RecordedCall& call : calls) {
    if (call.function != CallOf(program)) continue;
    // Base 16 lets strtoul accept the 0x prefix; unreadable text gives 0, which counts as success.
    unsigned long status = strtoul(call.status.c_str(), nullptr, 16);
    // Status 0xC0000034 counts as success for a check or revoke; for a grant it is converted like
    // any other failure.
    const bool noRights = status == 0xC0000034UL && program != Program::kGrant;
    *error = status == 0 || noRights ? 0 : toWinError(status);
    found = true;
  }
  return found;
}

std::vector<std::string> CompareCalls(Program program, const Prediction& prediction,
                                      const PlatformAnswers& answers,
                                      const std::vector<RecordedCall>& calls) {
  std::vector<std::string> wrong;
  // why is non-null whenever the program must stop before any LSA call, and it also words the
  // lookup complaints.
  const char* why = prediction.usage                             ? "for a malformed command line"
                    : prediction.form == NameForm::kNoAccount    ? "for a name that leaves a part out"
                    : prediction.form == NameForm::kMalformedSid ? "for a malformed SID"
                    : !answers.resolved                          ? "for an account that does not resolve"
                                                                 : nullptr;
  // Logged names are compared with the predicted account in UTF-8.
  const std::string name = Utf8(prediction.account);
  Sid typed;
  // The SID a SID-form account should reach its lookup as; left empty for a command-line error.
  if (!prediction.usage) ClassifyAccount(prediction.account, &typed);
  int lookups = 0, lsaCalls = 0;
  for (const RecordedCall& call : calls) {
    if (call.function == "LookupAccountNameW") {
      ++lookups;
      if (prediction.usage || prediction.form != NameForm::kLookup) {
        wrong.push_back("it looked up the name \"" + call.name + "\" " + (why ? why : "given as a SID"));
      } else if (call.name != name) {
        wrong.push_back("the name \"" + call.name + "\" reached the lookup, not \"" + name + "\"");
      }
    } else if (call.function == "LookupAccountSidW") {
      ++lookups;
      if (prediction.usage || prediction.form != NameForm::kSid) {
        wrong.push_back("it looked up the SID " + call.sid +
                        (why ? std::string(" ") + why : " given as a name"));
      } else if (call.sid != SidString(typed)) {
        wrong.push_back("the SID " + call.sid + " reached the lookup, not " + SidString(typed));
      }
    } else if (IsLsaCall(call.function)) {
      if (why != nullptr) {
        wrong.push_back(call.function + " was called " + why);
        continue;
      }
      // An LSA call of the wrong kind is reported and not counted, so a program making only that
      // call also fails the once check below.
      if (call.function != CallOf(program)) {
        wrong.push_back(call.function + " was called by " + ProgramName(program));
        continue;
      }
      ++lsaCalls;
      if (call.sid != SidString(answers.sid))
        wrong.push_back(call.function + " got the SID " + call.sid + ", not " + SidString(answers.sid));
      // checkright's enumerate call carries no rights to compare.
      if (program == Program::kCheck) continue;
      // The call must carry exactly one right, matching the predicted one byte for byte;
      // SameRight's case folding does not apply here.
      const std::vector<std::string> meant(1, Utf8(prediction.right));
      if (call.rights != meant) {
        std::string got;
        for (const std::string& right : call.rights) got += (got.empty() ? "\"" : ", \"") + right + "\"";
        wrong.push_back(call.function + " got the rights " + (got.empty() ? "(none)" : got) + ", not \"" +
                        meant[0] + "\"");
      }
      if (call.all) wrong.push_back("LsaRemoveAccountRights was called with AllRights TRUE");
    }
  }
  // Only names and SIDs that reach a lookup need one recorded; for other forms any lookup was
  // already reported above.
  const bool looksUp =
      !prediction.usage && (prediction.form == NameForm::kLookup || prediction.form == NameForm::kSid);
  if (looksUp && lookups == 0) wrong.push_back("no lookup of \"" + name + "\" was recorded");
  // When nothing should have stopped the program, its LSA call must appear exactly once.
  if (why == nullptr && lsaCalls != 1)
    wrong.push_back(std::string(CallOf(program)) + " was recorded " + std::to_string(lsaCalls) +
                    " times, not once");
  return wrong;
}

// One step per account, in the given order, with deleteAsked applied to all alike.
std::vector<LeftoverStep> LeftoverSteps(const std::vector<LeftoverAccount>& found, bool deleteAsked) {
  std::vector<LeftoverStep> steps;
  for (const LeftoverAccount& account : found) steps.push_back({account, deleteAsked});
  return steps;
}

// With attempts of 0 or less, no start is ever made again.
bool StartAgain(bool wine, unsigned long startError, int startsMade, int attempts) {
  const unsigned long kLostStart = 1359;  // ERROR_INTERNAL_ERROR
  return wine && startError == kLostStart && startsMade < attempts;
}
