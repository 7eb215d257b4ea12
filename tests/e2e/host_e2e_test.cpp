// The host program as a process: exit status, the exact bytes on each
// stream, and what the policy store holds afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

const std::string kExe = GRANTRIGHT_HOST_EXE;
const std::string kUsage = "Usage: " + kExe + " -u <user> +r SeServiceLogonRight\n";
const std::string kUnmapped =
    "GetAccountSid error!\nNo mapping between account names and security IDs was done.\n";
const std::string kNoSuchRight = "AddUserRightToAccount error!\nA specified privilege does not exist.\n";
const std::string kDenied = "OpenPolicy error!\nAccess is denied.\n";
const std::string kOpenOutOfMemory =
    "OpenPolicy error!\nNot enough memory resources are available to process this command.\n";
constexpr bool kSanitized = GRANTRIGHT_SANITIZED;
const std::string kCorrupt =
    "OpenPolicy error!\nUnable to complete the requested operation because of either a catastrophic media "
    "failure or a data structure corruption on the disk.\n";

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

class HostE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTemporaryFolder();
    chmod(folder_.c_str(), 0755);
    store_ = folder_ + "/policy";
  }
  void TearDown() override { RemoveTree(folder_); }

  ProcessResult Run(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(kExe);
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.setEnvironment.push_back("GRANTRIGHT_POLICY_STORE=" + store_);
    ProcessResult result;
    EXPECT_TRUE(RunProcess(argv, options, &result));
    return result;
  }

  bool StoreExists() { return access(store_.c_str(), F_OK) == 0; }

  // Starts the program with exactly `args` after the program name (none at
  // all, not even the name, when `args` is empty), standard error on
  // `errFd` and SIGPIPE as it is by default. Its exit status, or 128 plus
  // the signal that ended it.
  int RunRaw(const std::vector<const char*>& args, int errFd) {
    std::vector<const char*> argv;
    if (!args.empty()) argv.push_back(kExe.c_str());
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    std::string storeVariable = "GRANTRIGHT_POLICY_STORE=" + store_;
    const char* environment[] = {storeVariable.c_str(), nullptr};
    pid_t child = fork();
    if (child == 0) {
      signal(SIGPIPE, SIG_DFL);
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(errFd, STDERR_FILENO);
      execve(kExe.c_str(), const_cast<char* const*>(argv.data()), const_cast<char* const*>(environment));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string folder_;
  std::string store_;
};

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  int exitStatus;
  std::string err;
  std::string store;  // what the store holds afterwards
};

