// The Windows executable under Wine: Windows' own argument splitting, its
// text-mode standard error, its account lookup, and the exit status.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// Set from the command line: the executable under test, the launcher
// built beside it, and the Wine loader of their bitness. Plain "wine" would
// start a 64-bit program through a 32-bit process that hands it over, one
// more process start that can fail (then Wine's start.exe says
// "ShellExecuteEx failed" on standard output and exits 1).
std::string g_exe;
std::string g_check;  // checkright and revokeright of the same build
std::string g_revoke;
std::string g_launcher;
std::string g_wine = "wine";
// The logging stand-in for advapi32 of the executables' bitness, and Wine's
// own advapi32 of that bitness, which it forwards to.
std::string g_standin;
std::string g_wineAdvapi32;

// Every Wine process runs in the test prefix, quietly, without the add-ons
// a new prefix would offer to download.
ProcessOptions WineOptions() {
  // The locale fixes the ANSI code page (1252), and with it the best-fit mapping.
  ProcessOptions options;
  options.setEnvironment = {"WINEPREFIX=" GRANTRIGHT_WINE_PREFIX, "WINEDEBUG=-all",
                            "WINEDLLOVERRIDES=mscoree,mshtml=", "LC_ALL=C.UTF-8"};
  return options;
}

// The Windows name of a host path, through Wine's Z: drive.
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

const std::string kUsageAsTyped = "Usage: grantright -u <user> +r SeServiceLogonRight\r\n";

// A report for a step: its line, then Wine's own non-empty text in CR LF.
void ExpectReport(const std::string& step, const std::string& err, const std::string& row) {
  std::string line = step + " error!\r\n";
  ASSERT_EQ(0u, err.rfind(line, 0)) << row << ": " << err;
  std::string text = err.substr(line.size());
  ASSERT_GT(text.size(), 2u) << row;
  EXPECT_EQ("\r\n", text.substr(text.size() - 2)) << row;
  EXPECT_EQ(std::string::npos, text.find("error!")) << row << ": one report only";
}

// The names Wine's own account lookup received, read from its trace of
// LookupAccountNameW (a line per call, the name as debugstr_w prints it:
// printable ASCII as it is, other units as \xxxx), in order.
std::vector<std::u16string> LookedUpNames(const std::string& trace) {
  std::vector<std::u16string> names;
  const std::string marker = ":trace:advapi:LookupAccountNameW (null) L\"";
  for (size_t at = trace.find(marker); at != std::string::npos; at = trace.find(marker, at)) {
    at += marker.size();
    std::u16string name;
    while (at < trace.size() && trace[at] != '"') {
      if (trace[at] != '\\') {
        name += static_cast<char16_t>(static_cast<unsigned char>(trace[at++]));
        continue;
      }
      const char escaped = trace[at + 1];
      if (escaped == 'n' || escaped == 'r' || escaped == 't' || escaped == '\\' || escaped == '"') {
        name += escaped == 'n'   ? u'\n'
                : escaped == 'r' ? u'\r'
                : escaped == 't' ? u'\t'
                                 : static_cast<char16_t>(escaped);
        at += 2;
      } else {
        name += static_cast<char16_t>(std::stoul(trace.substr(at + 1, 4), nullptr, 16));
        at += 5;
      }
    }
    names.push_back(name);
  }
  return names;
}

// Standard error without Wine's trace lines ("0024:trace:...", and the
// lines after one that start with a tab): what the program itself wrote.
std::string WithoutTrace(const std::string& err) {
  std::string kept;
  bool inTrace = false;
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    inTrace = (line.size() > 11 && line.compare(4, 7, ":trace:") == 0) || (inTrace && line[0] == '\t');
    if (!inTrace) kept += line;
    at = end;
  }
  return kept;
}

std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

struct WideCase {
  const char* name;
  std::u16string commandLine;
  int exitStatus;
  std::string err;                      // exact, or the step name of a report
  std::vector<std::u16string> lookups;  // what the account lookup received
};

