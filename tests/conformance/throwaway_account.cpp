/*
 * Makes and removes the disposable local users and groups a conformance run uses, through the
 * NetApi user and local-group calls, and finds what interrupted runs left behind. Every name
 * starts with "grc" and eight lowercase hex digits from RandomHex, and every account made here
 * carries kComment. FindLeftovers reports an account only when its name fits HasOurPattern and its
 * comment equals kComment exactly, so accounts made some other way are not picked up. The
 * temporary-folder helpers work the same way for the case folder and the call log, matching only
 * the exact names that CaseFolderName and CallLogName build. Deleting treats "not found" as
 * success, so a cleanup can be run again without error.
 */
#include "throwaway_account.h"

#include <windows.h>
#include <lm.h>
#include <stdio.h>
#include <wincrypt.h>

#include <vector>

namespace {

// Stamped on every user and group made here. FindLeftovers needs an exact match with it, so
// changing the text hides the accounts that earlier runs left.
const wchar_t kComment[] = L"grantright conformance run; deleted at its end";

// True only when the `count` units starting at `from` are all lowercase hex digits, which is the
// form RandomHex writes. A text too short to hold them fails before any unit is read. For example,
// ("grc0a1b2c3d", 3, 8) is true, and ("grc0A1B2C3D", 3, 8) is false.
bool IsHex(const std::wstring& text, size_t from, size_t count) {
  if (text.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!((text[i] >= L'0' && text[i] <= L'9') || (text[i] >= L'a' && text[i] <= L'f'))) return false;
  }
  return true;
}

// "grc" and eight hex digits, for a user perhaps then " s.x"; for a group,
// then "-" and any number of "x".
bool HasOurPattern(const std::wstring& name, bool group) {
  // compare(0, 3, ...) on a name shorter than three units sees a difference, and IsHex rejects
  // names shorter than 11. Traces: the user "grc0123abcd s.x" has 15 units and substr(11) is "
  // s.x", so it matches. The group "grc0123abcd-xxx" has '-' at 11 and only 'x' after it, so it
  // matches. "grc0123abcd-" also matches, because find_first_not_of from 12 gives npos.
  if (name.compare(0, 3, L"grc") != 0 || !IsHex(name, 3, 8)) return false;
  if (!group) return name.size() == 11 || name.substr(11) == L" s.x";
  if (name.size() < 12 || name[11] != L'-') return false;
  return name.find_first_not_of(L'x', 12) == std::wstring::npos;
}

// %.100s caps the call's name so that the whole message fits the 160-char buffer.
std::string Describe(const char* call, DWORD code) {
  char text[160];
  sprintf(text, "%.100s failed with error %lu", call, code);
  return text;
}

}  // namespace

// Each random byte gives one digit from its low four bits, so `digits` bytes make `digits`
// characters, and each of the 16 values is equally likely. A verify-only context is enough because
// no keys are kept. The text is rebuilt even when CryptGenRandom fails, so it means something only
// when true is returned.
bool RandomHex(size_t digits, std::wstring* text, std::string* failure) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    *failure = Describe("CryptAcquireContext", GetLastError());
    return false;
  }
  std::vector<BYTE> bytes(digits);
  bool ok = CryptGenRandom(provider, static_cast<DWORD>(bytes.size()), bytes.data()) != 0;
  if (!ok) *failure = Describe("CryptGenRandom", GetLastError());
  // Released whether or not the generation worked, so the context never outlives the call.
  CryptReleaseContext(provider, 0);
  text->clear();
  for (BYTE byte : bytes) text->push_back(L"0123456789abcdef"[byte & 15]);
  return ok;
}

bool CreateLocalUser(const std::wstring& name, std::string* failure) {
  // 24 random hex digits form the secret part of the password. It exists only inside this call.
  std::wstring secret;
  if (!RandomHex(24, &secret, failure)) return false;
  // Upper and lower case, a digit and a symbol: any complexity policy's classes.
  std::wstring password = L"Gr-7" + secret;
  // Level 1 info describes a plain user (USER_PRIV_USER) that carries kComment, so FindLeftovers
  // can recognise it later.
  USER_INFO_1 info = {};
  info.usri1_name = const_cast<LPWSTR>(name.c_str());
  info.usri1_password = const_cast<LPWSTR>(password.c_str());
  info.usri1_priv = USER_PRIV_USER;
  info.usri1_comment = const_cast<LPWSTR>(kComment);
  // Disabled: nobody can log on with it, whatever rights a faulty tool gives it.
  info.usri1_flags = UF_SCRIPT | UF_ACCOUNTDISABLE;
  // NetUserAdd sets this to the failing field's index; the code here never reads it.
  DWORD badField = 0;
  NET_API_STATUS status = NetUserAdd(nullptr, 1, reinterpret_cast<BYTE*>(&info), &badField);
  // The password is wiped from the string's buffer whether NetUserAdd worked or not, and it is
  // never returned or stored.
  SecureZeroMemory(&password[0], password.size() * sizeof(wchar_t));
  if (status != NERR_Success) *failure = Describe("NetUserAdd", status);
  return status == NERR_Success;
}