TEST_F(HostE2eTest, CommandLinesEndAsTheyShould) {
  const RunCase cases[] = {
      {"granted", {"-u", "root"}, 0, "", "S-1-22-1-0 SeServiceLogonRight\n"},
      {"last account wins",
       {"-u", "no-such-account", "-u", "root"},
       0,
       "",
       "S-1-22-1-0 SeServiceLogonRight\n"},
      {"right first", {"+r", "SeBatchLogonRight", "-u", "root"}, 0, "", "S-1-22-1-0 SeBatchLogonRight\n"},
      {"privilege", {"-u", "root", "+r", "SeTcbPrivilege"}, 0, "", "S-1-22-1-0 SeTcbPrivilege\n"},
      {"default account", {}, 13, kUnmapped, ""},
      {"unknown account", {"-u", "no-such-account"}, 13, kUnmapped, ""},
      {"option as value", {"-u", "+r"}, 13, kUnmapped, ""},
      {"empty account", {"-u", ""}, 13, kUnmapped, ""},
      {"unknown right", {"-u", "root", "+r", "SeNoSuchRight"}, 13, kNoSuchRight, ""},
      {"right in other case", {"-u", "root", "+r", "seservicelogonright"}, 13, kNoSuchRight, ""},
      {"empty right", {"-u", "root", "+r", ""}, 13, kNoSuchRight, ""},
      {"right of 256 units", {"-u", "root", "+r", std::string(256, 'x')}, 1, kUsage, ""},
      {"account of 300 units", {"-u", std::string(300, 'r')}, 1, kUsage, ""},
      {"lone option", {"-u"}, 1, kUsage, ""},
      {"option without value", {"-u", "root", "+r"}, 1, kUsage, ""},
      {"capital U", {"-U", "root"}, 1, kUsage, ""},
      {"double dash", {"--u", "root"}, 1, kUsage, ""},
      {"stray argument", {"-u", "root", "extra"}, 1, kUsage, ""},
      {"empty option word", {""}, 1, kUsage, ""},
      {"value after an empty value", {"-u", "", "-u", "root"}, 0, "", "S-1-22-1-0 SeServiceLogonRight\n"},
      {"option word with a suffix", {"-ux", "root"}, 1, kUsage, ""},
      {"option word spelt out", {"-user", "root"}, 1, kUsage, ""},
      {"option word with a value in it", {"-u=root", "root"}, 1, kUsage, ""},
      {"right word with a suffix", {"-u", "root", "+rX", "SeTcbPrivilege"}, 1, kUsage, ""},
      // Names that leave a part out are refused before any lookup.
      {"backslash alone", {"-u", "\\"}, 13, kUnmapped, ""},
      {"domain without an account", {"-u", "CONTOSO\\"}, 13, kUnmapped, ""},
      {"host without an account", {"-u", HostName() + "\\"}, 13, kUnmapped, ""},
      {"at sign alone", {"-u", "@"}, 13, kUnmapped, ""},
      {"nothing before the at sign", {"-u", "@localhost"}, 13, kUnmapped, ""},
      {"host and account", {"-u", HostName() + "\\root"}, 0, "", "S-1-22-1-0 SeServiceLogonRight\n"},
      {"a part of the host's name and account",
       {"-u", HostName().substr(0, HostName().size() - 1) + "\\root"},
       13,
       kUnmapped,
       ""},
  };
  for (const RunCase& row : cases) {
    RemoveTree(store_);
    ProcessResult result = Run(row.args);
    EXPECT_EQ(row.exitStatus, result.exitStatus) << row.name;
    EXPECT_EQ(row.err, result.err) << row.name;
    EXPECT_EQ("", result.out) << row.name;
    EXPECT_EQ(row.store, ReadWholeFile(store_)) << row.name;
  }
}

// The arguments after the program name of a command line of exactly `units`
// UTF-16 units (the program name and the arguments joined by single spaces)
// that ends in "-u root": "-u" values before it, of `filler` (a character
// of `fillerUnits` units) and 'a's.
std::vector<std::string> ArgumentsOfALineOf(size_t units, const std::string& filler, size_t fillerUnits) {
  size_t left = units - kExe.size() - std::string(" -u root").size();
  std::vector<std::string> args;
  while (left > 0) {
    size_t valueUnits = left - 4 <= 255 ? left - 4 : 250;  // " -u " and the value
    std::string value;
    for (size_t i = 0; i < valueUnits / fillerUnits; ++i) value += filler;
    value += std::string(valueUnits % fillerUnits, 'a');
    args.push_back("-u");
    args.push_back(value);
    left -= 4 + valueUnits;
  }
  args.push_back("-u");
  args.push_back("root");
  return args;
}

// A line that reaches 32,766 units may have been cut by whoever started the
// program (on Windows), so it is malformed. The host counts what the
// program receives: UTF-16 units, not bytes and not characters.
TEST_F(HostE2eTest, CommandLineThatMayHaveBeenCutIsMalformed) {
  const std::string kGranted = "S-1-22-1-0 SeServiceLogonRight\n";
  const struct {
    const char* name;
    size_t units;
    std::string filler;
    size_t fillerUnits;
    int exitStatus;
  } cases[] = {
      {"32,765 units", 32765, "a", 1, 0},
      {"32,766 units", 32766, "a", 1, 1},
      {"32,767 units", 32767, "a", 1, 1},
      {"40,000 units", 40000, "a", 1, 1},
      {"32,765 units in more bytes", 32765, "\xC3\xA9", 1, 0},
      {"32,766 units in more bytes", 32766, "\xC3\xA9", 1, 1},
      {"32,766 units in fewer characters", 32766, "\xF0\x9F\x98\x80", 2, 1},
      {"32,766 units of bytes that are not UTF-8", 32766, "\xFF", 1, 1},
  };
  for (const auto& row : cases) {
    RemoveTree(store_);
    ProcessResult result = Run(ArgumentsOfALineOf(row.units, row.filler, row.fillerUnits));
    EXPECT_EQ(row.exitStatus, result.exitStatus) << row.name;
    EXPECT_EQ(row.exitStatus == 0 ? "" : kUsage, result.err) << row.name;
    EXPECT_EQ(row.exitStatus == 0 ? kGranted : "", ReadWholeFile(store_)) << row.name;
  }
}