struct LineCase {
  const char* name;
  std::string commandLine;
  int exitStatus;
  std::string err;  // exact, or the step name of a report
};

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(g_exe.empty() || g_launcher.empty())
        << "run with --exe=<program> --launcher=<raw_launch.exe>";
    exe_ = g_exe;
    launcher_ = g_launcher;
    folder_ = MakeTemporaryFolder();
  }
  void TearDown() override { RemoveTree(folder_); }

  // Runs the executable with exactly `commandLine` as its command line.
  ProcessResult RunRaw(const std::string& commandLine, ProcessOptions options = WineOptions()) {
    std::string file = folder_ + "/command-line";
    WriteWholeFile(file, commandLine);
    ProcessResult result;
    EXPECT_TRUE(RunProcess({g_wine, launcher_, WindowsPath(file), WindowsPath(exe_)}, options, &result));
    return result;
  }

  // Runs the executable with exactly the UTF-16 units of `commandLine` as
  // its command line, with Wine tracing what its account lookup receives.
  ProcessResult RunWide(const std::u16string& commandLine) {
    std::string file = folder_ + "/command-line";
    WriteWholeFile(file, Utf16Bytes(commandLine) + std::string(2, '\0'));
    ProcessOptions options = WineOptions();
    options.setEnvironment[1] = "WINEDEBUG=-all,trace+advapi";
    ProcessResult result;
    EXPECT_TRUE(
        RunProcess({g_wine, launcher_, "--utf16", WindowsPath(file), WindowsPath(exe_)}, options, &result));
    return result;
  }

  // What the runtime's narrow argument vector shows as argument zero when a
  // command line starts with `name`.
  std::string NarrowProgramName(const std::u16string& name) {
    std::string file = folder_ + "/argv0-line";
    WriteWholeFile(file, Utf16Bytes(name + u" --argv0") + std::string(2, '\0'));
    ProcessResult result;
    EXPECT_TRUE(RunProcess({g_wine, launcher_, "--utf16", WindowsPath(file), WindowsPath(launcher_)},
                           WineOptions(), &result));
    EXPECT_EQ(0, result.exitStatus) << result.err;
    return result.out;
  }

  void ExpectOutcome(const WideCase& row) {
    ProcessResult result = RunWide(row.commandLine);
    const std::string err = WithoutTrace(result.err);
    EXPECT_EQ(0, result.signal) << row.name;
    EXPECT_EQ(row.exitStatus, result.exitStatus) << row.name << ": " << err;
    EXPECT_EQ("", result.out) << row.name;
    if (row.exitStatus == 13) {
      ExpectReport(row.err, err, row.name);
    } else {
      EXPECT_EQ(row.err, err) << row.name;
    }
    const std::vector<std::u16string> lookups = LookedUpNames(result.err);
    EXPECT_EQ(row.lookups.size(), lookups.size()) << row.name;
    for (size_t i = 0; i < row.lookups.size() && i < lookups.size(); ++i) {
      EXPECT_TRUE(row.lookups[i] == lookups[i]) << row.name << ": lookup " << i << " received other units";
    }
  }

  // Runs a row's command line; its exit status and standard error must be
  // the row's, and nothing may reach standard output.
  void ExpectOutcome(const LineCase& row) {
    ProcessResult result = RunRaw(row.commandLine);
    EXPECT_EQ(0, result.signal) << row.name;
    EXPECT_EQ(row.exitStatus, result.exitStatus) << row.name << ": " << result.err;
    EXPECT_EQ("", result.out) << row.name;
    if (row.exitStatus == 13) {
      ExpectReport(row.err, result.err, row.name);
    } else {
      EXPECT_EQ(row.err, result.err) << row.name;
    }
  }

  std::string exe_;
  std::string launcher_;
  std::string folder_;
};

TEST_F(WineTest, CommandLinesAsWindowsSplitsThem) {
  const LineCase cases[] = {
      {"granted", "grantright -u Administrators", 0, ""},
      {"quoted value", "grantright -u \"Administrators\"", 0, ""},
      {"quotes inside a word", "grantright -u Admin\"\"istrators", 0, ""},
      {"half-quoted word", "grantright -u \"Admin\"istrators", 0, ""},
      {"unterminated quote", "grantright -u \"Administrators", 0, ""},
      {"quoted option word", "grantright \"-u\" Administrators", 0, ""},
      {"tabs separate", "grantright\t-u\tAdministrators", 0, ""},
      {"right then account", "grantright +r SeBatchLogonRight -u Administrators", 0, ""},
      {"default account", "grantright", 13, "GetAccountSid"},
      {"unknown account", "grantright -u nosuchaccount", 13, "GetAccountSid"},
      {"empty account", "grantright -u \"\"", 13, "GetAccountSid"},
      {"escaped quotes kept", "grantright -u \\\"Administrators\\\"", 13, "GetAccountSid"},
      {"option as value", "grantright -u +r", 13, "GetAccountSid"},
      {"lone option", "grantright -u", 1, kUsageAsTyped},
      {"right without value", "grantright -u Administrators +r", 1, kUsageAsTyped},
      {"capital U", "grantright -U Administrators", 1, kUsageAsTyped},
      {"double dash", "grantright --u Administrators", 1, kUsageAsTyped},
      {"stray argument", "grantright -u Administrators extra", 1, kUsageAsTyped},
      {"quoted program path", "\"C:\\Program Files\\Tools\\grantright.exe\" -u", 1,
       "Usage: C:\\Program Files\\Tools\\grantright.exe -u <user> +r SeServiceLogonRight\r\n"},
      {"bare program path", "C:\\tools\\grantright.exe -x", 1,
       "Usage: C:\\tools\\grantright.exe -u <user> +r SeServiceLogonRight\r\n"},
  };
  for (const LineCase& row : cases) ExpectOutcome(row);
}