// NERR_UserNotFound counts as success, so deleting twice, or after a partial run, reports no
// error.
bool DeleteLocalUser(const std::wstring& name, std::string* failure) {
  NET_API_STATUS status = NetUserDel(nullptr, name.c_str());
  if (status != NERR_Success && status != NERR_UserNotFound) *failure = Describe("NetUserDel", status);
  return status == NERR_Success || status == NERR_UserNotFound;
}

// A group gets the same kComment as users, so the leftover search finds it the same way.
bool CreateLocalGroup(const std::wstring& name, std::string* failure) {
  LOCALGROUP_INFO_1 info = {};
  info.lgrpi1_name = const_cast<LPWSTR>(name.c_str());
  info.lgrpi1_comment = const_cast<LPWSTR>(kComment);
  DWORD badField = 0;
  NET_API_STATUS status = NetLocalGroupAdd(nullptr, 1, reinterpret_cast<BYTE*>(&info), &badField);
  if (status != NERR_Success) *failure = Describe("NetLocalGroupAdd", status);
  return status == NERR_Success;
}

bool DeleteLocalGroup(const std::wstring& name, std::string* failure) {
  NET_API_STATUS status = NetLocalGroupDel(nullptr, name.c_str());
  // A missing group can come back as NERR_GroupNotFound or as ERROR_NO_SUCH_ALIAS. Both mean it is
  // gone and count as success.
  const bool gone = status == NERR_Success || status == NERR_GroupNotFound || status == ERROR_NO_SUCH_ALIAS;
  if (!gone) *failure = Describe("NetLocalGroupDel", status);
  return gone;
}

// Pads with 'x' up to `units`. With eight digits the prefix "grc"+digits+"-" is 12 units long, so
// units 15 gives "grc0123abcd-xxx". At 12 or fewer nothing is added and the name stays 12 units
// long. The result always fits the group form that HasOurPattern accepts.
std::wstring LongGroupName(const std::wstring& digits, size_t units) {
  std::wstring name = L"grc" + digits + L"-";
  name.append(units > name.size() ? units - name.size() : 0, L'x');
  return name;
}

// Each pass loops while the call answers ERROR_MORE_DATA, and the resume handle carries on from
// where the last batch ended. Every returned buffer is freed, on the error path too. `searched`
// counts every account seen, matched or not, so a caller can tell an empty search from an empty
// result.
bool FindLeftovers(std::vector<Leftover>* leftovers, LeftoverSearch* searched, std::string* failure) {
  leftovers->clear();
  *searched = LeftoverSearch();
  // Names first (level 0, which every netapi32 answers), then the comment of
  // each that has the pattern.
  DWORD resume = 0;
  NET_API_STATUS status;
  // Level 0 gives only names. The comment is fetched with a separate level-1 NetUserGetInfo, and
  // only for names that match the pattern.
  do {
    BYTE* buffer = nullptr;
    DWORD read = 0, total = 0;
    status =
        NetUserEnum(nullptr, 0, FILTER_NORMAL_ACCOUNT, &buffer, MAX_PREFERRED_LENGTH, &read, &total, &resume);
    if (status != NERR_Success && status != ERROR_MORE_DATA) {
      if (buffer != nullptr) NetApiBufferFree(buffer);
      *failure = Describe("NetUserEnum", status);
      return false;
    }
    const USER_INFO_0* users = reinterpret_cast<const USER_INFO_0*>(buffer);
    searched->users += read;
    for (DWORD i = 0; i < read; ++i) {
      if (!HasOurPattern(users[i].usri0_name, false)) continue;
      BYTE* info = nullptr;
      // A user whose info cannot be read is skipped; it does not fail the search.
      if (NetUserGetInfo(nullptr, users[i].usri0_name, 1, &info) == NERR_Success && info != nullptr) {
        const wchar_t* comment = reinterpret_cast<const USER_INFO_1*>(info)->usri1_comment;
        if (comment != nullptr && std::wstring(comment) == kComment)
          leftovers->push_back({users[i].usri0_name, false});
      }
      if (info != nullptr) NetApiBufferFree(info);
    }
    if (buffer != nullptr) NetApiBufferFree(buffer);
  } while (status == ERROR_MORE_DATA);
  // Groups are listed at level 1, which already holds lgrpi1_comment, so no per-group lookup is
  // needed. This call's resume handle is a DWORD_PTR.
  DWORD_PTR groupResume = 0;
  do {
    BYTE* buffer = nullptr;
    DWORD read = 0, total = 0;
    status = NetLocalGroupEnum(nullptr, 1, &buffer, MAX_PREFERRED_LENGTH, &read, &total, &groupResume);
    if (status != NERR_Success && status != ERROR_MORE_DATA) {
      if (buffer != nullptr) NetApiBufferFree(buffer);
      *failure = Describe("NetLocalGroupEnum", status);
      return false;
    }
    const LOCALGROUP_INFO_1* groups = reinterpret_cast<const LOCALGROUP_INFO_1*>(buffer);
    searched->groups += read;
    for (DWORD i = 0; i < read; ++i) {
      if (HasOurPattern(groups[i].lgrpi1_name, true) && groups[i].lgrpi1_comment != nullptr &&
          std::wstring(groups[i].lgrpi1_comment) == kComment)
        leftovers->push_back({groups[i].lgrpi1_name, true});
    }
    if (buffer != nullptr) NetApiBufferFree(buffer);
  } while (status == ERROR_MORE_DATA);
  return true;
}