// Whether a run can have an account database of its own: root, with mount
// namespaces.
bool CanAddAccounts() {
  ProcessResult probe;
  return geteuid() == 0 && RunProcess({"unshare", "-m", "true"}, {}, &probe) && probe.exitStatus == 0;
}

// Runs under the prefix start in a mount namespace of their own whose account
// database is `passwd` and `group` and nothing else: no host account, no
// other source ("files" only), no cache of the host's (nscd).
std::vector<std::string> WithAccountDatabase(const std::string& folder, const std::string& passwd,
                                             const std::string& group) {
  WriteWholeFile(folder + "/passwd", passwd);
  WriteWholeFile(folder + "/group", group);
  WriteWholeFile(folder + "/nsswitch.conf", "passwd: files\ngroup: files\n");
  return {"unshare",
          "-m",
          "sh",
          "-c",
          "mount --bind \"$0/passwd\" /etc/passwd && mount --bind \"$0/group\" /etc/group && "
          "mount --bind \"$0/nsswitch.conf\" /etc/nsswitch.conf && "
          "{ ! [ -d /run/nscd ] || mount -t tmpfs none /run/nscd; } && exec \"$@\"",
          folder};
}

std::string PasswdLine(const std::string& name, int id, const std::string& comment = "") {
  const std::string number = std::to_string(id);
  return name + ":x:" + number + ":" + number + ":" + comment + ":/nonexistent:/usr/sbin/nologin\n";
}

// Each run's account database holds (names as bytes; uid = gid): quendrix
// for the defaults; an entry too big for any first guess at the lookup's
// buffer, before others; names that differ only in bytes that are not
// UTF-8; daemon, a name the host has too, under another uid; and names
// with a separator at an end, which no run may reach. A name reaches the
// database as the bytes typed, UTF-8 or not, and finds its own account or
// none, whatever the host's accounts.
TEST_F(HostE2eTest, NamesFindTheirOwnAccountOrNone) {
  if (!CanAddAccounts()) GTEST_SKIP() << "needs root and mount namespaces to add accounts";
  const std::string passwd =
      PasswdLine("huge", 4243, std::string(2 << 20, 'g')) + PasswdLine("quendrix", 4242) +
      PasswdLine("x\xFF", 4301) + PasswdLine("x\xEF\xBF\xBD", 4302) + PasswdLine("caf\xC3\xA9", 4303) +
      PasswdLine("caf\xE9", 4304) + PasswdLine("daemon", 4305) + PasswdLine("@lead", 4306) +
      PasswdLine("trail@", 4307) + PasswdLine("x\\", 4308) + PasswdLine("in@side", 4309);
  const std::vector<std::string> inNamespace = WithAccountDatabase(folder_, passwd, "");
  const RunCase cases[] = {
      {"defaults", {}, 0, "", "S-1-22-1-4242 SeServiceLogonRight\n"},
      {"the huge entry", {"-u", "huge"}, 0, "", "S-1-22-1-4243 SeServiceLogonRight\n"},
      {"after the huge entry", {"-u", "x\xFF"}, 0, "", "S-1-22-1-4301 SeServiceLogonRight\n"},
      {"U+FFFD, which such a byte used to become",
       {"-u", "x\xEF\xBF\xBD"},
       0,
       "",
       "S-1-22-1-4302 SeServiceLogonRight\n"},
      {"UTF-8", {"-u", "caf\xC3\xA9"}, 0, "", "S-1-22-1-4303 SeServiceLogonRight\n"},
      {"Latin-1", {"-u", "caf\xE9"}, 0, "", "S-1-22-1-4304 SeServiceLogonRight\n"},
      {"a name the host has too", {"-u", "daemon"}, 0, "", "S-1-22-1-4305 SeServiceLogonRight\n"},
      {"root, which only the host and its other sources have", {"-u", "root"}, 13, kUnmapped, ""},
      {"another byte", {"-u", "x\xFE"}, 13, kUnmapped, ""},
      {"truncated sequence", {"-u", "caf\xC3"}, 13, kUnmapped, ""},
      {"no such account", {"-u", "no-such-account"}, 13, kUnmapped, ""},
      {"at sign inside", {"-u", "in@side"}, 0, "", "S-1-22-1-4309 SeServiceLogonRight\n"},
      {"nothing before the at sign", {"-u", "@lead"}, 13, kUnmapped, ""},
      {"nothing after the at sign", {"-u", "trail@"}, 13, kUnmapped, ""},
      {"nothing after the backslash", {"-u", "x\\"}, 13, kUnmapped, ""},
  };
  for (const RunCase& row : cases) {
    RemoveTree(store_);
    ProcessResult result = Run(row.args, inNamespace);
    EXPECT_EQ(row.exitStatus, result.exitStatus) << row.name << ": " << result.err;
    EXPECT_EQ(row.err, result.err) << row.name;
    EXPECT_EQ("", result.out) << row.name;
    EXPECT_EQ(row.store, ReadWholeFile(store_)) << row.name;
  }
}