// Hostile command lines through Windows' own splitting: whatever the bytes,
// the outcome is the one the splitting rules give, and nothing crashes.
TEST_F(WineTest, HostileCommandLines) {
  const std::string longRight(32000, 'x');
  const LineCase cases[] = {
      {"quoted space keeps one argument", "grantright -u Administrators +r \"Se Tcb\"", 0, ""},
      {"even backslashes before a quote halve and it quotes", "grantright -u Administrators +r a\\\\\"b c\"",
       0, ""},
      {"odd backslashes make the quote literal", "grantright -u Administrators +r a\\\"b c", 1,
       kUsageAsTyped},
      {"doubled quote inside quotes", "grantright -u Administrators +r \"a\"\"b c\"", 0, ""},
      {"doubled quote ends no argument", "grantright -u \"Admin\"\"istrators\"", 13, "GetAccountSid"},
      {"empty quoted argument", "grantright -u Administrators \"\"", 1, kUsageAsTyped},
      {"trailing lone quote", "grantright -u Administrators \"", 1, kUsageAsTyped},
      {"trailing tab", "grantright -u Administrators\t", 0, ""},
      {"tabs and quotes", "grantright\t\"-u\"\t\"Administrators\"\t+r\tSeTcbPrivilege", 0, ""},
      // The 255-unit value rule, in lines kept under the 32,766 units of a
      // line that may have been cut.
      {"32,000-character right", "grantright -u Administrators +r " + longRight, 1, kUsageAsTyped},
      {"32,000-character account", "grantright -u " + std::string(32000, 'A'), 1, kUsageAsTyped},
      {"bytes above 0x7F in a value", "grantright -u Administrators +r Se\xE9\xFF", 0, ""},
      {"bytes above 0x7F in the program name", "gr\xE9ntright -x", 1,
       "Usage: gr\xE9ntright -u <user> +r SeServiceLogonRight\r\n"},
      {"leading spaces leave the program name empty", "  grantright -x", 1,
       "Usage:  -u <user> +r SeServiceLogonRight\r\n"},
  };
  for (const LineCase& row : cases) ExpectOutcome(row);
}

