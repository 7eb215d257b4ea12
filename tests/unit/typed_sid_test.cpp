// Accounts named by SID: "*S-1-5-32-544" read strictly, confirmed by the SID
// lookup, and handed on as exactly the SID typed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "account/account_sid.h"
#include "fake/fake_platform.h"

namespace {

PSID const kPoison = reinterpret_cast<PSID>(0x5EED);
constexpr DWORD kEarlierError = 0xE0E0;

// A binary SID built from its numbers, apart from the reader under test.
std::vector<unsigned char> SidOf(uint32_t authority, const std::vector<uint32_t>& subAuthorities) {
  std::vector<unsigned char> sid = {1, static_cast<unsigned char>(subAuthorities.size()), 0, 0};
  for (int shift = 24; shift >= 0; shift -= 8) sid.push_back(static_cast<unsigned char>(authority >> shift));
  for (uint32_t value : subAuthorities) {
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(static_cast<unsigned char>(value >> shift));
  }
  return sid;
}

// The text of a binary SID of `bytes` bytes, written the way Windows prints
// one (an authority past 32 bits in hex); empty when the bytes are no SID.
std::string TextOf(const void* block, size_t bytes) {
  const unsigned char* sid = static_cast<const unsigned char*>(block);
  if (bytes < 8 || sid[0] != 1 || bytes != 8 + 4 * size_t{sid[1]}) return "";
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  char number[32];
  if (authority > 0xFFFFFFFF) {
    std::snprintf(number, sizeof number, "0x%012llX", static_cast<unsigned long long>(authority));
  } else {
    std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(authority));
  }
  std::string text = std::string("S-1-") + number;
  for (size_t i = 0; i < sid[1]; ++i) {
    uint32_t value = 0;
    for (int b = 3; b >= 0; --b) value = (value << 8) | sid[8 + 4 * i + b];
    text += "-" + std::to_string(value);
  }
  return text;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Shown(const std::u16string& text) {
  std::string shown;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      shown += static_cast<char>(unit);
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
      shown += escaped;
    }
  }
  return shown;
}

std::string Numbers(int count, const std::string& each) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "-" + each;
  return text;
}

class TypedSidTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFake(); }
  void TearDown() override { ResetFake(); }
};

// Well-formed SIDs reach the lookup, and the caller gets, as the typed SID,
// a block of exactly its size that writes back as exactly the typed text.
TEST_F(TypedSidTest, WellFormedSidsAreHandedOnAsTyped) {
  std::vector<uint32_t> fifteen;
  for (uint32_t i = 1; i <= 15; ++i) fifteen.push_back(i);
  const struct {
    std::string text;
    uint32_t authority;
    std::vector<uint32_t> subAuthorities;
  } cases[] = {
      {"S-1-5-32-544", 5, {32, 544}},
      {"S-1-5-32-545", 5, {32, 545}},
      {"S-1-5-18", 5, {18}},
      {"S-1-5-19", 5, {19}},
      {"S-1-5-20", 5, {20}},
      {"S-1-1-0", 1, {0}},
      {"S-1-0-0", 0, {0}},
      {"S-1-22-1-0", 22, {1, 0}},
      {"S-1-5-21-3623811015-3361044348-30300820-1013", 5, {21, 3623811015u, 3361044348u, 30300820, 1013}},
      {"S-1-4294967295-4294967295", 0xFFFFFFFF, {0xFFFFFFFF}},
      {"S-1-10-1000000000-999999999-100-10-1", 10, {1000000000, 999999999, 100, 10, 1}},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", 5, fifteen},
      {"S-1-4294967295" + Numbers(15, "4294967295"), 0xFFFFFFFF, std::vector<uint32_t>(15, 0xFFFFFFFF)},
      {"S-1-0" + Numbers(15, "0"), 0, std::vector<uint32_t>(15, 0)},
  };
  for (const auto& row : cases) {
    ResetFake();
    const std::vector<unsigned char> expected = SidOf(row.authority, row.subAuthorities);
    Fake().accounts.push_back({u"account", expected, u"DOMAIN"});
    PSID sid = kPoison;
    ASSERT_TRUE(GetAccountSid(Wide("*" + row.text).c_str(), &sid)) << row.text << ": " << GetLastError();
    ASSERT_EQ(1u, Fake().liveBlocks.count(sid)) << row.text;
    const size_t bytes = Fake().liveBlocks[sid];
    EXPECT_EQ(row.text, TextOf(sid, bytes)) << row.text;
    EXPECT_EQ(expected, std::vector<unsigned char>(static_cast<unsigned char*>(sid),
                                                   static_cast<unsigned char*>(sid) + bytes))
        << row.text;
    EXPECT_EQ(std::vector<std::vector<unsigned char>>{expected}, Fake().lookedUpSids) << row.text;
    EXPECT_EQ(0, Fake().lookups) << row.text << ": never looked up as a name";
    // Only the SID block is left, and it is the caller's.
    EXPECT_EQ(1u, Fake().liveBlocks.size()) << row.text;
    HeapFree(GetProcessHeap(), 0, sid);
    EXPECT_EQ(0, Fake().badFrees) << row.text;
  }
}