// A user database the caller may not read (root without the right to read
// any file) fails the lookup with that error: the group of the same name is
// never taken for the user.
TEST_F(HostE2eTest, UnreadableUserDatabaseIsNoGroup) {
  if (!CanAddAccounts()) GTEST_SKIP() << "needs root and mount namespaces to add accounts";
  std::vector<std::string> prefix =
      WithAccountDatabase(folder_, PasswdLine("rtatk", 4401), "rtatk:x:4402:\n");
  ASSERT_EQ(0, chmod((folder_ + "/passwd").c_str(), 0));
  const std::vector<std::string> withoutReadingAll = {"setpriv",
                                                      "--bounding-set=-dac_override,-dac_read_search"};
  prefix.insert(prefix.end(), withoutReadingAll.begin(), withoutReadingAll.end());
  ProcessResult result = Run({"-u", "rtatk"}, prefix);
  EXPECT_EQ(13, result.exitStatus);
  EXPECT_EQ("GetAccountSid error!\nAccess is denied.\n", result.err);
  EXPECT_EQ("", ReadWholeFile(store_));
}

// An empty argument vector has nothing to read: the defaults run (and
// "quendrix" is no account here).
TEST_F(HostE2eTest, EmptyArgumentVectorRunsTheDefaults) {
  int err[2];
  ASSERT_EQ(0, pipe(err));
  EXPECT_EQ(13, RunRaw({}, err[1]));
  close(err[1]);
  char text[512];
  ssize_t got = read(err[0], text, sizeof text);
  close(err[0]);
  EXPECT_EQ(kUnmapped, std::string(text, got > 0 ? static_cast<size_t>(got) : 0));
}

// Standard error a pipe whose reader has gone: the report is lost, the exit
// status is not (on Windows the write fails and the program goes on).
TEST_F(HostE2eTest, StandardErrorWithoutAReaderChangesNoExitStatus) {
  const struct {
    const char* name;
    std::vector<const char*> args;
    int exitStatus;
  } cases[] = {
      {"usage", {"-x"}, 1},
      {"report", {"-u", "no-such-account"}, 13},
      {"granted", {"-u", "root"}, 0},
  };
  for (const auto& row : cases) {
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    close(pipeEnds[0]);  // no reader, from the start
    EXPECT_EQ(row.exitStatus, RunRaw(row.args, pipeEnds[1])) << row.name << " (128 + n: killed by signal n)";
    close(pipeEnds[1]);
  }
}

