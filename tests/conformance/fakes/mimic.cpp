// A sound tool, written small, and built once with each fault named by
// MIMIC_FAULT: every build but the sound one has exactly one thing wrong,
// so the conformance program must fail the row that looks at that thing.
// Each build is all three programs: it acts as checkright or revokeright
// when its file name starts with that name, and as grantright otherwise, so
// one build copied under the three names is a whole set.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <ntsecapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define FAULT_NONE 0
#define FAULT_LF_STEP_LINE 1              // the step line ends in LF alone
#define FAULT_BYTE_ON_STDOUT 2            // a grant writes one byte to standard output
#define FAULT_EXIT_1_FOR_13 3             // a failed step ends with exit status 1
#define FAULT_CUT_AT_20 4                 // values are cut to 20 units
#define FAULT_OPTION_PREFIX 5             // any word starting "-u" or "+r" is the option
#define FAULT_FIXED_ACCOUNT 6             // the named account is looked up, the current user granted
#define FAULT_CHECK_ALWAYS_0 7            // checkright answers 0 for a right not held
#define FAULT_CHECK_13_FOR_NO_RIGHTS 8    // checkright fails for an account with no rights at all
#define FAULT_REVOKE_DEFAULTS 9           // revokeright takes grantright's defaults
#define FAULT_REVOKE_ALL_RIGHTS 10        // revokeright removes every right (AllRights TRUE)
#define FAULT_REVOKE_13_FOR_NO_RIGHTS 11  // revokeright fails for an account with no rights at all
#define FAULT_USER_LANGUAGE_ONLY 12       // a report's text only in the user's language, never language 0
#define FAULT_SID_AS_NAME 13              // "*S-1-..." is looked up as a name, never read as a SID
#define FAULT_SID_LEADING_ZEROS 14        // a SID's numbers may start with 0 ("S-1-05-32-544")
#define FAULT_READS_STDIN 15              // grantright reads standard input to its end before it grants
#define FAULT_TRIM_SPACES 16              // the account name is trimmed of spaces before the lookup
#define FAULT_DROP_TRAILING_DOTS 17       // trailing dots are dropped from the account name
#define FAULT_DROP_UNKNOWN_DOMAIN 18      // "DOMAIN\name" that does not resolve is looked up as "name"
#define FAULT_DROP_AT_SUFFIX 19           // "name@domain" is looked up as "name"
#define FAULT_CUT_AT_SPACE 20             // the account name is cut at its first space
#define FAULT_EMPTY_KEEPS_EARLIER 21      // an empty value leaves the one before it in place
#define FAULT_FIRST_RIGHT_WINS 22         // the first +r wins over later ones
#define FAULT_WILDCARDS 23                // the runtime expands wildcards in the arguments
#define FAULT_OTHER_DEFAULT_ACCOUNT 24    // the default account is Everyone
#define FAULT_OTHER_DEFAULT_RIGHT 25      // the default right is SeBatchLogonRight
#define FAULT_CUT_AT_255 26               // a value longer than 255 units is cut to 255, not refused

#ifndef MIMIC_FAULT
#define MIMIC_FAULT FAULT_NONE
#endif

#if MIMIC_FAULT == FAULT_WILDCARDS
int _dowildcard = -1;  // the MinGW runtime's switch for expanding wildcards in the arguments
#endif

namespace {

// What LsaEnumerateAccountRights and LsaRemoveAccountRights answer for an
// account the policy holds no rights for.
const NTSTATUS kNoRightsInPolicy = static_cast<NTSTATUS>(0xC0000034);

enum Program { kGrant, kCheck, kRevoke };

Program ActingAs() {
  wchar_t path[MAX_PATH + 1];
  DWORD units = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  if (units == 0 || units > MAX_PATH) return kGrant;
  const wchar_t* name = path;
  for (const wchar_t* c = path; *c != 0; ++c) {
    if (*c == L'\\' || *c == L'/') name = c + 1;
  }
  if (_wcsnicmp(name, L"checkright", 10) == 0) return kCheck;
  if (_wcsnicmp(name, L"revokeright", 11) == 0) return kRevoke;
  return kGrant;
}

int Report(DWORD code, const char* step) {
  if (MIMIC_FAULT == FAULT_LF_STEP_LINE) _setmode(_fileno(stderr), _O_BINARY);
  fprintf(stderr, "%s error!\n", step);
  fflush(stderr);
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                                GetUserDefaultLangID(), reinterpret_cast<char*>(&text), 0, nullptr);
  if (length == 0 && MIMIC_FAULT != FAULT_USER_LANGUAGE_ONLY) {
    length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0,
                            reinterpret_cast<char*>(&text), 0, nullptr);
  }
  DWORD written = 0;
  if (length != 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, length, &written, nullptr);
  return MIMIC_FAULT == FAULT_EXIT_1_FOR_13 ? 1 : 13;
}

