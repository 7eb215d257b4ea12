// Reading the command line into the two name buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/command_line_length.h"
#include "fake/fake_platform.h"

namespace {

// The name up to its terminator, which must lie within the buffer.
std::u16string Text(const NameBuffer& buffer) {
  // Text scans for the first zero unit within kNameBufferUnits. A buffer with none returns a
  // marker that no expected value equals, so a missing terminator fails the comparison rather than
  // reading past the buffer.
  for (int i = 0; i < kNameBufferUnits; ++i) {
    if (buffer.units[i] == 0) return std::u16string(buffer.units, i);
  }
  return u"<not terminated>";
}

// One table row holds the words after argument zero and whether ReadCommandLine must accept them.
// For accepted rows only, it also holds the account and right the two buffers must end up with.
struct CommandLineCase {
  const char* name;
  std::vector<std::u16string> args;  // after argument zero
  bool wellFormed;
  std::u16string account;  // expected when well-formed
  std::u16string right;
};

const std::u16string k255(255, u'a');
const std::u16string k300(300, u'a');
// 253 'a' units plus kPair make 255 units and are taken whole, while 254 plus kPair make 256 and
// are refused. So the limit counts UTF-16 units, and the value is refused rather than cut between
// the pair's two units.
const std::u16string kPair = u"\U0001F600";  // two UTF-16 units

// Rows marked not well-formed carry empty account and right, since the buffers are compared only
// for accepted rows.
const CommandLineCase kCases[] = {
    {"no arguments", {}, true, u"quendrix", u"SeServiceLogonRight"},
    {"account only", {u"-u", u"alice"}, true, u"alice", u"SeServiceLogonRight"},
    {"last account wins", {u"-u", u"alice", u"-u", u"bob"}, true, u"bob", u"SeServiceLogonRight"},
    {"right before account", {u"+r", u"X", u"-u", u"alice"}, true, u"alice", u"X"},
    {"last right wins", {u"+r", u"A", u"-u", u"x", u"+r", u"B"}, true, u"x", u"B"},
    {"option word as value", {u"-u", u"+r"}, true, u"+r", u"SeServiceLogonRight"},
    {"empty value", {u"-u", u""}, true, u"", u"SeServiceLogonRight"},
    {"value after an empty value", {u"-u", u"", u"-u", u"root"}, true, u"root", u"SeServiceLogonRight"},
    {"empty value after a value", {u"-u", u"root", u"-u", u""}, true, u"", u"SeServiceLogonRight"},
    {"value not trimmed", {u"-u", u" a b "}, true, u" a b ", u"SeServiceLogonRight"},
    {"255 units taken whole", {u"+r", k255}, true, u"quendrix", k255},
    // Values are taken unit for unit: no look-alike becomes what it resembles.
    {"full-width letters kept",
     {u"-u", u"\uFF25\uFF56\uFF45\uFF52\uFF59\uFF4F\uFF4E\uFF45"},
     true,
     u"\uFF25\uFF56\uFF45\uFF52\uFF59\uFF4F\uFF4E\uFF45",
     u"SeServiceLogonRight"},
    {"full-width quote and backslash kept",
     {u"-u", u"\uFF02a\uFF3Cb\uFF02"},
     true,
     u"\uFF02a\uFF3Cb\uFF02",
     u"SeServiceLogonRight"},
    {"outside the BMP", {u"+r", u"a" + kPair}, true, u"quendrix", u"a" + kPair},
    {"lone surrogates kept",
     {u"-u",
      u"a\xDCFF\xD800"
      u"b"},
     true,
     u"a\xDCFF\xD800"
     u"b",
     u"SeServiceLogonRight"},
    {"pair that ends at 255 units",
     {u"-u", std::u16string(253, u'a') + kPair},
     true,
     std::u16string(253, u'a') + kPair,
     u"SeServiceLogonRight"},
    // Cut short, a name could be another account's: a longer value is refused.
    {"256 units", {u"-u", k255 + u"b"}, false, u"", u""},
    {"300 units", {u"+r", k300}, false, u"", u""},
    {"pair past 255 units", {u"-u", std::u16string(254, u'a') + kPair}, false, u"", u""},
    {"long value read before a good one", {u"-u", k300, u"-u", u"alice"}, false, u"", u""},
    {"lone -u", {u"-u"}, false, u"", u""},
    {"right without value", {u"-u", u"alice", u"+r"}, false, u"", u""},
    {"capital U", {u"-U", u"alice"}, false, u"", u""},
    {"double dash", {u"--u", u"alice"}, false, u"", u""},
    {"full-width option word", {u"\uFF0Du", u"alice"}, false, u"", u""},
    {"stray third argument", {u"-u", u"alice", u"extra"}, false, u"", u""},
    {"empty option word", {u""}, false, u"", u""},
    {"option prefix only", {u"-"}, false, u"", u""},
    // Option words match whole: no prefix, suffix or other spelling of one is
    // taken for it, even with a value after it.
    {"option with suffix", {u"-ualice"}, false, u"", u""},
    {"-u with a letter after it", {u"-ux", u"root"}, false, u"", u""},
    {"+r with a letter after it", {u"+rX", u"SeTcbPrivilege"}, false, u"", u""},
    {"-user", {u"-user", u"root"}, false, u"", u""},
    {"-u=value", {u"-u=x", u"root"}, false, u"", u""},
    {"slash u", {u"/u", u"root"}, false, u"", u""},
    {"slash r", {u"/r", u"SeTcbPrivilege"}, false, u"", u""},
    {"capital R", {u"+R", u"SeTcbPrivilege"}, false, u"", u""},
    {"prefix of an option word", {u"-", u"root"}, false, u"", u""},
    {"suffixed word after a good pair", {u"-u", u"root", u"-ux", u"alice"}, false, u"", u""},
};

TEST(CommandLine, ReadsPairsOrRejects) {
  for (const CommandLineCase& row : kCases) {
    // argv holds pointers into the row's strings, which live as long as kCases. Argument zero is
    // the program name and is never read as an option: "no arguments" leaves both defaults in
    // place.
    std::vector<const WCHAR*> argv = {u"grantright"};
    for (const std::u16string& arg : row.args) argv.push_back(arg.c_str());
    NameBuffer account;
    NameBuffer right;
    SetDefaultNames(&account, &right);
    // Poisoned past the defaults, so a value that is not terminated shows.
    for (int i = 20; i < kNameBufferUnits; ++i) account.units[i] = right.units[i] = 0x5A5A;
    // The count includes argument zero, so the "no arguments" row passes 1.
    bool wellFormed = ReadCommandLine(static_cast<int>(argv.size()), argv.data(), &account, &right);
    EXPECT_EQ(row.wellFormed, wellFormed) << row.name;
    // A disagreement has already failed above, and refused rows have nothing to compare.
    if (!wellFormed || !row.wellFormed) continue;
    EXPECT_EQ(row.account, Text(account)) << row.name;
    EXPECT_EQ(row.right, Text(right)) << row.name;
  }
}

// revokeright has no defaults: it needs to know which options were named.
TEST(CommandLine, SaysWhichOptionsWereNamed) {
  const struct {
    const char* name;
    std::vector<std::u16string> args;
    bool account;
    bool right;
  } cases[] = {
      {"none", {}, false, false},
      {"account", {u"-u", u"alice"}, true, false},
      {"right", {u"+r", u"X"}, false, true},
      {"both, right first", {u"+r", u"X", u"-u", u"alice"}, true, true},
      {"empty values count", {u"-u", u"", u"+r", u""}, true, true},
      {"option word as the value", {u"-u", u"+r"}, true, false},
  };
  for (const auto& row : cases) {
    std::vector<const WCHAR*> argv = {u"revokeright"};
    for (const std::u16string& arg : row.args) argv.push_back(arg.c_str());
    NameBuffer account;
    NameBuffer right;
    SetDefaultNames(&account, &right);
    // Each flag starts as the opposite of what is expected. The row passes only if ReadCommandLine
    // writes both fields, false as well as true.
    OptionsGiven given = {!row.account, !row.right};  // poisoned
    // Every row here is well-formed, so a refusal stops the test. In the last row "+r" is the
    // value of "-u", so only the account counts as named.
    ASSERT_TRUE(ReadCommandLine(static_cast<int>(argv.size()), argv.data(), &account, &right, &given))
        << row.name;
    EXPECT_EQ(row.account, given.account) << row.name;
    EXPECT_EQ(row.right, given.right) << row.name;
  }
}

// The buffers start filled with 0x5A5A, so SetDefaultNames must clear every unit past each name's
// terminator, not only write the names.
TEST(CommandLine, DefaultsLeaveEveryOtherUnitZero) {
  NameBuffer account;
  NameBuffer right;
  for (WCHAR& unit : account.units) unit = 0x5A5A;
  for (WCHAR& unit : right.units) unit = 0x5A5A;
  SetDefaultNames(&account, &right);
  EXPECT_EQ(u"quendrix", Text(account));
  EXPECT_EQ(u"SeServiceLogonRight", Text(right));
  // "quendrix" is 8 units, so unit 8 is its terminator and every unit from there to the end must
  // be zero. For the right, the check starts at 19 for the same reason.
  for (int i = 8; i < kNameBufferUnits; ++i) ASSERT_EQ(0, account.units[i]) << "account unit " << i;
  for (int i = 19; i < kNameBufferUnits; ++i) ASSERT_EQ(0, right.units[i]) << "right unit " << i;
}

// The line as the process received it, argument zero included: one that
// reaches 32,766 units may have been cut by whoever started the process.
TEST(CommandLine, LineOfWhichTheEndMayBeCutIsNotWhole) {
  const struct {
    size_t units;
    bool whole;
  } cases[] = {{0, true}, {1, true}, {32765, true}, {32766, false}, {32767, false}, {100000, false}};
  for (const auto& row : cases) {
    ResetFake();
    // The fake's line counts argument zero too. CommandLineIsWhole must read it with exactly one
    // GetCommandLineW call per check.
    Fake().commandLine = std::u16string(row.units, u'x');
    EXPECT_EQ(row.whole, CommandLineIsWhole()) << row.units << " units";
    EXPECT_EQ(1, CountCalls("GetCommandLineW")) << row.units << " units";
  }
  // Clears the fake again so this test's line does not carry into later tests.
  ResetFake();
}

}  // namespace
