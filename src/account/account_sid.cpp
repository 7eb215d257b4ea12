#include "account/account_sid.h"

#include <cstring>

#include "account/sid_string.h"
#include "common/scope_guard.h"

namespace {

constexpr DWORD kFirstSidBytes = 128;
constexpr DWORD kFirstDomainChars = 16;
constexpr DWORD kFirstNameChars = 16;
// Past this a size in characters no longer converts to a byte count.
constexpr DWORD kMaxDomainChars = 0x7FFFFFFF;

// A name that leaves a part out: empty, or with a backslash or an at sign
// that has nothing on one side ("CONTOSO\", "\svc", "@contoso.com", "svc@",
// "a@@b"). That is what a variable left unset makes of "%DOMAIN%\%USER%" or
// "%USER%@%DOMAIN%": the name meant is gone, and the lookup may map what is
// left to a domain or to another account.
bool LeavesAPartOut(const WCHAR* name) {
  bool afterSeparator = true;  // the start of the name counts as one
  for (const WCHAR* unit = name; *unit != 0; ++unit) {
    bool separator = *unit == WIDE_TEXT('\\') || *unit == WIDE_TEXT('@');
    if (separator && afterSeparator) return true;
    afterSeparator = separator;
  }
  return afterSeparator;
}

// Resizes a block of characters to the size a lookup asked for; false, the
// block kept, when that many bytes do not fit 32 bits or the heap refuses.
bool GrowChars(HANDLE heap, WCHAR** block, DWORD chars) {
  if (chars > kMaxDomainChars) return false;
  void* grown = HeapReAlloc(heap, 0, *block, chars * sizeof(WCHAR));
  if (grown == nullptr) return false;
  *block = static_cast<WCHAR*>(grown);
  return true;
}

// "*S-1-5-32-544": the typed SID itself, once the lookup has confirmed that
// it names an account. The lookup's name and domain are only read to be
// released: the SID handed on is the one typed, never one looked up.
bool GetTypedSid(const WCHAR* sidText, PSID* sid) {
  BYTE typed[kMaxSidBytes];
  DWORD typedBytes = 0;
  if (!ReadSidString(sidText, typed, &typedBytes)) {
    SetLastError(ERROR_INVALID_SID);
    return false;
  }

  HANDLE heap = GetProcessHeap();
  DWORD nameChars = kFirstNameChars;
  DWORD domainChars = kFirstDomainChars;
  WCHAR* name = nullptr;
  WCHAR* domain = nullptr;
  bool succeeded = false;

  auto cleanUp = MakeScopeGuard([&] {
    // The caller reads the lookup's error after we return.
    DWORD lastError = GetLastError();
    if (name != nullptr) HeapFree(heap, 0, name);
    if (domain != nullptr) HeapFree(heap, 0, domain);
    if (!succeeded && *sid != nullptr) {
      HeapFree(heap, 0, *sid);
      *sid = nullptr;
    }
    SetLastError(lastError);
  });

  *sid = HeapAlloc(heap, 0, typedBytes);
  if (*sid == nullptr) return false;
  std::memcpy(*sid, typed, typedBytes);
  name = static_cast<WCHAR*>(HeapAlloc(heap, 0, nameChars * sizeof(WCHAR)));
  if (name == nullptr) return false;
  domain = static_cast<WCHAR*>(HeapAlloc(heap, 0, domainChars * sizeof(WCHAR)));
  if (domain == nullptr) return false;

  for (;;) {
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, *sid, name, &nameChars, domain, &domainChars, &use)) {
      succeeded = true;
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    if (!GrowChars(heap, &name, nameChars) || !GrowChars(heap, &domain, domainChars)) break;
  }
  return succeeded;
}

}  // namespace

bool GetAccountSid(const WCHAR* accountName, PSID* sid) {
  *sid = nullptr;
  // No account name holds a "*": a value that starts with one is a SID.
  if (accountName[0] == WIDE_TEXT('*')) return GetTypedSid(accountName + 1, sid);
  if (LeavesAPartOut(accountName)) {
    SetLastError(ERROR_NONE_MAPPED);
    return false;
  }

  HANDLE heap = GetProcessHeap();
  DWORD sidBytes = kFirstSidBytes;
  DWORD domainChars = kFirstDomainChars;
  WCHAR* domain = nullptr;
  bool succeeded = false;

  auto cleanUp = MakeScopeGuard([&] {
    // The caller reads the lookup's error after we return.
    DWORD lastError = GetLastError();
    if (domain != nullptr) HeapFree(heap, 0, domain);
    if (!succeeded && *sid != nullptr) {
      HeapFree(heap, 0, *sid);
      *sid = nullptr;
    }
    SetLastError(lastError);
  });

  *sid = HeapAlloc(heap, 0, sidBytes);
  if (*sid == nullptr) return false;
  domain = static_cast<WCHAR*>(HeapAlloc(heap, 0, domainChars * sizeof(WCHAR)));
  if (domain == nullptr) return false;

  for (;;) {
    SID_NAME_USE use;
    if (LookupAccountNameW(nullptr, accountName, *sid, &sidBytes, domain, &domainChars, &use)) {
      succeeded = true;
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;

    void* grownSid = HeapReAlloc(heap, 0, *sid, sidBytes);
    if (grownSid == nullptr) break;
    *sid = grownSid;

    if (domainChars > kMaxDomainChars) break;
    void* grownDomain = HeapReAlloc(heap, 0, domain, domainChars * sizeof(WCHAR));
    if (grownDomain == nullptr) break;
    domain = static_cast<WCHAR*>(grownDomain);
  }
  return succeeded;
}