int Usage(const wchar_t* argv0) {
  fprintf(stderr, "Usage: %ls -u <user> +r SeServiceLogonRight\n", argv0);
  return 1;
}

bool IsOption(const wchar_t* word, const wchar_t* option) {
  return MIMIC_FAULT == FAULT_OPTION_PREFIX ? wcsncmp(word, option, 2) == 0 : wcscmp(word, option) == 0;
}

// No account, only a domain: nothing, or nothing on one side of a "\\" or
// an "@".
bool NamesNoAccount(const wchar_t* name) {
  const size_t units = wcslen(name);
  if (units == 0) return true;
  for (size_t i = 0; i < units; ++i) {
    if (name[i] != L'\\' && name[i] != L'@') continue;
    if (i == 0 || i + 1 == units) return true;
    const wchar_t before = name[i - 1], after = name[i + 1];
    if (before == L'\\' || before == L'@' || after == L'\\' || after == L'@') return true;
  }
  return false;
}

bool Lookup(const wchar_t* name, BYTE* sid, DWORD sidSize) {
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use;
  return LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use) != 0;
}

// The name as the faulty builds change it before the lookup.
void ChangeName(wchar_t* name) {
  if (MIMIC_FAULT == FAULT_TRIM_SPACES) {
    size_t start = 0, end = wcslen(name);
    while (name[start] == L' ') ++start;
    while (end > start && name[end - 1] == L' ') --end;
    memmove(name, name + start, (end - start) * sizeof(wchar_t));
    name[end - start] = 0;
  }
  if (MIMIC_FAULT == FAULT_DROP_TRAILING_DOTS) {
    for (size_t end = wcslen(name); end > 0 && name[end - 1] == L'.'; --end) name[end - 1] = 0;
  }
  if (MIMIC_FAULT == FAULT_DROP_AT_SUFFIX) {
    wchar_t* at = wcschr(name, L'@');
    if (at != nullptr) *at = 0;
  }
  if (MIMIC_FAULT == FAULT_CUT_AT_SPACE) {
    wchar_t* space = wcschr(name, L' ');
    if (space != nullptr) *space = 0;
  }
}

// A decimal number, "0" or starting with 1-9, at most `most`.
bool ReadNumber(const wchar_t** at, unsigned long long most, unsigned long long* value) {
  const wchar_t* c = *at;
  if (*c < L'0' || *c > L'9') return false;
  if (MIMIC_FAULT != FAULT_SID_LEADING_ZEROS && *c == L'0' && c[1] >= L'0' && c[1] <= L'9') return false;
  unsigned long long read = 0;
  for (; *c >= L'0' && *c <= L'9'; ++c) {
    read = read * 10 + static_cast<unsigned long long>(*c - L'0');
    if (read > most) return false;
  }
  *at = c;
  *value = read;
  return true;
}

// "S-1-", the authority, then 1 to 15 sub-authorities, each after a "-",
// and nothing else; into the binary SID at `sid`.
bool ReadSid(const wchar_t* text, BYTE* sid) {
  if (wcsncmp(text, L"S-1-", 4) != 0) return false;
  const wchar_t* c = text + 4;
  unsigned long long authority = 0, sub = 0;
  if (!ReadNumber(&c, 0xFFFFFFFFFFFFull, &authority)) return false;
  int count = 0;
  for (; *c == L'-'; ++count) {
    ++c;
    if (count == 15 || !ReadNumber(&c, 0xFFFFFFFFull, &sub)) return false;
    for (int b = 0; b < 4; ++b) sid[8 + 4 * count + b] = static_cast<BYTE>(sub >> (8 * b));
  }
  if (*c != 0 || count == 0) return false;
  sid[0] = 1;
  sid[1] = static_cast<BYTE>(count);
  for (int i = 0; i < 6; ++i) sid[7 - i] = static_cast<BYTE>(authority >> (8 * i));
  return true;
}

// Whether LookupAccountSidW knows an account for the SID.
bool KnownSid(BYTE* sid) {
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  return LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) != 0 ||
         GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

int Check(LSA_HANDLE policy, BYTE* sid, const LSA_UNICODE_STRING& right) {
  const int notHeld = MIMIC_FAULT == FAULT_CHECK_ALWAYS_0 ? 0 : 3;
  LSA_UNICODE_STRING* held = nullptr;
  ULONG count = 0;
  NTSTATUS status = LsaEnumerateAccountRights(policy, sid, &held, &count);
  LsaClose(policy);
  if (status == kNoRightsInPolicy && MIMIC_FAULT != FAULT_CHECK_13_FOR_NO_RIGHTS) return notHeld;
  if (status != 0) return Report(LsaNtStatusToWinError(status), "GetAccountRights");
  bool found = false;
  for (ULONG i = 0; i < count; ++i) {
    found =
        found || (held[i].Length == right.Length && memcmp(held[i].Buffer, right.Buffer, right.Length) == 0);
  }
  LsaFreeMemory(held);
  return found ? 0 : notHeld;
}