// Names from the UTF-16 command line reach the account lookup unit for
// unit. The narrow argument vector would have given a look-alike the name it
// resembles (full-width letters and some accented ones become plain ASCII, a
// full-width quote a real quote), and every other character a '?'.
TEST_F(WineTest, NamesReachTheLookupAsTyped) {
  const std::u16string pair = u"\U0001F600";
  const WideCase cases[] = {
      {"plain name", u"grantright -u Administrators", 0, "", {u"Administrators"}},
      {"full-width Everyone",
       u"grantright -u \uFF25\uFF56\uFF45\uFF52\uFF59\uFF4F\uFF4E\uFF45 +r SeTcbPrivilege",
       13,
       "GetAccountSid",
       {u"\uFF25\uFF56\uFF45\uFF52\uFF59\uFF4F\uFF4E\uFF45"}},
      {"full-width SYSTEM",
       u"grantright -u \uFF33\uFF39\uFF33\uFF34\uFF25\uFF2D",
       13,
       "GetAccountSid",
       {u"\uFF33\uFF39\uFF33\uFF34\uFF25\uFF2D"}},
      {"full-width Administrators",
       u"grantright -u \uFF21\uFF44\uFF4D\uFF49\uFF4E\uFF49\uFF53\uFF54\uFF52\uFF41\uFF54\uFF4F\uFF52\uFF53",
       13,
       "GetAccountSid",
       {u"\uFF21\uFF44\uFF4D\uFF49\uFF4E\uFF49\uFF53\uFF54\uFF52\uFF41\uFF54\uFF4F\uFF52\uFF53"}},
      {"full-width domain separator",
       u"grantright -u \uFF22\uFF35\uFF29\uFF2C\uFF34\uFF29\uFF2E\uFF3CAdministrators",
       13,
       "GetAccountSid",
       {u"\uFF22\uFF35\uFF29\uFF2C\uFF34\uFF29\uFF2E\uFF3CAdministrators"}},
      {"A with breve", u"grantright -u \u0102dministrators", 13, "GetAccountSid", {u"\u0102dministrators"}},
      {"A with caron", u"grantright -u \u01CDdministrators", 13, "GetAccountSid", {u"\u01CDdministrators"}},
      {"full-width quotes stay in one value",
       u"grantright -u \"nosuch\uFF02 -u \uFF02Administrators\"",
       13,
       "GetAccountSid",
       {u"nosuch\uFF02 -u \uFF02Administrators"}},
      {"full-width quote is no quote",
       u"grantright -u \uFF02Administrators +r SeDebugPrivilege\uFF02",
       13,
       "GetAccountSid",
       {u"\uFF02Administrators"}},
      {"outside the ANSI code page",
       u"grantright -u \u03A9\u03BC\u03AD\u03B3\u03B1\u0416",
       13,
       "GetAccountSid",
       {u"\u03A9\u03BC\u03AD\u03B3\u03B1\u0416"}},
      {"outside the BMP", u"grantright -u a" + pair + u"b", 13, "GetAccountSid", {u"a" + pair + u"b"}},
      {"lone surrogate",
       u"grantright -u a\xD800"
       u"b",
       13,
       "GetAccountSid",
       {u"a\xD800"
        u"b"}},
      {"255 units, a pair last, whole",
       u"grantright -u " + std::u16string(253, u'n') + pair,
       13,
       "GetAccountSid",
       {std::u16string(253, u'n') + pair}},
      // Cut short, a name could be another account's: nothing is looked up.
      {"256 units refused",
       u"grantright -u " + std::u16string(254, u'n') + pair,
       1,
       "Usage: grantright -u <user> +r SeServiceLogonRight\r\n",
       {}},
  };
  for (const WideCase& row : cases) ExpectOutcome(row);
}

// A name with a backslash or an at sign that has nothing on one side is what
// a variable left unset leaves of "%DOMAIN%\\%USER%" or "%USER%@%DOMAIN%":
// refused as the empty name is, and never looked up. Wine's lookup maps a
// domain's name to the domain itself, so naming one outright, with no
// backslash, stays the caller's choice.
TEST_F(WineTest, NamesThatLeaveAPartOutAreNeverLookedUp) {
  const WideCase cases[] = {
      {"domain named outright", u"grantright -u BUILTIN", 0, "", {u"BUILTIN"}},
      {"domain and account", u"grantright -u BUILTIN\\Administrators", 0, "", {u"BUILTIN\\Administrators"}},
      {"empty", u"grantright -u \"\"", 13, "GetAccountSid", {}},
      {"domain without an account", u"grantright -u BUILTIN\\", 13, "GetAccountSid", {}},
      {"backslash alone", u"grantright -u \\", 13, "GetAccountSid", {}},
      {"backslashes only", u"grantright -u \\\\\\", 13, "GetAccountSid", {}},
      {"account without a domain", u"grantright -u \\Administrators", 13, "GetAccountSid", {}},
      {"at sign alone", u"grantright -u @", 13, "GetAccountSid", {}},
      {"nothing before the at sign", u"grantright -u @BUILTIN", 13, "GetAccountSid", {}},
      {"two at signs first", u"grantright -u @@Administrators", 13, "GetAccountSid", {}},
      {"nothing after the at sign", u"grantright -u Administrators@", 13, "GetAccountSid", {}},
  };
  for (const WideCase& row : cases) ExpectOutcome(row);
}

// The command line of `units` units that ends in " -u " and `account`:
// "-u" values before it, each whole (at most 255 units).
std::u16string LineOf(size_t units, const std::u16string& account) {
  std::u16string line = u"grantright";
  const size_t tail = 4 + account.size();
  while (line.size() + tail < units) {
    size_t left = units - tail - line.size();
    size_t valueUnits = left - 4 <= 255 ? left - 4 : 250;
    line += u" -u " + std::u16string(valueUnits, u'v');
  }
  return line + u" -u " + account;
}

