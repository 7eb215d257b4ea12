// The host's account lookup: host accounts as SIDs, with the Windows buffer contract.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host_sid.h"
#include "platform/host/utf.h"
#include "platform/security_authority.h"

namespace {

// gethostname may leave a truncated name unterminated, so the buffer is zeroed and its last byte
// held back.
std::u16string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return Utf8ToUtf16String(name);
}

// Gives a printable name for failure messages; text that does not convert, such as a lone
// surrogate, shows as a marker.
std::string Utf16ToUtf8String(const std::u16string& text) {
  std::string bytes;
  return Utf16ToUtf8(text.data(), text.size(), &bytes) ? bytes : "(not UTF-8)";
}

// A SID that FormatSid refuses fails the test and yields an empty text.
std::string SidText(const void* sid) {
  std::string text;
  EXPECT_TRUE(FormatSid(sid, &text));
  return text;
}

struct Lookup {
  BOOL found;
  DWORD error;
  DWORD sidBytes;
  DWORD domainChars;
  // 64 bytes and 300 characters are the sizes the tests pass when a buffer should be large enough.
  unsigned char sid[64];
  WCHAR domain[300];
  SID_NAME_USE use;
};

Lookup LookUp(const std::u16string& name, DWORD sidBytes, DWORD domainChars) {
  Lookup result;
  // The fill shows whether the call wrote a field it should have left alone.
  std::memset(&result, 0xA5, sizeof result);
  result.sidBytes = sidBytes;
  result.domainChars = domainChars;
  // Clearing the last error first proves that a failing lookup set its own.
  SetLastError(0);
  result.found = LookupAccountNameW(nullptr, name.c_str(), result.sid, &result.sidBytes, result.domain,
                                    &result.domainChars, &result.use);
  result.error = GetLastError();
  return result;
}

TEST(AccountLookup, ShortBuffersGetBothNeededSizes) {
  const std::u16string host = HostName();
  // Each pair is short in the SID, in the domain, in both, or in the domain by only its
  // terminator, and each must get back both needed sizes, not just the short one.
  const DWORD shortSizes[][2] = {{4, 300}, {64, 1}, {0, 0}, {15, static_cast<DWORD>(host.size())}};
  for (const auto& sizes : shortSizes) {
    Lookup result = LookUp(u"root", sizes[0], sizes[1]);
    EXPECT_FALSE(result.found) << sizes[0] << "/" << sizes[1];
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, result.error) << sizes[0] << "/" << sizes[1];
    EXPECT_EQ(kHostSidBytes, result.sidBytes) << sizes[0] << "/" << sizes[1];
    EXPECT_EQ(host.size() + 1, result.domainChars) << sizes[0] << "/" << sizes[1];
  }
}

TEST(AccountLookup, UserMapsToItsUid) {
  const std::u16string host = HostName();
  // These are exact sizes, the SID size and the host name plus terminator; on success domainChars
  // drops the terminator.
  Lookup result = LookUp(u"root", kHostSidBytes, static_cast<DWORD>(host.size() + 1));
  ASSERT_TRUE(result.found);
  EXPECT_EQ("S-1-22-1-0", SidText(result.sid));
  EXPECT_EQ(SidTypeUser, result.use);
  EXPECT_EQ(host, std::u16string(result.domain));
  EXPECT_EQ(host.size(), result.domainChars);

  // A domain prefix equal to the host name resolves to the same SID as the bare name.
  Lookup prefixed = LookUp(host + u"\\root", 64, 300);
  ASSERT_TRUE(prefixed.found);
  EXPECT_EQ("S-1-22-1-0", SidText(prefixed.sid));
}

