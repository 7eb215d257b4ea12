// The account lookup over the host's account database (NSS included): users
// first, then groups, with the Windows contract for the caller's buffers.
// The reverse lookup knows only the host's own SIDs, S-1-22-1-<uid> and
// S-1-22-2-<gid>, and asks the database for that uid or gid.
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/host/host_sid.h"
#include "platform/host/utf.h"
#include "platform/security_authority.h"

namespace {

// The domain the lookup reports for every account: the host's name.
std::u16string HostDomain() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) std::strcpy(name, "localhost");
  return Utf8ToUtf16String(name);
}

constexpr size_t kMaxLookupScratchBytes = 64u << 20;

// The code for a failed getpwnam_r/getgrnam_r. The values glibc documents for
// "no such entry" are not mapped; any other is the database's own failure
// (one the caller may not read is EACCES), never "not mapped".
DWORD LookupError(int result) {
  switch (result) {
    case 0:
    case ENOENT:
    case ESRCH:
    case EBADF:
    case EPERM:
      return ERROR_NONE_MAPPED;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INTERNAL_ERROR;
  }
}

// Runs a reentrant getpwnam/getgrnam/getpwuid/getgrgid, growing the scratch
// buffer for as long as the database answers ERANGE (an entry, not
// necessarily this one, does not fit), up to a bound no real entry comes
// near: a source that asked for ever would otherwise take all memory. False with ERROR_NONE_MAPPED when
// there is no such entry, with another code when the database could not
// answer. The entry's strings live in *scratchOut, which the caller keeps.
template <typename Key, typename Entry, typename Lookup>
bool FindEntry(Key key, Lookup lookup, Entry* entry, std::vector<char>* scratchOut, DWORD* error) {
  std::vector<char>& scratch = *scratchOut;
  scratch.resize(1024);
  for (;;) {
    Entry* found = nullptr;
    int result = lookup(key, entry, scratch.data(), scratch.size(), &found);
    if (result == EINTR) continue;
    if (result == ERANGE && scratch.size() < kMaxLookupScratchBytes) {
      scratch.resize(scratch.size() * 2);  // throws when memory runs out
      continue;
    }
    if (result == 0 && found != nullptr) return true;
    *error = LookupError(result);
    return false;
  }
}

bool FindAccount(const std::string& name, unsigned char sid[kHostSidBytes], SID_NAME_USE* use, DWORD* error) {
  *error = ERROR_NONE_MAPPED;
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  std::vector<char> scratch;
  passwd user;
  if (FindEntry(name.c_str(), getpwnam_r, &user, &scratch, error)) {
    MakeHostSid(kHostUserKind, user.pw_uid, sid);
    *use = SidTypeUser;
    return true;
  }
  // Only a user database that was read and holds no such user lets the name
  // be a group's: one that could not be read might hold it.
  if (*error != ERROR_NONE_MAPPED) return false;
  group group;
  if (FindEntry(name.c_str(), getgrnam_r, &group, &scratch, error)) {
    MakeHostSid(kHostGroupKind, group.gr_gid, sid);
    *use = SidTypeGroup;
    return true;
  }
  return false;
}

// The name of the account a host SID names: its user's or group's name, as
// UTF-16 that encodes back to the database's bytes. Any other SID is unknown.
bool FindName(const unsigned char* sid, std::u16string* name, SID_NAME_USE* use, DWORD* error) {
  *error = ERROR_NONE_MAPPED;
  unsigned char shape[kHostSidBytes];
  MakeHostSid(0, 0, shape);
  // Revision, count and authority as the host's own SIDs have them.
  if (std::memcmp(sid, shape, 8) != 0) return false;
  uint32_t kind = 0;
  uint32_t id = 0;
  for (int b = 3; b >= 0; --b) {
    kind = (kind << 8) | sid[8 + b];
    id = (id << 8) | sid[12 + b];
  }
  std::vector<char> scratch;
  if (kind == kHostUserKind) {
    passwd user;
    if (!FindEntry(static_cast<uid_t>(id), getpwuid_r, &user, &scratch, error)) return false;
    *name = Utf8ToUtf16String(user.pw_name);
    *use = SidTypeUser;
    return true;
  }
  if (kind == kHostGroupKind) {
    group group;
    if (!FindEntry(static_cast<gid_t>(id), getgrgid_r, &group, &scratch, error)) return false;
    *name = Utf8ToUtf16String(group.gr_name);
    *use = SidTypeGroup;
    return true;
  }
  return false;
}