// A line that reaches 32,766 units may have been cut: Wine cuts every
// longer line to 32,766 units and starts the program with the rest. Here the
// cut would leave "Administrators" of "AdministratorsEVIL".
TEST_F(WineTest, CommandLineThatMayHaveBeenCutIsMalformed) {
  const struct {
    const char* name;
    size_t units;
    std::u16string account;  // the last value
    int exitStatus;
    std::vector<std::u16string> lookups;
  } cases[] = {
      {"32,765 units", 32765, u"Administrators", 0, {u"Administrators"}},
      {"32,766 units", 32766, u"Administrators", 1, {}},
      {"32,767 units, one cut off", 32767, u"AdministratorsE", 1, {}},
      {"32,770 units, four cut off", 32770, u"AdministratorsEVIL", 1, {}},
      {"39,000 units", 39000, u"Administrators", 1, {}},
  };
  for (const auto& row : cases) {
    const std::u16string line = LineOf(row.units, row.account);
    ASSERT_EQ(row.units, line.size()) << row.name;
    ExpectOutcome({row.name, line, row.exitStatus, row.exitStatus == 0 ? "" : kUsageAsTyped, row.lookups});
  }
}

// Argument zero as typed; where the ANSI code page has no such characters,
// as the runtime's narrow vector shows it, never a crash.
TEST_F(WineTest, UsageShowsTheProgramNameAsTheRuntimeDoes) {
  const std::u16string names[] = {u"grantright",          u"\"C:\\Program Files\\gr\u00E9ntright.exe\"",
                                  u"\uFF47rantright",     u"gr\u0430ntright",
                                  u"gr\U0001F600ntright", u"gr\xD800ntright"};
  for (const std::u16string& name : names) {
    const std::string shown = NarrowProgramName(name);
    ProcessResult result = RunWide(name + u" -x");
    EXPECT_EQ(1, result.exitStatus) << shown;
    EXPECT_EQ("Usage: " + shown + " -u <user> +r SeServiceLogonRight\r\n", WithoutTrace(result.err)) << shown;
    EXPECT_EQ("", result.out) << shown;
  }
  EXPECT_EQ("gr\xE9ntright", NarrowProgramName(u"gr\u00E9ntright")) << "a name the code page has, as it is";
  EXPECT_EQ("grantright", NarrowProgramName(u"\uFF47rantright")) << "the test's code page maps look-alikes";
}

// Expanded, "*" would become the two files here and make the line malformed.
TEST_F(WineTest, WildcardIsNotExpanded) {
  WriteWholeFile(folder_ + "/one", "");
  WriteWholeFile(folder_ + "/two", "");
  ProcessOptions options = WineOptions();
  options.workingDirectory = folder_;
  ProcessResult result = RunRaw("grantright -u *", options);
  EXPECT_EQ(13, result.exitStatus) << result.err;
  ExpectReport("GetAccountSid", result.err, "-u *");
}

TEST_F(WineTest, ArgumentZeroFromWineIsTheProgramsPath) {
  ProcessResult result;
  ASSERT_TRUE(RunProcess({g_wine, exe_, "-u"}, WineOptions(), &result));
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("Usage: " + WindowsPath(exe_) + " -u <user> +r SeServiceLogonRight\r\n", result.err);
  EXPECT_EQ("", result.out);
}

// The step line is flushed whole before the system text is written raw,
// whether standard error is a pipe or a file.
TEST_F(WineTest, ReportBytesArriveInOrderOnAPipeAndInAFile) {
  ProcessResult piped = RunRaw("grantright -u nosuchaccount");
  EXPECT_EQ(13, piped.exitStatus);
  ExpectReport("GetAccountSid", piped.err, "pipe");

  ProcessOptions toFile = WineOptions();
  toFile.stderrFile = folder_ + "/stderr";
  ProcessResult filed = RunRaw("grantright -u nosuchaccount", toFile);
  EXPECT_EQ(13, filed.exitStatus);
  EXPECT_EQ(piped.err, ReadWholeFile(toFile.stderrFile));
  EXPECT_EQ("", filed.out);
}

// checkright and revokeright read their command lines and report as
// grantright does. Wine's LSA records nothing: its LsaEnumerateAccountRights
// answers "not found" even after a grant, and its LsaRemoveAccountRights
// succeeds for every right, an unknown one included (both seen with Wine
// 8), so under Wine checkright always says 3 and revokeright 0.
struct FamilyCase {
  const char* name;
  const std::string* exe;
  std::u16string commandLine;
  int exitStatus;
  std::string err;                      // exact, or the step name of a report
  std::vector<std::u16string> lookups;  // what the account lookup received
};

