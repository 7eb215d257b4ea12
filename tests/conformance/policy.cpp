/*
 * Reads and changes the local security policy's account rights, and turns SIDs into text and
 * names. Every policy operation opens its own handle and closes it through a scope guard on each
 * return. ReadPolicy lists the accounts the policy holds, copies their SIDs and closes that
 * handle. It then calls ReadRights once per SID to fill a snapshot keyed by SID bytes. AddRights,
 * RemoveRights and ForgetMadeAccount change the policy. Failures come back as text from
 * DescribeStatus, holding both the NTSTATUS and its Win32 error.
 */
#include "policy.h"

#include <ntsecapi.h>
#include <sddl.h>
#include <stdio.h>

#include "common/scope_guard.h"

namespace {

// Answered for a SID that has no entry in the policy, both when enumerating and when removing
// rights.
const NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
const NTSTATUS kStatusNoMoreEntries = static_cast<NTSTATUS>(0x8000001A);
const NTSTATUS kStatusNoSuchPrivilege = static_cast<NTSTATUS>(0xC0000060);

std::string DescribeStatus(const char* call, NTSTATUS status) {
  char text[160];
  sprintf(text, "%.100s failed with status 0x%08lX (error %lu)", call, static_cast<unsigned long>(status),
          LsaNtStatusToWinError(status));
  return text;
}

bool OpenPolicy(LSA_HANDLE* policy, std::string* failure) {
  LSA_OBJECT_ATTRIBUTES attributes = {};
  // Opens the local machine's policy with lookup, account-creation and local-information access;
  // *failure is written only when the open fails.
  NTSTATUS status =
      LsaOpenPolicy(nullptr, &attributes,
                    POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT | POLICY_VIEW_LOCAL_INFORMATION, policy);
  if (status != 0) *failure = DescribeStatus("LsaOpenPolicy", status);
  return status == 0;
}

// Length counts bytes without the terminator, and Buffer points into text, so text must outlive
// every use of the result.
LSA_UNICODE_STRING Describe(const std::wstring& text) {
  LSA_UNICODE_STRING described;
  described.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  described.MaximumLength = described.Length;
  described.Buffer = const_cast<PWSTR>(text.c_str());
  return described;
}

}  // namespace

bool LookupSid(const std::wstring& name, SidBytes* sid, DWORD* error) {
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  *error = 0xDEADBEEF;
  sid->clear();
  // The first call passes null buffers and zero sizes, and LookupAccountNameW answers
  // ERROR_INSUFFICIENT_BUFFER with the sizes it needs. The next attempt retries with buffers of
  // those sizes, for four attempts at most, after which the last error is returned.
  for (int attempt = 0; attempt < 4; ++attempt) {
    sid->resize(sidSize == 0 ? 1 : sidSize);
    std::vector<wchar_t> domain(domainSize == 0 ? 1 : domainSize);
    if (LookupAccountNameW(nullptr, name.c_str(), sidSize == 0 ? nullptr : sid->data(), &sidSize,
                           domainSize == 0 ? nullptr : domain.data(), &domainSize, &use)) {
      // The buffer may be larger than the SID, so it is cut to GetLengthSid's length.
      sid->resize(GetLengthSid(sid->data()));
      *error = 0;
      return true;
    }
    *error = GetLastError();
    // Any other error ends the search at once.
    if (*error != ERROR_INSUFFICIENT_BUFFER) break;
  }
  sid->clear();
  return false;
}