// A file-size limit below the new store's size: the write fails as on
// Windows, reported with its own text, and leaves the old store and no
// temporary file.
TEST_F(HostE2eTest, FileSizeLimitIsReportedAndTheStoreKept) {
  std::string content;
  while (content.size() < 7000) content += "S-1-22-1-1000 SeBatchLogonRight\n";
  WriteWholeFile(store_, content);
  ProcessResult result = Run({"-u", "root"}, {"sh", "-c", "ulimit -f 1 && exec \"$@\"", "sh"});
  EXPECT_EQ(13, result.exitStatus) << "signal " << result.signal;
  EXPECT_EQ("AddUserRightToAccount error!\nThe file size exceeds the limit allowed and cannot be saved.\n",
            result.err);
  EXPECT_TRUE(content == ReadWholeFile(store_)) << "the store changed";
  EXPECT_NE(0, access((store_ + ".tmp").c_str(), F_OK)) << "a temporary file was left";
}

// A file call that fails for real (a seccomp filter, a descriptor limit, a
// folder in a file's place, a path that cannot be) fails the run with its
// own text, and leaves the store byte for byte and no temporary file. A
// failed flush of the new store fails the grant: without it, a crash could
// leave the store empty after the rename.
TEST_F(HostE2eTest, FileErrorsAreReportedAndTheStoreKept) {
  const std::string content = "S-1-22-1-1000 SeBatchLogonRight\n";
  const std::string failing = GRANTRIGHT_FAIL_CALL_EXE;
  const std::string ioError =
      "AddUserRightToAccount error!\nThe request could not be performed because of an I/O device error.\n";
  const std::string diskFull = "AddUserRightToAccount error!\nThere is not enough space on the disk.\n";
  const struct {
    const char* name;
    std::vector<std::string> prefix;
    const char* inStoresPlace;    // the store's path under the test's folder
    const char* folderInPlaceOf;  // a file of the store's whose place a folder takes
    std::string err;
  } cases[] = {
      {"every flush fails", {failing, "fsync", std::to_string(EIO), "0"}, "policy", nullptr, ioError},
      {"the disk is full", {failing, "write", std::to_string(ENOSPC), "3"}, "policy", nullptr, diskFull},
      {"over quota", {failing, "write", std::to_string(EDQUOT), "3"}, "policy", nullptr, diskFull},
      {"a write fails", {failing, "write", std::to_string(EIO), "3"}, "policy", nullptr, ioError},
      {"too many open files",
       // Whatever was inherited above standard error closed first, so the
       // store's folder is the last descriptor the limit allows.
       {"sh", "-c", "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&- && ulimit -n 4 && exec \"$@\"", "sh"},
       "policy",
       nullptr,
       "OpenPolicy error!\nThe system cannot open the file.\n"},
      {"a folder where the lock belongs",
       {},
       "policy",
       ".wlock",
       "AddUserRightToAccount error!\nAccess is denied.\n"},
      {"a folder where the temporary belongs",
       {},
       "policy",
       ".tmp",
       "AddUserRightToAccount error!\nAccess is denied.\n"},
      {"no folder above the store's",
       {},
       "missing/deeper/policy",
       nullptr,
       "OpenPolicy error!\nThe system cannot find the path specified.\n"},
      {"a name longer than a name can be",
       {},
       nullptr,
       nullptr,
       "OpenPolicy error!\nThe filename, directory name, or volume label syntax is incorrect.\n"},
  };
  const std::string folder = folder_;
  for (const auto& row : cases) {
    RemoveTree(folder + "/case");
    ASSERT_EQ(0, mkdir((folder + "/case").c_str(), 0755)) << row.name;
    store_ = folder + "/case/" + (row.inStoresPlace != nullptr ? row.inStoresPlace : std::string(300, 'p'));
    const bool stored = row.inStoresPlace != nullptr && std::string(row.inStoresPlace) == "policy";
    if (stored) WriteWholeFile(store_, content);
    if (row.folderInPlaceOf != nullptr) {
      ASSERT_EQ(0, mkdir((store_ + row.folderInPlaceOf).c_str(), 0700)) << row.name;
    }
    ProcessResult result = Run({"-u", "root"}, row.prefix);
    EXPECT_EQ(13, result.exitStatus) << row.name << ", signal " << result.signal;
    EXPECT_EQ(row.err, result.err) << row.name;
    EXPECT_EQ("", result.out) << row.name;
    if (stored) {
      EXPECT_EQ(content, ReadWholeFile(store_)) << row.name;
    } else {
      EXPECT_FALSE(StoreExists()) << row.name;
    }
    if (row.folderInPlaceOf == nullptr || std::string(row.folderInPlaceOf) != ".tmp") {
      EXPECT_NE(0, access((store_ + ".tmp").c_str(), F_OK)) << row.name << ": a temporary file was left";
    }
  }
  store_ = folder + "/policy";
}