// Anything else fails with ERROR_INVALID_SID before any allocation or lookup,
// the earlier last error replaced. Where Windows' or Wine's converters would
// correct a text (a leading zero, a number past 32 bits, hex), it is refused.
TEST_F(TypedSidTest, MalformedSidsFailBeforeAnyAllocationOrLookup) {
  const std::u16string cases[] = {
      u"",
      u"S",
      u"S-",
      u"S-1",
      u"S-1-",
      u"S-1-5",
      u"S-1-5-",
      u"S-1-5-32-",
      u"S-1--32-544",
      u"S-1-5--544",
      u"S-1-5-32-544-",
      u"s-1-5-32-544",
      u"S-2-5-32-544",
      u"S-0-5-32-544",
      u"S-01-5-32-544",
      u"S-1-05-32-544",
      u"S-1-5-032-544",
      u"S-1-5-32-0544",
      u"S-1-5-32-00",
      u"S-1-00-0",
      u"S-1-4294967296-1",
      u"S-1-5-4294967296",
      u"S-1-5-32-5440000000000000000000",
      u"S-1-5-18446744073709551616",
      u"S-1-5-99999999999999999999999999",
      u"S-1-0x5-32",
      u"S-1-0x000000000005-32",
      u"S-1-0X5-32",
      u"S-1-5-0x20",
      u"S-1-+5-32",
      u"S-1-5-+32",
      u"S-1--5-32",
      u"S-1-5--32",
      u" S-1-5-32-544",
      u"S-1-5-32-544 ",
      u"S-1- 5-32",
      u"S-1-5 -32",
      u"S-1-5-32-544\t",
      u"S-1-5-32-544\r",
      u"S-1-5-32-544x",
      u"S-1-5-32-544*",
      u"S-1-5_32-544",
      u"S_1-5-32-544",
      u"*S-1-5-32-544",
      u"S-1-5-32-544\\",
      u"BUILTIN\\Administrators",
      u"Administrators",
      u"S-1-5.32",
      // Digits of other scripts, and a full-width S, are no digits or S.
      u"S-1-\uFF15-32",
      u"S-1-5-3\u0662",
      u"\uFF33-1-5-32-544",
      u"S\u20101-5-32-544",
      // 16 sub-authorities, one more than a SID holds.
      Wide("S-1-5" + Numbers(16, "1")),
      Wide("S-1-4294967295" + Numbers(16, "4294967295")),
      Wide("S-1-0" + Numbers(16, "0")),
  };
  for (const std::u16string& text : cases) {
    ResetFake();
    SetLastError(kEarlierError);
    PSID sid = kPoison;
    const std::u16string typed = u"*" + text;
    EXPECT_FALSE(GetAccountSid(typed.c_str(), &sid)) << Shown(typed);
    EXPECT_EQ(ERROR_INVALID_SID, GetLastError()) << Shown(typed);
    EXPECT_EQ(nullptr, sid) << Shown(typed);
    EXPECT_EQ(std::vector<std::string>{}, Fake().calls) << Shown(typed);
  }
}

// A SID without the "*" is a name like any other: an account may be called
// that. It goes to the name lookup as it is, never to the SID lookup.
TEST_F(TypedSidTest, SidTextWithoutTheStarIsAName) {
  const std::u16string names[] = {u"S-1-5-32-544", u"S-1-05-32-544", u"s-1-1-0", u"S-1-5-32-544*"};
  for (const std::u16string& name : names) {
    ResetFake();
    Fake().accounts.push_back({name, SidOf(5, {21, 7, 7, 7, 1001}), u"DOMAIN"});
    Fake().accounts.push_back({u"other", SidOf(5, {32, 544}), u"BUILTIN"});
    PSID sid = kPoison;
    ASSERT_TRUE(GetAccountSid(name.c_str(), &sid)) << Shown(name);
    EXPECT_EQ(std::vector<std::u16string>{name}, Fake().lookedUpNames) << Shown(name);
    EXPECT_EQ(0, Fake().sidLookups) << Shown(name);
    EXPECT_EQ(0, std::memcmp(Fake().accounts[0].sid.data(), sid, Fake().accounts[0].sid.size()))
        << Shown(name);
    HeapFree(GetProcessHeap(), 0, sid);
  }
}