TEST_F(WineTest, CheckAndRevokeEndAsTheyShould) {
  ASSERT_FALSE(g_check.empty() || g_revoke.empty()) << "run with --check=<checkright> --revoke=<revokeright>";
  const std::u16string fullWidth = u"\uFF21dministrators";
  const FamilyCase cases[] = {
      {"check, not held", &g_check, u"checkright -u Administrators", 3, "", {u"Administrators"}},
      {"check, right first",
       &g_check,
       u"checkright +r SeBatchLogonRight -u Administrators",
       3,
       "",
       {u"Administrators"}},
      {"check, default account", &g_check, u"checkright", 13, "GetAccountSid", {u"quendrix"}},
      {"check, unknown account",
       &g_check,
       u"checkright -u nosuchaccount",
       13,
       "GetAccountSid",
       {u"nosuchaccount"}},
      {"check, look-alike", &g_check, u"checkright -u " + fullWidth, 13, "GetAccountSid", {fullWidth}},
      {"check, name that leaves a part out", &g_check, u"checkright -u BUILTIN\\", 13, "GetAccountSid", {}},
      {"check, unknown option",
       &g_check,
       u"checkright -U Administrators",
       1,
       "Usage: checkright -u <user> +r SeServiceLogonRight\r\n",
       {}},
      {"check, stray argument",
       &g_check,
       u"checkright -u Administrators x",
       1,
       "Usage: checkright -u <user> +r SeServiceLogonRight\r\n",
       {}},
      {"revoke",
       &g_revoke,
       u"revokeright -u Administrators +r SeBatchLogonRight",
       0,
       "",
       {u"Administrators"}},
      {"revoke, unknown right",
       &g_revoke,
       u"revokeright -u Administrators +r SeNoSuchRight",
       0,
       "",
       {u"Administrators"}},
      {"revoke, unknown account",
       &g_revoke,
       u"revokeright -u nosuchaccount +r SeBatchLogonRight",
       13,
       "GetAccountSid",
       {u"nosuchaccount"}},
      {"revoke, look-alike",
       &g_revoke,
       u"revokeright -u " + fullWidth + u" +r SeBatchLogonRight",
       13,
       "GetAccountSid",
       {fullWidth}},
      {"bare revoke",
       &g_revoke,
       u"revokeright",
       1,
       "Usage: revokeright -u <user> +r SeServiceLogonRight\r\n",
       {}},
      {"revoke without a right",
       &g_revoke,
       u"revokeright -u Administrators",
       1,
       "Usage: revokeright -u <user> +r SeServiceLogonRight\r\n",
       {}},
      {"revoke without an account",
       &g_revoke,
       u"revokeright +r SeServiceLogonRight",
       1,
       "Usage: revokeright -u <user> +r SeServiceLogonRight\r\n",
       {}},
      {"revoke, option without value",
       &g_revoke,
       u"revokeright -u Administrators +r",
       1,
       "Usage: revokeright -u <user> +r SeServiceLogonRight\r\n",
       {}},
  };
  for (const FamilyCase& row : cases) {
    exe_ = *row.exe;
    ExpectOutcome(WideCase{row.name, row.commandLine, row.exitStatus, row.err, row.lookups});
  }
}

// A user language that Windows has no texts in (Wine 8 takes sw_KE as 0x441,
// and its FormatMessageA fails there with 1815): the report still carries a text.
TEST_F(WineTest, ReportHasATextWhereTheUserLanguageHasNone) {
  ProcessOptions options = WineOptions();
  options.setEnvironment[3] = "LC_ALL=sw_KE.UTF-8";
  ProcessResult result = RunRaw("grantright -u nosuchaccount", options);
  EXPECT_EQ(13, result.exitStatus);
  EXPECT_EQ("", result.out);
  ExpectReport("GetAccountSid", result.err, "sw_KE");
}