// A user's grants into their own store under a umask that takes the
// owner's reading (0477) or writing (0277): each exits 0, and the store and
// its lock stay the owner's to read and write.
TEST_F(HostE2eTest, OwnersGrantsUnderAnyUmask) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a user with a folder of their own";
  for (const char* grantsUmask : {"0477", "0277"}) {
    const std::string folder = folder_ + "/nobody" + grantsUmask;
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, chown(folder.c_str(), 65534, 65534));
    store_ = folder + "/policy";
    const std::vector<std::string> asNobody = {
        "setpriv", "--reuid=65534",           "--regid=65534", "--clear-groups", "sh",
        "-c",      "umask $0 && exec \"$@\"", grantsUmask};
    for (const char* right : {"SeServiceLogonRight", "SeBatchLogonRight"}) {
      ProcessResult result = Run({"-u", "root", "+r", right}, asNobody);
      EXPECT_EQ(0, result.exitStatus) << grantsUmask << " " << right;
      EXPECT_EQ("", result.err) << grantsUmask << " " << right;
    }
    EXPECT_EQ("S-1-22-1-0 SeServiceLogonRight\nS-1-22-1-0 SeBatchLogonRight\n", ReadWholeFile(store_))
        << grantsUmask;
    for (const std::string& file : {store_, store_ + ".wlock"}) {
      struct stat info;
      ASSERT_EQ(0, stat(file.c_str(), &info)) << file;
      EXPECT_EQ(0600u, info.st_mode & 07777) << grantsUmask << " " << file;
      EXPECT_EQ(65534u, info.st_uid) << grantsUmask << " " << file;
    }
  }
  store_ = folder_ + "/policy";
}

// The store another user prepared in a folder everyone may write (as in
// /tmp), which they may still write: refused, and left as it was.
TEST_F(HostE2eTest, StorePlantedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a store as another user";
  ASSERT_EQ(0, chmod(folder_.c_str(), 01777));
  const std::string planted = "S-1-22-1-4321 SeTcbPrivilege\n";
  WriteWholeFile(store_, planted);
  ASSERT_EQ(0, chown(store_.c_str(), 4321, 4321));
  ASSERT_EQ(0, chmod(store_.c_str(), 0666));
  ProcessResult result = Run({"-u", "root"});
  EXPECT_EQ(13, result.exitStatus);
  EXPECT_EQ(kDenied, result.err);
  EXPECT_EQ(planted, ReadWholeFile(store_));
  struct stat info;
  ASSERT_EQ(0, stat(store_.c_str(), &info));
  EXPECT_EQ(4321u, info.st_uid);
  EXPECT_EQ(0666u, info.st_mode & 07777);
}

// Memory too short to read the store: reported, never an abort, and the
// store is left as it was.
TEST_F(HostE2eTest, OutOfMemoryIsReportedAndTheStoreKept) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
  const std::string line = "S-1-22-1-1000 SeBatchLogonRight\n";
  std::string content;
  content.reserve(32 << 20);
  while (content.size() < (32u << 20)) content += line;
  WriteWholeFile(store_, content);
  ProcessResult result = Run({"-u", "root"}, {"sh", "-c", "ulimit -v 24000 && exec \"$@\"", "sh"});
  EXPECT_EQ(13, result.exitStatus) << "signal " << result.signal;
  EXPECT_EQ(kOpenOutOfMemory, result.err);
  EXPECT_TRUE(content == ReadWholeFile(store_)) << "the store changed";
}