// "HOST\name" names the same account as "name", as "COMPUTER\name" does on Windows.
std::string WithoutHostPrefix(const std::string& name) {
  size_t slash = name.find('\\');
  if (slash == std::string::npos) return name;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return name;
  if (slash == std::strlen(host) && strncasecmp(name.c_str(), host, slash) == 0) {
    return name.substr(slash + 1);
  }
  return name;
}

}  // namespace

BOOL LookupAccountNameW(const WCHAR* systemName, const WCHAR* accountName, PSID sid, DWORD* sidBytes,
                        WCHAR* domainName, DWORD* domainChars, SID_NAME_USE* use) {
  if ((systemName != nullptr && systemName[0] != 0) || accountName == nullptr || sidBytes == nullptr ||
      domainChars == nullptr || use == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t units = 0;
  while (accountName[units] != 0) ++units;
  unsigned char found[kHostSidBytes];
  SID_NAME_USE foundUse;
  std::u16string domain;
  try {
    std::string name;
    DWORD error = ERROR_NONE_MAPPED;
    if (!BytesOfName(accountName, units, &name) ||
        !FindAccount(WithoutHostPrefix(name), found, &foundUse, &error)) {
      SetLastError(error);
      return FALSE;
    }
    domain = HostDomain();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }

  DWORD neededDomainChars = static_cast<DWORD>(domain.size() + 1);
  if (sid == nullptr || *sidBytes < kHostSidBytes || domainName == nullptr ||
      *domainChars < neededDomainChars) {
    *sidBytes = kHostSidBytes;
    *domainChars = neededDomainChars;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, found, kHostSidBytes);
  std::memcpy(domainName, domain.c_str(), neededDomainChars * sizeof(WCHAR));
  *sidBytes = kHostSidBytes;
  *domainChars = neededDomainChars - 1;  // on success, without the terminator
  *use = foundUse;
  return TRUE;
}

BOOL LookupAccountSidW(const WCHAR* systemName, PSID sid, WCHAR* name, DWORD* nameChars, WCHAR* domainName,
                       DWORD* domainChars, SID_NAME_USE* use) {
  if ((systemName != nullptr && systemName[0] != 0) || sid == nullptr || nameChars == nullptr ||
      domainChars == nullptr || use == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string found;
  SID_NAME_USE foundUse;
  std::u16string domain;
  try {
    DWORD error = ERROR_NONE_MAPPED;
    if (!FindName(static_cast<const unsigned char*>(sid), &found, &foundUse, &error)) {
      SetLastError(error);
      return FALSE;
    }
    domain = HostDomain();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }

  DWORD neededNameChars = static_cast<DWORD>(found.size() + 1);
  DWORD neededDomainChars = static_cast<DWORD>(domain.size() + 1);
  if (name == nullptr || *nameChars < neededNameChars || domainName == nullptr ||
      *domainChars < neededDomainChars) {
    *nameChars = neededNameChars;
    *domainChars = neededDomainChars;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(name, found.c_str(), neededNameChars * sizeof(WCHAR));
  std::memcpy(domainName, domain.c_str(), neededDomainChars * sizeof(WCHAR));
  *nameChars = neededNameChars - 1;  // on success, without the terminator
  *domainChars = neededDomainChars - 1;
  *use = foundUse;
  return TRUE;
}
