// The host's account lookup when the user database fails: getpwnam_r,
// getgrnam_r, getpwuid_r and getgrgid_r are replaced in this program, and
// pass through to the C library's unless a test scripts them.
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host/host_sid.h"
#include "platform/security_authority.h"

namespace {

bool g_scripted = false;
int g_userResult = 0;  // what the user lookup returns, with no entry
int g_groupLookups = 0;
int g_userLookups = 0;
size_t g_largestBuffer = 0;  // the largest buffer a user lookup was given
constexpr size_t kRangeAnsweredUpTo = 128u << 20;
char g_groupName[] = "rtatk";
char g_groupPassword[] = "x";
char* g_groupMembers[] = {nullptr};

template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int getpwnam_r(const char* name, passwd* entry, char* buffer, size_t size, passwd** found) {
  if (!g_scripted) return Next<decltype(getpwnam_r)>("getpwnam_r")(name, entry, buffer, size, found);
  *found = nullptr;
  ++g_userLookups;
  if (size > g_largestBuffer) g_largestBuffer = size;
  // ERANGE for ever is answered up to twice the bound the lookup should keep,
  // and "no such user" past it: a lookup without the bound then finds the
  // group, and never takes all memory.
  if (g_userResult == ERANGE && size > kRangeAnsweredUpTo) return 0;
  return g_userResult;
}

// Scripted: every name is the group rtatk, gid 4242.
extern "C" int getgrnam_r(const char* name, group* entry, char* buffer, size_t size, group** found) {
  if (!g_scripted) return Next<decltype(getgrnam_r)>("getgrnam_r")(name, entry, buffer, size, found);
  ++g_groupLookups;
  *entry = group{g_groupName, g_groupPassword, 4242, g_groupMembers};
  *found = entry;
  return 0;
}

namespace {

int g_idResult = 0;      // what getpwuid_r and getgrgid_r return, with no entry
int g_idRanges = 0;      // ERANGE answers left before that
size_t g_idScratch = 0;  // the largest scratch size offered
int g_idLookups = 0;

int ScriptedIdLookup(size_t size) {
  ++g_idLookups;
  g_idScratch = std::max(g_idScratch, size);
  if (g_idRanges != 0) {
    if (g_idRanges > 0) --g_idRanges;
    return ERANGE;
  }
  return g_idResult;
}

}  // namespace

extern "C" int getpwuid_r(uid_t uid, passwd* entry, char* buffer, size_t size, passwd** found) {
  if (!g_scripted) return Next<decltype(getpwuid_r)>("getpwuid_r")(uid, entry, buffer, size, found);
  *found = nullptr;
  return ScriptedIdLookup(size);
}

extern "C" int getgrgid_r(gid_t gid, group* entry, char* buffer, size_t size, group** found) {
  if (!g_scripted) return Next<decltype(getgrgid_r)>("getgrgid_r")(gid, entry, buffer, size, found);
  *found = nullptr;
  return ScriptedIdLookup(size);
}

namespace {

// The reverse lookup, by uid or by gid, ends each database error as a name
// lookup does: ERANGE grows the scratch up to 64 MiB, then ends in 1359.
TEST(UserDatabaseErrors, EndTheSidLookupWithTheirOwnCodes) {
  const struct {
    const char* name;
    int result;
    int ranges;  // -1: ERANGE for ever
    DWORD error;
  } cases[] = {
      {"EIO", EIO, 0, ERROR_INTERNAL_ERROR},
      {"ENOMEM", ENOMEM, 0, ERROR_NOT_ENOUGH_MEMORY},
      {"EACCES", EACCES, 0, ERROR_ACCESS_DENIED},
      {"no entry", 0, 0, ERROR_NONE_MAPPED},
      {"ENOENT", ENOENT, 0, ERROR_NONE_MAPPED},
      {"ERANGE twice, then EACCES", EACCES, 2, ERROR_ACCESS_DENIED},
      {"ERANGE for ever", 0, -1, ERROR_INTERNAL_ERROR},
  };
  g_scripted = true;
  for (const auto& row : cases) {
    for (uint32_t kind : {kHostUserKind, kHostGroupKind}) {
      const std::string name = std::string(row.name) + (kind == kHostUserKind ? ", uid" : ", gid");
      g_idResult = row.result;
      g_idRanges = row.ranges;
      g_idScratch = 0;
      g_idLookups = 0;
      unsigned char sid[kHostSidBytes];
      MakeHostSid(kind, 0, sid);
      WCHAR accountName[300];
      WCHAR domain[300];
      DWORD nameChars = 300, domainChars = 300;
      SID_NAME_USE use = SidTypeUnknown;
      SetLastError(0);
      EXPECT_FALSE(LookupAccountSidW(nullptr, sid, accountName, &nameChars, domain, &domainChars, &use))
          << name;
      EXPECT_EQ(row.error, GetLastError()) << name;
      if (row.ranges < 0) {
        EXPECT_EQ(size_t{64} << 20, g_idScratch) << name << ": the bound";
      } else {
        EXPECT_EQ(row.ranges + 1, g_idLookups) << name;
      }
    }
  }
  g_scripted = false;
}

// Each error of the user database ends in its own failure, with a group of
// the same name there to be found: a user database that could not be read
// may hold that user. Only "no such user" goes on to the groups.
TEST(UserDatabaseErrors, EndInTheirOwnFailureNeverInTheGroup) {
  const struct {
    const char* name;
    int result;
    DWORD error;  // 0: the group is found
    int lookups;  // of the user
  } cases[] = {
      // A buffer too small, however big it is made: the lookup gives up at
      // 64 MiB, 17 lookups from 1 KiB.
      {"ERANGE for ever", ERANGE, ERROR_INTERNAL_ERROR, 17},
      {"EIO", EIO, ERROR_INTERNAL_ERROR, 1},
      {"EAGAIN", EAGAIN, ERROR_INTERNAL_ERROR, 1},
      {"EMFILE", EMFILE, ERROR_INTERNAL_ERROR, 1},
      {"ENOMEM", ENOMEM, ERROR_NOT_ENOUGH_MEMORY, 1},
      {"EACCES", EACCES, ERROR_ACCESS_DENIED, 1},
      {"no entry", 0, 0, 1},
      {"ENOENT", ENOENT, 0, 1},
  };
  g_scripted = true;
  for (const auto& row : cases) {
    g_userResult = row.result;
    g_groupLookups = 0;
    g_userLookups = 0;
    g_largestBuffer = 0;
    unsigned char sid[64] = {};
    WCHAR domain[300];
    DWORD sidBytes = sizeof sid, domainChars = 300;
    SID_NAME_USE use = SidTypeUnknown;
    SetLastError(0);
    BOOL found = LookupAccountNameW(nullptr, u"rtatk", sid, &sidBytes, domain, &domainChars, &use);
    DWORD error = GetLastError();
    EXPECT_EQ(row.lookups, g_userLookups) << row.name;
    if (row.result == ERANGE) {
      EXPECT_EQ(64u << 20, g_largestBuffer) << row.name;
    }
    if (row.error != 0) {
      EXPECT_FALSE(found) << row.name;
      EXPECT_EQ(row.error, error) << row.name;
      EXPECT_EQ(0, g_groupLookups) << row.name << ": went on to the groups";
    } else {
      ASSERT_TRUE(found) << row.name;
      std::string text;
      EXPECT_TRUE(FormatSid(sid, &text)) << row.name;
      EXPECT_EQ("S-1-22-2-4242", text) << row.name;
      EXPECT_EQ(SidTypeGroup, use) << row.name;
    }
  }
  g_scripted = false;
}

}  // namespace