// Argument zero is shown as the bytes it was, whatever they are.
TEST_F(HostE2eTest, UsageNamesTheProgramAsStarted) {
  const std::string names[] = {"grantright", "gr\xFFntright", "\xEF\xBD\x87rantright"};
  for (const std::string& name : names) {
    ASSERT_EQ(0, symlink(kExe.c_str(), (folder_ + "/" + name).c_str())) << name;
    ProcessResult result;
    ProcessOptions options;
    options.workingDirectory = folder_;
    ASSERT_TRUE(RunProcess({"./" + name, "-x"}, options, &result)) << name;
    EXPECT_EQ(1, result.exitStatus) << name;
    EXPECT_EQ("Usage: ./" + name + " -u <user> +r SeServiceLogonRight\n", result.err) << name;
  }
}

TEST_F(HostE2eTest, SameGrantTwiceIsOneLine) {
  for (int run = 0; run < 2; ++run) {
    ProcessResult result = Run({"-u", "root"});
    EXPECT_EQ(0, result.exitStatus) << "run " << run;
    EXPECT_EQ("", result.err) << "run " << run;
  }
  EXPECT_EQ("S-1-22-1-0 SeServiceLogonRight\n", ReadWholeFile(store_));
}

TEST_F(HostE2eTest, StoreThatMayNotBeWrittenIsRefusedAtOpen) {
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  } else {
    chmod(folder_.c_str(), 0555);
  }
  ProcessResult result = Run({"-u", "root"}, prefix);
  chmod(folder_.c_str(), 0755);
  EXPECT_EQ(13, result.exitStatus);
  EXPECT_EQ(kDenied, result.err);
  EXPECT_FALSE(StoreExists());
}

TEST_F(HostE2eTest, StoreThatDoesNotParseIsReportedAndKept) {
  WriteWholeFile(store_, "not a policy\n");
  ProcessResult result = Run({"-u", "root"});
  EXPECT_EQ(13, result.exitStatus);
  EXPECT_EQ(kCorrupt, result.err);
  EXPECT_EQ("not a policy\n", ReadWholeFile(store_));
}

// 32 runs at once, some of them the same grant: every distinct grant is in
// the store afterwards, once, and the store parses.
TEST_F(HostE2eTest, ConcurrentGrantsLoseNothing) {
  const std::vector<std::pair<std::string, std::string>> accounts = {
      {"root", "S-1-22-1-0"}, {"daemon", "S-1-22-1-1"}, {"bin", "S-1-22-1-2"}, {"sys", "S-1-22-1-3"}};
  const std::vector<std::string> rights = {"SeServiceLogonRight", "SeBatchLogonRight",  "SeTcbPrivilege",
                                           "SeBackupPrivilege",   "SeRestorePrivilege", "SeDebugPrivilege"};
  std::vector<std::pair<std::string, std::string>> grants;  // account, right
  for (int i = 0; i < 32; ++i) {
    grants.push_back({accounts[i % accounts.size()].first, rights[(i / accounts.size()) % rights.size()]});
  }
  std::set<std::string> expected;
  for (const auto& grant : grants) {
    for (const auto& account : accounts) {
      if (account.first == grant.first) expected.insert(account.second + " " + grant.second);
    }
  }
  ASSERT_EQ(24u, expected.size());

  std::string storeVariable = "GRANTRIGHT_POLICY_STORE=" + store_;
  std::vector<pid_t> children;
  for (const auto& grant : grants) {
    pid_t child = fork();
    if (child == 0) {
      putenv(&storeVariable[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      execl(kExe.c_str(), kExe.c_str(), "-u", grant.first.c_str(), "+r", grant.second.c_str(), nullptr);
      _exit(127);
    }
    children.push_back(child);
  }
  int failures = 0;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(0, failures);

  std::string content = ReadWholeFile(store_);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = content.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(content.substr(at, end - at));
  }
  EXPECT_EQ(content.size(), content.rfind('\n') + 1) << "the store ends in a whole line";
  EXPECT_EQ(expected.size(), lines.size()) << content;
  EXPECT_EQ(expected, std::set<std::string>(lines.begin(), lines.end()));
}

}  // namespace