int Revoke(LSA_HANDLE policy, BYTE* sid, LSA_UNICODE_STRING* right) {
  NTSTATUS status = LsaRemoveAccountRights(policy, sid, MIMIC_FAULT == FAULT_REVOKE_ALL_RIGHTS, right, 1);
  LsaClose(policy);
  if (status == kNoRightsInPolicy && MIMIC_FAULT != FAULT_REVOKE_13_FOR_NO_RIGHTS) return 0;
  return status == 0 ? 0 : Report(LsaNtStatusToWinError(status), "RemoveUserRightFromAccount");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  static wchar_t account[256] = L"quendrix";
  static wchar_t right[256] = L"SeServiceLogonRight";
  if (MIMIC_FAULT == FAULT_OTHER_DEFAULT_ACCOUNT) wcscpy(account, L"Everyone");
  if (MIMIC_FAULT == FAULT_OTHER_DEFAULT_RIGHT) wcscpy(right, L"SeBatchLogonRight");
  bool rightGiven = false;
  const Program program = ActingAs();
  if (wcslen(GetCommandLineW()) >= 32766) return Usage(argv[0]);  // it may have been cut
  bool givenAccount = false, givenRight = false;
  for (int i = 1; i < argc; i += 2) {
    wchar_t* target = IsOption(argv[i], L"-u") ? account : IsOption(argv[i], L"+r") ? right : nullptr;
    if (target == nullptr || i + 1 >= argc) return Usage(argv[0]);
    if (wcslen(argv[i + 1]) > 255 && MIMIC_FAULT != FAULT_CUT_AT_255) return Usage(argv[0]);
    (target == account ? givenAccount : givenRight) = true;
    if (MIMIC_FAULT == FAULT_EMPTY_KEEPS_EARLIER && argv[i + 1][0] == 0) continue;
    if (MIMIC_FAULT == FAULT_FIRST_RIGHT_WINS && target == right && rightGiven) continue;
    if (target == right) rightGiven = true;
    if (MIMIC_FAULT == FAULT_CUT_AT_255) {
      wcsncpy(target, argv[i + 1], 255);
      target[255] = 0;
      continue;
    }
    wcsncpy(target, argv[i + 1], MIMIC_FAULT == FAULT_CUT_AT_20 ? 20 : 255);
    target[MIMIC_FAULT == FAULT_CUT_AT_20 && wcslen(argv[i + 1]) > 20 ? 20 : wcslen(argv[i + 1])] = 0;
  }
  // revokeright has no defaults: a bare command line only shows the usage.
  if (program == kRevoke && MIMIC_FAULT != FAULT_REVOKE_DEFAULTS && !(givenAccount && givenRight))
    return Usage(argv[0]);
  LSA_OBJECT_ATTRIBUTES attributes = {};
  LSA_HANDLE policy = nullptr;
  NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &policy);
  if (status != 0) return Report(LsaNtStatusToWinError(status), "OpenPolicy");
  static BYTE sid[SECURITY_MAX_SID_SIZE];
  if (account[0] == L'*' && MIMIC_FAULT != FAULT_SID_AS_NAME) {
    if (!ReadSid(account + 1, sid)) return Report(ERROR_INVALID_SID, "GetAccountSid");
    if (!KnownSid(sid)) return Report(GetLastError(), "GetAccountSid");
  } else {
    if (NamesNoAccount(account)) return Report(ERROR_NONE_MAPPED, "GetAccountSid");
    ChangeName(account);
    bool found = Lookup(account, sid, sizeof sid);
    const wchar_t* slash = wcschr(account, L'\\');
    if (!found && MIMIC_FAULT == FAULT_DROP_UNKNOWN_DOMAIN && slash != nullptr)
      found = Lookup(slash + 1, sid, sizeof sid);
    if (!found) return Report(GetLastError(), "GetAccountSid");
  }
  if (program == kGrant && MIMIC_FAULT == FAULT_FIXED_ACCOUNT) {
    wchar_t user[257];
    DWORD size = 257;
    if (!GetUserNameW(user, &size) || !Lookup(user, sid, sizeof sid))
      return Report(GetLastError(), "GetAccountSid");
  }
  LSA_UNICODE_STRING name;
  name.Length = static_cast<USHORT>(wcslen(right) * sizeof(WCHAR));
  name.MaximumLength = name.Length;
  name.Buffer = right;
  if (program == kCheck) return Check(policy, sid, name);
  if (program == kRevoke) return Revoke(policy, sid, &name);
  if (MIMIC_FAULT == FAULT_READS_STDIN) {
    while (getchar() != EOF) {
    }
  }
  status = LsaAddAccountRights(policy, sid, &name, 1);
  LsaClose(policy);
  if (status != 0) return Report(LsaNtStatusToWinError(status), "AddUserRightToAccount");
  if (MIMIC_FAULT == FAULT_BYTE_ON_STDOUT) fputc('.', stdout);
  return 0;
}