bool ReadRights(const SidBytes& sid, std::vector<std::wstring>* rights, std::string* failure) {
  rights->clear();
  LSA_HANDLE policy = nullptr;
  if (!OpenPolicy(&policy, failure)) return false;
  auto close = MakeScopeGuard([&] { LsaClose(policy); });
  // Poisoned, so that a call that fails yet reports rights is noticed.
  PLSA_UNICODE_STRING list = reinterpret_cast<PLSA_UNICODE_STRING>(static_cast<ULONG_PTR>(0xDEADBEEF));
  ULONG count = 0xCCCCCCCC;
  NTSTATUS status = LsaEnumerateAccountRights(policy, const_cast<BYTE*>(sid.data()), &list, &count);
  // An account the policy has no entry for returns true with an empty list.
  if (status == kStatusObjectNameNotFound) return true;  // no entry: no rights
  if (status != 0) {
    *failure = DescribeStatus("LsaEnumerateAccountRights", status);
    return false;
  }
  // Length is in bytes and the buffers need not end in a terminator, so each right is built from
  // its length.
  for (ULONG i = 0; i < count; ++i)
    rights->push_back(std::wstring(list[i].Buffer, list[i].Length / sizeof(WCHAR)));
  LsaFreeMemory(list);
  return true;
}

bool ReadPolicy(PolicySnapshot* snapshot, std::string* failure) {
  snapshot->clear();
  std::vector<SidBytes> accounts;
  {
    // This handle is closed at the end of the block, before ReadRights opens one per account.
    LSA_HANDLE policy = nullptr;
    if (!OpenPolicy(&policy, failure)) return false;
    auto close = MakeScopeGuard([&] { LsaClose(policy); });
    void* buffer = nullptr;
    ULONG count = 0;
    // No right named: every account the policy lists.
    NTSTATUS status = LsaEnumerateAccountsWithUserRight(policy, nullptr, &buffer, &count);
    // A policy with no accounts at all gives an empty snapshot and success.
    if (status == kStatusNoMoreEntries) return true;
    if (status != 0) {
      *failure = DescribeStatus("LsaEnumerateAccountsWithUserRight", status);
      return false;
    }
    const LSA_ENUMERATION_INFORMATION* entries = static_cast<const LSA_ENUMERATION_INFORMATION*>(buffer);
    for (ULONG i = 0; i < count; ++i) {
      const BYTE* sid = static_cast<const BYTE*>(entries[i].Sid);
      // The SID is copied out because the buffer is freed below.
      accounts.push_back(SidBytes(sid, sid + GetLengthSid(entries[i].Sid)));
    }
    LsaFreeMemory(buffer);
  }
  for (const SidBytes& sid : accounts) {
    std::vector<std::wstring> rights;
    // A failed read stops the walk; the snapshot keeps the accounts read until then.
    if (!ReadRights(sid, &rights, failure)) return false;
    (*snapshot)[sid] = rights;
  }
  return true;
}

namespace {

bool Remove(const SidBytes& sid, BOOLEAN allRights, const std::vector<std::wstring>& rights,
            std::string* failure) {
  LSA_HANDLE policy = nullptr;
  if (!OpenPolicy(&policy, failure)) return false;
  auto close = MakeScopeGuard([&] { LsaClose(policy); });
  std::vector<LSA_UNICODE_STRING> described;
  for (const std::wstring& right : rights) described.push_back(Describe(right));
  NTSTATUS status = LsaRemoveAccountRights(policy, const_cast<BYTE*>(sid.data()), allRights,
                                           described.empty() ? nullptr : described.data(),
                                           static_cast<ULONG>(described.size()));
  // With allRights, no entry means nothing to remove and counts as success. With a list of rights,
  // the same status is a failure.
  if (status == kStatusObjectNameNotFound && allRights) return true;  // it had no entry
  if (status != 0) *failure = DescribeStatus("LsaRemoveAccountRights", status);
  return status == 0;
}

}  // namespace

bool RemoveRights(const SidBytes& sid, const std::vector<std::wstring>& rights, std::string* failure) {
  // An empty list returns true without opening the policy.
  if (rights.empty()) return true;
  return Remove(sid, FALSE, rights, failure);
}

bool AddRights(const SidBytes& sid, const std::vector<std::wstring>& rights, std::string* failure) {
  if (rights.empty()) return true;
  LSA_HANDLE policy = nullptr;
  if (!OpenPolicy(&policy, failure)) return false;
  auto close = MakeScopeGuard([&] { LsaClose(policy); });
  std::vector<LSA_UNICODE_STRING> described;
  for (const std::wstring& right : rights) described.push_back(Describe(right));
  NTSTATUS status = LsaAddAccountRights(policy, const_cast<BYTE*>(sid.data()), described.data(),
                                        static_cast<ULONG>(described.size()));
  if (status != 0) *failure = DescribeStatus("LsaAddAccountRights", status);
  return status == 0;
}