TEST(AccountLookup, GroupMapsToItsGid) {
  // A group whose name no user has.
  const group* found = nullptr;
  setgrent();
  while (const group* entry = getgrent()) {
    // The name has to resolve to the group, so any group whose name a user also has is skipped.
    if (getpwnam(entry->gr_name) == nullptr) {
      found = entry;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "every group here shares its name with a user";
  // The name and gid are copied before endgrent, because the entry belongs to the group database's
  // own storage.
  std::string name = found->gr_name;
  gid_t gid = found->gr_gid;
  endgrent();
  Lookup result = LookUp(Utf8ToUtf16String(name), 64, 300);
  ASSERT_TRUE(result.found) << name;
  EXPECT_EQ("S-1-22-2-" + std::to_string(gid), SidText(result.sid)) << name;
  EXPECT_EQ(SidTypeGroup, result.use) << name;
}

// The host's name in other case names the host, as a computer's name does
// on Windows.
TEST(AccountLookup, HostNameInAnyCase) {
  std::u16string upper = HostName();
  std::u16string lower = HostName();
  // Only ASCII letters change case; other characters are kept as they are.
  for (char16_t& unit : upper) unit = unit >= u'a' && unit <= u'z' ? unit - u'a' + u'A' : unit;
  for (char16_t& unit : lower) unit = unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit;
  for (const std::u16string& host : {upper, lower}) {
    Lookup result = LookUp(host + u"\\root", 64, 300);
    ASSERT_TRUE(result.found) << Utf16ToUtf8String(host);
    EXPECT_EQ("S-1-22-1-0", SidText(result.sid));
  }
}

// Only the host's whole name is the host: a domain that is a part of it, or
// more than it, names nobody.
TEST(AccountLookup, UnknownNamesAreNotMapped) {
  const std::u16string host = HostName();
  // The empty name, a lone surrogate, and domains that are a prefix, suffix, extension or
  // repetition of the host name must all fail.
  const std::u16string names[] = {u"no-such-account-here",
                                  u"",
                                  u"ro\xD800ot",
                                  u"otherhost\\root",
                                  u"\\root",
                                  host.substr(0, 1) + u"\\root",
                                  host.substr(0, host.size() - 1) + u"\\root",
                                  host.substr(1) + u"\\root",
                                  host + u"x\\root",
                                  host + u"\\" + host + u"\\root"};
  for (const std::u16string& name : names) {
    Lookup result = LookUp(name, 64, 300);
    EXPECT_FALSE(result.found) << Utf16ToUtf8String(name);
    EXPECT_EQ(ERROR_NONE_MAPPED, result.error) << Utf16ToUtf8String(name);
    // The SID size stays as passed when nothing maps.
    EXPECT_EQ(64u, result.sidBytes) << Utf16ToUtf8String(name);
  }
}

// The reverse lookup: a host SID, as bytes, to its account's name.
struct SidLookup {
  BOOL found;
  DWORD error;
  DWORD nameChars;
  DWORD domainChars;
  WCHAR name[300];
  WCHAR domain[300];
  SID_NAME_USE use;
};

SidLookup LookUpSid(const std::vector<unsigned char>& sid, DWORD nameChars, DWORD domainChars) {
  SidLookup result;
  std::memset(&result, 0xA5, sizeof result);
  result.nameChars = nameChars;
  result.domainChars = domainChars;
  std::vector<unsigned char> block = sid;
  SetLastError(0);
  result.found = LookupAccountSidW(nullptr, block.data(), result.name, &result.nameChars, result.domain,
                                   &result.domainChars, &result.use);
  result.error = GetLastError();
  return result;
}

// Builds a SID of kHostSidBytes bytes with MakeHostSid.
std::vector<unsigned char> HostSid(uint32_t kind, uint32_t id) {
  std::vector<unsigned char> sid(kHostSidBytes);
  MakeHostSid(kind, id, sid.data());
  return sid;
}

TEST(AccountLookup, HostSidsMapToTheirAccountsNames) {
  const std::u16string host = HostName();
  const struct {
    const char* name;
    std::vector<unsigned char> sid;
    std::u16string account;
    SID_NAME_USE use;
  } cases[] = {
      {"uid 0", HostSid(kHostUserKind, 0), u"root", SidTypeUser},
      {"gid 0", HostSid(kHostGroupKind, 0), Utf8ToUtf16String(getgrgid(0)->gr_name), SidTypeGroup},
  };
  for (const auto& row : cases) {
    SidLookup result = LookUpSid(row.sid, 300, 300);
    ASSERT_TRUE(result.found) << row.name << ": " << result.error;
    EXPECT_EQ(row.account, std::u16string(result.name)) << row.name;
    EXPECT_EQ(row.account.size(), result.nameChars) << row.name;
    EXPECT_EQ(host, std::u16string(result.domain)) << row.name;
    EXPECT_EQ(host.size(), result.domainChars) << row.name;
    EXPECT_EQ(row.use, result.use) << row.name;

    // Short buffers get both sizes, the terminator counted.
    const DWORD shortSizes[][2] = {{static_cast<DWORD>(row.account.size()), 300}, {300, 1}, {0, 0}};
    for (const auto& sizes : shortSizes) {
      SidLookup tooShort = LookUpSid(row.sid, sizes[0], sizes[1]);
      EXPECT_FALSE(tooShort.found) << row.name << " " << sizes[0] << "/" << sizes[1];
      EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, tooShort.error) << row.name;
      EXPECT_EQ(row.account.size() + 1, tooShort.nameChars) << row.name;
      EXPECT_EQ(host.size() + 1, tooShort.domainChars) << row.name;
    }
  }
}

// Only S-1-22-1-<uid> and S-1-22-2-<gid> of an account the database has.
TEST(AccountLookup, OtherSidsAreNotMapped) {
  // Starts at a high id and walks up to the first id the database lacks.
  uid_t unknownUid = 4000000;
  while (getpwuid(unknownUid) != nullptr) ++unknownUid;
  gid_t unknownGid = 4000000;
  while (getgrgid(unknownGid) != nullptr) ++unknownGid;
  std::vector<unsigned char> threeParts = HostSid(kHostUserKind, 0);
  // Setting the count byte to 3 and appending four zero bytes makes a SID of consistent length
  // with a third sub-authority.
  threeParts[1] = 3;
  threeParts.insert(threeParts.end(), {0, 0, 0, 0});
  std::vector<unsigned char> otherAuthority = HostSid(kHostUserKind, 0);
  // Byte 7 is the last byte of the six-byte identifier authority, so the authority becomes 5
  // instead of 22.
  otherAuthority[7] = 5;
  std::vector<unsigned char> revisionTwo = HostSid(kHostUserKind, 0);
  // Byte 0 is the revision.
  revisionTwo[0] = 2;
  // Revision 1, authority 22 and a single sub-authority of 1, with no id after it.
  std::vector<unsigned char> onepart = {1, 1, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0};
  const struct {
    const char* name;
    std::vector<unsigned char> sid;
  } cases[] = {
      {"unknown uid", HostSid(kHostUserKind, unknownUid)},
      {"unknown gid", HostSid(kHostGroupKind, unknownGid)},
      {"kind 0", HostSid(0, 0)},
      {"kind 3", HostSid(3, 0)},
      {"three sub-authorities", threeParts},
      {"one sub-authority", onepart},
      {"authority 5", otherAuthority},
      {"revision 2", revisionTwo},
  };
  for (const auto& row : cases) {
    SidLookup result = LookUpSid(row.sid, 300, 300);
    EXPECT_FALSE(result.found) << row.name;
    EXPECT_EQ(ERROR_NONE_MAPPED, result.error) << row.name;
    // nameChars stays as passed when nothing maps.
    EXPECT_EQ(300u, result.nameChars) << row.name;
  }
}

}  // namespace