// Runs `program` (copied beside the logging stand-in for advapi32) with
// `args`; what the stand-in logged goes to *log, its lookup lines cut after
// the result (the names and domains are Wine's to choose).
ProcessResult RunLogged(const std::string& folder, const std::string& program,
                        const std::vector<std::string>& args, std::string* log) {
  const std::string logFile = folder + "/calls.log";
  std::remove(logFile.c_str());
  ProcessOptions options = WineOptions();
  options.setEnvironment[2] = "WINEDLLOVERRIDES=advapi32=n,b;mscoree,mshtml=";
  options.setEnvironment.push_back("ADVAPI32_STANDIN_LOG=" + WindowsPath(logFile));
  std::vector<std::string> argv = {g_wine, folder + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result;
  EXPECT_TRUE(RunProcess(argv, options, &result));
  log->clear();
  if (access(logFile.c_str(), F_OK) != 0) return result;
  const std::string whole = ReadWholeFile(logFile);
  for (size_t at = 0; at < whole.size();) {
    size_t end = whole.find('\n', at);
    end = end == std::string::npos ? whole.size() : end + 1;
    std::string line = whole.substr(at, end - at);
    if (line.rfind("LookupAccount", 0) == 0) {
      const size_t cut = line.find(" name=", line.find(" result="));
      if (cut != std::string::npos) line = line.substr(0, cut) + "\n";
    }
    *log += line;
    at = end;
  }
  return result;
}

// Accounts named by SID reach the LSA as exactly that SID, in all three
// programs: Administrators and Everyone, whose names Windows translates, and
// the current user, whose SID is whatever Wine's lookup maps the user's name
// to. Wine's own trace shows the LSA's calls only as pointers, so a logging
// stand-in for advapi32 records them. A SID Wine knows no account for fails
// with the lookup's 1332; a malformed one with 1337 and no call at all.
TEST_F(WineTest, AccountsBySidReachTheLsaAsTyped) {
  ASSERT_FALSE(g_standin.empty() || g_wineAdvapi32.empty() || g_check.empty() || g_revoke.empty())
      << "run with --standin=<advapi32.dll> --wine-advapi32=<Wine's advapi32.dll> --check= --revoke=";
  const std::string grant = exe_.substr(exe_.rfind('/') + 1);
  const std::string check = g_check.substr(g_check.rfind('/') + 1);
  const std::string revoke = g_revoke.substr(g_revoke.rfind('/') + 1);
  WriteWholeFile(folder_ + "/" + grant, ReadWholeFile(exe_));
  WriteWholeFile(folder_ + "/" + check, ReadWholeFile(g_check));
  WriteWholeFile(folder_ + "/" + revoke, ReadWholeFile(g_revoke));
  WriteWholeFile(folder_ + "/advapi32.dll", ReadWholeFile(g_standin));
  WriteWholeFile(folder_ + "/advapi32_real.dll", ReadWholeFile(g_wineAdvapi32));

  // The current user's SID, as Wine's lookup maps the user's name.
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(nullptr, user);
  const std::string userName = user->pw_name;
  std::string log;
  ProcessResult byName = RunLogged(folder_, grant, {"-u", userName, "+r", "SeBatchLogonRight"}, &log);
  ASSERT_EQ(0, byName.exitStatus) << byName.err;
  const std::string marker = "LookupAccountNameW name=" + userName + " result=1 sid=";
  ASSERT_EQ(0u, log.rfind(marker, 0)) << log;
  const std::string userSid = log.substr(marker.size(), log.find('\n') - marker.size());
  ASSERT_EQ(0u, userSid.rfind("S-1-5-21-", 0)) << userSid;
  EXPECT_EQ(marker + userSid + "\nLsaAddAccountRights sid=" + userSid +
                " right=SeBatchLogonRight status=0x00000000\n",
            log);

  // The report for 1332, as the system words it: that of an unknown name.
  ProcessResult unknownName = RunLogged(folder_, grant, {"-u", "nosuchaccount"}, &log);
  ASSERT_EQ(13, unknownName.exitStatus);
  ExpectReport("GetAccountSid", unknownName.err, "unknown name");
  EXPECT_EQ("LookupAccountNameW name=nosuchaccount result=0 error=1332\n", log);

  const std::string added = " status=0x00000000\n";
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int exitStatus;
    std::string log;
  } cases[] = {
      {"Administrators",
       grant,
       {"-u", "*S-1-5-32-544", "+r", "SeBatchLogonRight"},
       0,
       "LookupAccountSidW sid=S-1-5-32-544 result=1\n"
       "LsaAddAccountRights sid=S-1-5-32-544 right=SeBatchLogonRight" +
           added},
      {"Everyone",
       grant,
       {"-u", "*S-1-1-0"},
       0,
       "LookupAccountSidW sid=S-1-1-0 result=1\nLsaAddAccountRights sid=S-1-1-0 right=SeServiceLogonRight" +
           added},
      {"the current user",
       grant,
       {"-u", "*" + userSid, "+r", "SeBatchLogonRight"},
       0,
       "LookupAccountSidW sid=" + userSid + " result=1\nLsaAddAccountRights sid=" + userSid +
           " right=SeBatchLogonRight" + added},
      {"Users",
       grant,
       {"-u", "*S-1-5-32-545"},
       0,
       "LookupAccountSidW sid=S-1-5-32-545 result=1\nLsaAddAccountRights sid=S-1-5-32-545 "
       "right=SeServiceLogonRight" +
           added},
      {"SYSTEM",
       grant,
       {"-u", "*S-1-5-18"},
       0,
       "LookupAccountSidW sid=S-1-5-18 result=1\nLsaAddAccountRights sid=S-1-5-18 right=SeServiceLogonRight" +
           added},
      {"LOCAL SERVICE",
       grant,
       {"-u", "*S-1-5-19"},
       0,
       "LookupAccountSidW sid=S-1-5-19 result=1\nLsaAddAccountRights sid=S-1-5-19 right=SeServiceLogonRight" +
           added},
      {"NETWORK SERVICE",
       grant,
       {"-u", "*S-1-5-20"},
       0,
       "LookupAccountSidW sid=S-1-5-20 result=1\nLsaAddAccountRights sid=S-1-5-20 right=SeServiceLogonRight" +
           added},
      {"check, Administrators",
       check,
       {"-u", "*S-1-5-32-544", "+r", "SeBatchLogonRight"},
       3,
       "LookupAccountSidW sid=S-1-5-32-544 result=1\n"
       "LsaEnumerateAccountRights sid=S-1-5-32-544 status=0xC0000034\n"},
      {"revoke, Administrators",
       revoke,
       {"-u", "*S-1-5-32-544", "+r", "SeBatchLogonRight"},
       0,
       "LookupAccountSidW sid=S-1-5-32-544 result=1\n"
       "LsaRemoveAccountRights sid=S-1-5-32-544 all=0 right=SeBatchLogonRight" +
           added},
      {"unknown SID",
       grant,
       {"-u", "*S-1-5-21-1-2-3-4"},
       13,
       "LookupAccountSidW sid=S-1-5-21-1-2-3-4 result=0 error=1332\n"},
      {"unknown built-in SID",
       grant,
       {"-u", "*S-1-5-32-999"},
       13,
       "LookupAccountSidW sid=S-1-5-32-999 result=0 error=1332\n"},
      {"check, unknown SID",
       check,
       {"-u", "*S-1-5-21-1-2-3-4"},
       13,
       "LookupAccountSidW sid=S-1-5-21-1-2-3-4 result=0 error=1332\n"},
      {"revoke, unknown SID",
       revoke,
       {"-u", "*S-1-5-21-1-2-3-4", "+r", "SeBatchLogonRight"},
       13,
       "LookupAccountSidW sid=S-1-5-21-1-2-3-4 result=0 error=1332\n"},
      {"without the star, a name",
       grant,
       {"-u", "S-1-5-32-544"},
       13,
       "LookupAccountNameW name=S-1-5-32-544 result=0 error=1332\n"},
      // Wine's converter reads these as S-1-5-32-544 and S-1-5-32-4294967295.
      {"leading zero", grant, {"-u", "*S-1-05-32-544"}, 13, ""},
      {"past 32 bits", grant, {"-u", "*S-1-5-32-4294967296"}, 13, ""},
      {"lower-case s", grant, {"-u", "*s-1-5-32-544"}, 13, ""},
      {"hex authority", grant, {"-u", "*S-1-0x5-32-544"}, 13, ""},
      {"16 sub-authorities", grant, {"-u", "*S-1-5-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1"}, 13, ""},
      {"check, malformed", check, {"-u", "*S-1-5-32-544-"}, 13, ""},
      {"revoke, malformed", revoke, {"-u", "*S-1-5", "+r", "SeBatchLogonRight"}, 13, ""},
  };
  for (const auto& row : cases) {
    ProcessResult result = RunLogged(folder_, row.program, row.args, &log);
    EXPECT_EQ(0, result.signal) << row.name;
    EXPECT_EQ(row.exitStatus, result.exitStatus) << row.name << ": " << result.err;
    EXPECT_EQ("", result.out) << row.name;
    EXPECT_EQ(row.log, log) << row.name;
    if (row.exitStatus == 13) {
      ExpectReport("GetAccountSid", result.err, row.name);
      // 1332 as for an unknown name; 1337 ("invalid SID") in other words.
      const bool unmapped = !row.log.empty();
      EXPECT_EQ(unmapped, result.err == unknownName.err) << row.name << ": " << result.err;
    } else {
      EXPECT_EQ("", result.err) << row.name;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--exe=", 0) == 0) g_exe = arg.substr(6);
    if (arg.rfind("--check=", 0) == 0) g_check = arg.substr(8);
    if (arg.rfind("--revoke=", 0) == 0) g_revoke = arg.substr(9);
    if (arg.rfind("--launcher=", 0) == 0) g_launcher = arg.substr(11);
    if (arg.rfind("--wine=", 0) == 0) g_wine = arg.substr(7);
    if (arg.rfind("--standin=", 0) == 0) g_standin = arg.substr(10);
    if (arg.rfind("--wine-advapi32=", 0) == 0) g_wineAdvapi32 = arg.substr(16);
  }
  return RUN_ALL_TESTS();
}