bool ForgetMadeAccount(const SidBytes& sid, std::string* failure) {
  // Removes all rights with no list, for a SID that may or may not have an entry.
  return Remove(sid, TRUE, std::vector<std::wstring>(), failure);
}

SidBytes MakeSid(DWORD authority, const std::vector<DWORD>& subAuthorities) {
  // Authority is a DWORD, so bytes 2 and 3 stay zero: MakeSid(5, {18}) gives 1, 1, 0, 0, 0, 0, 0,
  // 5, 18, 0, 0, 0.
  SidBytes sid(8 + 4 * subAuthorities.size(), 0);
  sid[0] = 1;
  sid[1] = static_cast<BYTE>(subAuthorities.size());
  for (int i = 0; i < 4; ++i) sid[7 - i] = static_cast<BYTE>(authority >> (8 * i));  // big-endian
  for (size_t i = 0; i < subAuthorities.size(); ++i) {
    for (int b = 0; b < 4; ++b) sid[8 + 4 * i + b] = static_cast<BYTE>(subAuthorities[i] >> (8 * b));
  }
  return sid;
}

// Returns an empty text when ConvertSidToStringSidW refuses the SID.
std::wstring SidText(const SidBytes& sid) {
  std::wstring text;
  wchar_t* converted = nullptr;
  if (ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &converted)) {
    text = converted;
    LocalFree(converted);
  }
  return text;
}

bool SidResolves(const SidBytes& sid, DWORD* error) {
  wchar_t name[257], domain[257];
  DWORD nameSize = 257, domainSize = 257;
  SID_NAME_USE use;
  *error = 0;
  if (LookupAccountSidW(nullptr, const_cast<BYTE*>(sid.data()), name, &nameSize, domain, &domainSize, &use))
    return true;
  *error = GetLastError();
  // The SID then still counts as known, and *error keeps that code.
  return *error == ERROR_INSUFFICIENT_BUFFER;  // a name longer than the buffers
}

bool NameOfSid(const SidBytes& sid, std::wstring* name, std::wstring* domain) {
  wchar_t nameText[257], domainText[257];
  DWORD nameSize = 257, domainSize = 257;
  SID_NAME_USE use;
  // Any failure, including a name too long for the buffers, returns false and leaves *name and
  // *domain untouched.
  if (!LookupAccountSidW(nullptr, const_cast<BYTE*>(sid.data()), nameText, &nameSize, domainText, &domainSize,
                         &use))
    return false;
  *name = nameText;
  *domain = domainText;
  return true;
}

std::string DescribeSid(const SidBytes& sid) {
  std::string text;
  wchar_t* sidText = nullptr;
  if (ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &sidText)) {
    for (const wchar_t* c = sidText; *c != 0; ++c) text += static_cast<char>(*c);  // ASCII by its grammar
    LocalFree(sidText);
  } else {
    text = "a SID that ConvertSidToStringSid refused";
  }
  std::wstring name, domain;
  if (!NameOfSid(sid, &name, &domain)) return text;
  std::string account;
  // Non-ASCII units become '?', and the backslash is left out for an empty domain. The result is
  // "DOMAIN\name (S-1-...)" or "name (S-1-...)"; a SID with no name gives its text alone.
  for (wchar_t c : domain) account += c < 0x80 ? static_cast<char>(c) : '?';
  if (!domain.empty()) account += '\\';
  for (wchar_t c : name) account += c < 0x80 ? static_cast<char>(c) : '?';
  return account + " (" + text + ")";
}

size_t CountRight(const std::vector<std::wstring>& rights, const std::wstring& right) {
  size_t count = 0;
  // Counts exact, case-sensitive matches, each duplicate counted.
  for (const std::wstring& held : rights) count += held == right ? 1 : 0;
  return count;
}