// Level 0 is enough, since only the status matters. NERR_UserNotFound is the only proof that the
// user is gone. Success means the user still exists, and any other status is reported with its
// code, because absence cannot be confirmed.
bool LocalUserIsGone(const std::wstring& name, std::string* failure) {
  BYTE* info = nullptr;
  NET_API_STATUS status = NetUserGetInfo(nullptr, name.c_str(), 0, &info);
  if (info != nullptr) NetApiBufferFree(info);
  if (status == NERR_UserNotFound) return true;
  *failure = status == NERR_Success ? "the account still exists" : Describe("NetUserGetInfo", status);
  return false;
}

std::wstring CaseFolderName(const std::wstring& digits) { return L"grc" + digits + L"-cases"; }
std::wstring CallLogName(const std::wstring& digits) { return L"grc" + digits + L"-calls.log"; }

// Lists "grc*" in the temporary folder and keeps an entry only when its length and hex digits fit
// and the name rebuilt from its digits equals it exactly. The length is 11 for "grc" and eight
// digits, plus 6 for "-cases" or 10 for "-calls.log". So a folder named like the call log, or a
// file named like the case folder, is not matched.
bool FindTemporaryLeftovers(std::vector<std::wstring>* paths, std::string* failure) {
  paths->clear();
  wchar_t temp[MAX_PATH + 1];
  DWORD units = GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW returns the size it needs when the buffer is too small, which is why there is an
  // upper bound. The path it writes ends in a backslash, so entry names are joined to it directly.
  if (units == 0 || units > MAX_PATH) {
    *failure = Describe("GetTempPathW", GetLastError());
    return false;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((std::wstring(temp) + L"grc*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // When nothing matches "grc*", there is nothing to report, and the call succeeds.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    *failure = Describe("FindFirstFileW", GetLastError());
    return false;
  }
  do {
    const std::wstring name = found.cFileName;
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (name.size() != 11 + (folder ? 6 : 10) || name.compare(0, 3, L"grc") != 0 || !IsHex(name, 3, 8))
      continue;
    if (name == (folder ? CaseFolderName(name.substr(3, 8)) : CallLogName(name.substr(3, 8))))
      paths->push_back(temp + name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

// A path that is already missing counts as deleted. For a folder, only the plain files directly
// inside it are removed, and a file that will not delete is passed over. RemoveDirectoryW then
// decides the result, and it fails when anything is still inside.
bool DeleteTemporaryLeftover(const std::wstring& path, std::string* failure) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // gone already
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (DeleteFileW(path.c_str())) return true;
    *failure = Describe("DeleteFileW", GetLastError());
    return false;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        DeleteFileW((path + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (RemoveDirectoryW(path.c_str())) return true;
  *failure = Describe("RemoveDirectoryW", GetLastError());
  return false;
}