// A well-formed SID that no account has fails the way an unknown name does:
// with the lookup's own code, and nothing left allocated.
TEST_F(TypedSidTest, UnknownSidLeavesTheLookupsErrorAndNothingAllocated) {
  const DWORD codes[] = {ERROR_NONE_MAPPED, 1789 /* trust relationship failed */, ERROR_ACCESS_DENIED};
  for (DWORD code : codes) {
    ResetFake();
    Fake().accounts.push_back({u"Administrators", SidOf(5, {32, 544}), u"BUILTIN"});
    Fake().unmappedError = code;
    SetLastError(kEarlierError);
    PSID sid = kPoison;
    EXPECT_FALSE(GetAccountSid(u"*S-1-5-32-546", &sid)) << code;
    EXPECT_EQ(code, GetLastError()) << code;
    EXPECT_EQ(nullptr, sid) << code;
    EXPECT_EQ(std::vector<std::vector<unsigned char>>{SidOf(5, {32, 546})}, Fake().lookedUpSids) << code;
    EXPECT_TRUE(Fake().liveBlocks.empty()) << code;
    EXPECT_EQ(0, Fake().badFrees) << code;
  }
}

// The name and domain buffers start at 16 characters and grow to what the
// lookup asks for; only the typed SID is left, whatever the sizes.
TEST_F(TypedSidTest, GrowsNameAndDomainToTheSizesTheLookupReports) {
  const struct {
    const char* name;
    std::u16string account;
    std::u16string domain;
    int lookups;
  } cases[] = {
      {"both fit", std::u16string(15, u'N'), std::u16string(15, u'D'), 1},
      {"longer name", std::u16string(16, u'N'), u"D", 2},
      {"longer domain", u"N", std::u16string(40, u'D'), 2},
      {"both longer", std::u16string(300, u'N'), std::u16string(100, u'D'), 2},
  };
  for (const auto& row : cases) {
    ResetFake();
    Fake().accounts.push_back({row.account, SidOf(5, {32, 544}), row.domain});
    PSID sid = kPoison;
    ASSERT_TRUE(GetAccountSid(u"*S-1-5-32-544", &sid)) << row.name;
    EXPECT_EQ(row.lookups, Fake().sidLookups) << row.name;
    EXPECT_EQ(16u, Fake().sidLookupNameChars[0]) << row.name;
    EXPECT_EQ(16u, Fake().sidLookupDomainChars[0]) << row.name;
    if (row.lookups == 2) {
      // Both take the sizes the lookup reported, a smaller one included.
      EXPECT_EQ(row.account.size() + 1, Fake().sidLookupNameChars[1]) << row.name;
      EXPECT_EQ(row.domain.size() + 1, Fake().sidLookupDomainChars[1]) << row.name;
    }
    ASSERT_EQ(1u, Fake().liveBlocks.size()) << row.name;
    EXPECT_EQ(SidOf(5, {32, 544}).size(), Fake().liveBlocks[sid]) << row.name;
    HeapFree(GetProcessHeap(), 0, sid);
  }
}

// Each allocation and resize fails in turn, then sizes too large to
// allocate: every block is released, the last error is the one in place at
// the failure, never the clean-up's.
TEST_F(TypedSidTest, EachHeapFailureReleasesEverything) {
  const struct {
    const char* name;
    FakePlatform::Failure failure;
    DWORD claimedNameChars;
    DWORD claimedDomainChars;
    int sidLookups;     // made before the failure
    DWORD errorBefore;  // the last error the failure leaves in place
  } cases[] = {
      {"SID block", {"HeapAlloc", 1, 0}, 0, 0, 0, kEarlierError},
      {"name buffer", {"HeapAlloc", 2, 0}, 0, 0, 0, kEarlierError},
      {"domain buffer", {"HeapAlloc", 3, 0}, 0, 0, 0, kEarlierError},
      {"name resize", {"HeapReAlloc", 1, 0}, 0, 0, 1, ERROR_INSUFFICIENT_BUFFER},
      {"domain resize", {"HeapReAlloc", 2, 0}, 0, 0, 1, ERROR_INSUFFICIENT_BUFFER},
      {"name too large", {}, 0x80000001, 0, 1, ERROR_INSUFFICIENT_BUFFER},
      {"domain too large", {}, 0, 0x80000001, 1, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& row : cases) {
    ResetFake();
    FakeAccount account{std::u16string(30, u'N'), SidOf(5, {32, 544}), std::u16string(40, u'D')};
    account.claimedNameChars = row.claimedNameChars;
    account.claimedDomainChars = row.claimedDomainChars;
    Fake().accounts.push_back(account);
    Fake().failure = row.failure;
    SetLastError(kEarlierError);
    PSID sid = kPoison;
    EXPECT_FALSE(GetAccountSid(u"*S-1-5-32-544", &sid)) << row.name;
    EXPECT_EQ(nullptr, sid) << row.name;
    EXPECT_TRUE(Fake().liveBlocks.empty()) << row.name;
    EXPECT_EQ(0, Fake().badFrees) << row.name;
    EXPECT_EQ(row.errorBefore, GetLastError()) << row.name;
    EXPECT_EQ(row.sidLookups, Fake().sidLookups) << row.name;
  }
}

}  // namespace
