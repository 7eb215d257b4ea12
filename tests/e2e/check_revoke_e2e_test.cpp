// checkright and revokeright as processes, with grantright, over one
// temporary store: exit statuses, the exact bytes on each stream, and what
// the store holds afterwards.
#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// The paths of the three programs under test, fixed when the test is built.
const std::string kGrant = GRANTRIGHT_HOST_EXE;
const std::string kCheck = GRANTRIGHT_CHECK_EXE;
const std::string kRevoke = GRANTRIGHT_REVOKE_EXE;
// The exact standard-error text that each of the three programs writes for an account it cannot
// resolve. Several tables use it.
const std::string kUnmapped =
    "GetAccountSid error!\nNo mapping between account names and security IDs was done.\n";

// The usage line starts with the path given as argument zero, so each program is compared with its
// own.
std::string Usage(const std::string& exe) { return "Usage: " + exe + " -u <user> +r SeServiceLogonRight\n"; }

class CheckRevokeE2eTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder, and the mode is set to 0755 explicitly. The store file inside
  // does not exist until a step or the test writes it.
  void SetUp() override {
    folder_ = MakeTemporaryFolder();
    chmod(folder_.c_str(), 0755);
    store_ = folder_ + "/policy";
  }
  void TearDown() override { RemoveTree(folder_); }

  // Each run points the program at this test's store through GRANTRIGHT_POLICY_STORE. When a run
  // cannot be made, EXPECT_TRUE fails the test, but the result is still returned, so the checks
  // after it still run.
  ProcessResult Run(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.setEnvironment.push_back("GRANTRIGHT_POLICY_STORE=" + store_);
    ProcessResult result;
    EXPECT_TRUE(RunProcess(argv, options, &result));
    return result;
  }

  // 0 when the store does not exist. A changed inode shows that a write replaced the file instead
  // of leaving it in place.
  ino_t StoreInode() {
    struct stat info;
    return stat(store_.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  std::string folder_;
  std::string store_;
};

// One row of a table-driven test: the program, its arguments, the exit status and standard error
// expected, and the whole store text afterwards. Standard output is expected to be empty in every
// row.
struct Step {
  const char* name;
  const std::string* exe;
  std::vector<std::string> args;
  int exitStatus;
  std::string err;
  std::string store;  // what the store holds afterwards
};

// A right's whole life, as an installer and its uninstaller would run it.
TEST_F(CheckRevokeE2eTest, GrantCheckRevokeCheck) {
  const std::string service = "S-1-22-1-0 SeServiceLogonRight\n";
  const std::string batch = "S-1-22-1-0 SeBatchLogonRight\n";
  const std::string other = "S-1-22-1-1 SeServiceLogonRight\n";
  WriteWholeFile(store_, other);
  // Rows with no +r use SeServiceLogonRight: the plain "grant" row adds that line. The right-name
  // comparison is exact, so the lower-case spelling gives 3. Revoking an unknown right exits 0
  // while root holds nothing, but 13 once it holds other rights.
  const Step steps[] = {
      {"check, no rights at all", &kCheck, {"-u", "root"}, 3, "", other},
      {"revoke, no rights at all", &kRevoke, {"-u", "root", "+r", "SeServiceLogonRight"}, 0, "", other},
      {"revoke an unknown right, no rights at all",
       &kRevoke,
       {"-u", "root", "+r", "SeNoSuchRight"},
       0,
       "",
       other},
      {"grant", &kGrant, {"-u", "root"}, 0, "", other + service},
      {"grant another", &kGrant, {"-u", "root", "+r", "SeBatchLogonRight"}, 0, "", other + service + batch},
      {"check, held", &kCheck, {"-u", "root"}, 0, "", other + service + batch},
      {"check, held, right first",
       &kCheck,
       {"+r", "SeBatchLogonRight", "-u", "root"},
       0,
       "",
       other + service + batch},
      {"check, right in another case",
       &kCheck,
       {"-u", "root", "+r", "seservicelogonright"},
       3,
       "",
       other + service + batch},
      {"check, a right nobody has",
       &kCheck,
       {"-u", "root", "+r", "SeNoSuchRight"},
       3,
       "",
       other + service + batch},
      {"revoke an unknown right, other rights held",
       &kRevoke,
       {"-u", "root", "+r", "SeNoSuchRight"},
       13,
       "RemoveUserRightFromAccount error!\nA specified privilege does not exist.\n",
       other + service + batch},
      {"revoke", &kRevoke, {"-u", "root", "+r", "SeServiceLogonRight"}, 0, "", other + batch},
      {"check, revoked", &kCheck, {"-u", "root"}, 3, "", other + batch},
      {"check, the other right kept",
       &kCheck,
       {"-u", "root", "+r", "SeBatchLogonRight"},
       0,
       "",
       other + batch},
      {"revoke again", &kRevoke, {"-u", "root", "+r", "SeServiceLogonRight"}, 0, "", other + batch},
      {"check, unknown account", &kCheck, {"-u", "no-such-account"}, 13, kUnmapped, other + batch},
      {"revoke, unknown account",
       &kRevoke,
       {"-u", "no-such-account", "+r", "SeBatchLogonRight"},
       13,
       kUnmapped,
       other + batch},
      {"revoke the last right", &kRevoke, {"-u", "root", "+r", "SeBatchLogonRight"}, 0, "", other},
  };
  // Each step checks the exit status, both streams and the whole store, and labels failures with
  // the step's name so they point to its row.
  for (const Step& step : steps) {
    ProcessResult result = Run(*step.exe, step.args);
    EXPECT_EQ(step.exitStatus, result.exitStatus) << step.name;
    EXPECT_EQ(step.err, result.err) << step.name;
    EXPECT_EQ("", result.out) << step.name;
    EXPECT_EQ(step.store, ReadWholeFile(store_)) << step.name;
  }
}

// Accounts named by SID ("*S-1-22-1-0"): each program confirms the SID with
// the account database and hands it on as typed; a SID no account has fails
// as an unknown name does, a malformed one with 1337, and the text without
// the "*" is a name like any other.
TEST_F(CheckRevokeE2eTest, AccountsBySid) {
  // Counts up from a high uid until getpwuid finds no account, so the SID built from it is known
  // to map to no user on this machine.
  uid_t unknownUid = 4000000;
  while (getpwuid(unknownUid) != nullptr) ++unknownUid;
  // A leading "*" marks the text as a SID. S-1-22-1 takes a uid and S-1-22-2 a gid, as the rows
  // granting root and its group show.
  const std::string unknownSid = "*S-1-22-1-" + std::to_string(unknownUid);
  const std::string invalid = "GetAccountSid error!\nThe security ID structure is invalid.\n";
  const std::string root = "S-1-22-1-0 SeServiceLogonRight\n";
  const std::string rootGroup = "S-1-22-2-0 SeBatchLogonRight\n";
  // The store stays unchanged in every failing row. Without the star, the text is looked up as a
  // name and fails as unmapped, as does the S-1-5-32 authority. Malformed SIDs fail with the
  // invalid-structure text. The last two revokes leave the store empty.
  const Step steps[] = {
      {"grant by uid", &kGrant, {"-u", "*S-1-22-1-0"}, 0, "", root},
      {"check by uid", &kCheck, {"-u", "*S-1-22-1-0"}, 0, "", root},
      {"check by name, granted by uid", &kCheck, {"-u", "root"}, 0, "", root},
      {"grant by gid", &kGrant, {"-u", "*S-1-22-2-0", "+r", "SeBatchLogonRight"}, 0, "", root + rootGroup},
      {"check by gid", &kCheck, {"-u", "*S-1-22-2-0", "+r", "SeBatchLogonRight"}, 0, "", root + rootGroup},
      {"check by gid, the user's right", &kCheck, {"-u", "*S-1-22-2-0"}, 3, "", root + rootGroup},
      {"grant, unknown uid", &kGrant, {"-u", unknownSid}, 13, kUnmapped, root + rootGroup},
      {"check, unknown uid", &kCheck, {"-u", unknownSid}, 13, kUnmapped, root + rootGroup},
      {"revoke, unknown uid",
       &kRevoke,
       {"-u", unknownSid, "+r", "SeServiceLogonRight"},
       13,
       kUnmapped,
       root + rootGroup},
      {"grant, another authority", &kGrant, {"-u", "*S-1-5-32-544"}, 13, kUnmapped, root + rootGroup},
      {"grant, without the star", &kGrant, {"-u", "S-1-22-1-0"}, 13, kUnmapped, root + rootGroup},
      {"grant, leading zero", &kGrant, {"-u", "*S-1-22-01-0"}, 13, invalid, root + rootGroup},
      {"grant, lower-case s", &kGrant, {"-u", "*s-1-22-1-0"}, 13, invalid, root + rootGroup},
      {"grant, star alone", &kGrant, {"-u", "*"}, 13, invalid, root + rootGroup},
      {"grant, trailing space", &kGrant, {"-u", "*S-1-22-1-0 "}, 13, invalid, root + rootGroup},
      {"grant, past 32 bits", &kGrant, {"-u", "*S-1-22-1-4294967296"}, 13, invalid, root + rootGroup},
      {"check, malformed", &kCheck, {"-u", "*S-1-22"}, 13, invalid, root + rootGroup},
      {"revoke, malformed",
       &kRevoke,
       {"-u", "*S-1-22-1-0-", "+r", "SeServiceLogonRight"},
       13,
       invalid,
       root + rootGroup},
      {"revoke by uid", &kRevoke, {"-u", "*S-1-22-1-0", "+r", "SeServiceLogonRight"}, 0, "", rootGroup},
      {"check by uid, revoked", &kCheck, {"-u", "*S-1-22-1-0"}, 3, "", rootGroup},
      {"revoke by gid", &kRevoke, {"-u", "*S-1-22-2-0", "+r", "SeBatchLogonRight"}, 0, "", ""},
  };
  for (const Step& step : steps) {
    ProcessResult result = Run(*step.exe, step.args);
    EXPECT_EQ(step.exitStatus, result.exitStatus) << step.name;
    EXPECT_EQ(step.err, result.err) << step.name;
    EXPECT_EQ("", result.out) << step.name;
    EXPECT_EQ(step.store, ReadWholeFile(store_)) << step.name;
  }
}

// A revoke that changes nothing does not rewrite the store.
TEST_F(CheckRevokeE2eTest, RevokeOfAGrantNotHeldLeavesTheFileAlone) {
  // Two revokes that change nothing: a right root does not hold, and root's right revoked from
  // daemon. The inode must stay the same and the text unchanged.
  const std::string content = "S-1-22-1-0 SeBatchLogonRight\n";
  WriteWholeFile(store_, content);
  const ino_t before = StoreInode();
  const std::vector<std::string> revokes[] = {{"-u", "root", "+r", "SeServiceLogonRight"},
                                              {"-u", "daemon", "+r", "SeBatchLogonRight"}};
  for (const auto& args : revokes) {
    EXPECT_EQ(0, Run(kRevoke, args).exitStatus) << args[1];
    EXPECT_EQ(before, StoreInode()) << args[1];
    EXPECT_EQ(content, ReadWholeFile(store_)) << args[1];
  }
}

// Both read the command line as grantright does, with their own name in the
// usage line; revokeright has no defaults, so a bare revokeright takes
// nothing away.
TEST_F(CheckRevokeE2eTest, CommandLinesEndAsTheyShould) {
  // The store is written again before every row, so the rows do not depend on each other.
  const std::string granted = "S-1-22-1-0 SeServiceLogonRight\n";
  // Revoke prints its usage line and changes nothing for any missing or wrong option, and for a
  // 256-unit value. With -u given twice the last one counts, so "last value wins" removes root's
  // right and empties the store. With no -u, check's default account does not map here.
  const Step steps[] = {
      {"bare revokeright", &kRevoke, {}, 1, Usage(kRevoke), granted},
      {"revokeright without a right", &kRevoke, {"-u", "root"}, 1, Usage(kRevoke), granted},
      {"revokeright without an account", &kRevoke, {"+r", "SeServiceLogonRight"}, 1, Usage(kRevoke), granted},
      {"revokeright, option without value", &kRevoke, {"-u", "root", "+r"}, 1, Usage(kRevoke), granted},
      {"revokeright, unknown option",
       &kRevoke,
       {"-U", "root", "+r", "SeServiceLogonRight"},
       1,
       Usage(kRevoke),
       granted},
      {"revokeright, value of 256 units",
       &kRevoke,
       {"-u", "root", "+r", std::string(256, 'x')},
       1,
       Usage(kRevoke),
       granted},
      {"revokeright, last value wins",
       &kRevoke,
       {"-u", "daemon", "+r", "SeServiceLogonRight", "-u", "root"},
       0,
       "",
       ""},
      {"checkright, unknown option", &kCheck, {"--u", "root"}, 1, Usage(kCheck), granted},
      {"checkright, stray argument", &kCheck, {"-u", "root", "extra"}, 1, Usage(kCheck), granted},
      {"checkright, default account", &kCheck, {}, 13, kUnmapped, granted},
      {"checkright, default right", &kCheck, {"-u", "daemon", "-u", "root"}, 0, "", granted},
      {"checkright, empty right", &kCheck, {"-u", "root", "+r", ""}, 3, "", granted},
      {"checkright, empty account", &kCheck, {"-u", ""}, 13, kUnmapped, granted},
  };
  for (const Step& step : steps) {
    WriteWholeFile(store_, granted);
    ProcessResult result = Run(*step.exe, step.args);
    EXPECT_EQ(step.exitStatus, result.exitStatus) << step.name;
    EXPECT_EQ(step.err, result.err) << step.name;
    EXPECT_EQ("", result.out) << step.name;
    EXPECT_EQ(step.store, ReadWholeFile(store_)) << step.name;
  }
}

// Grants and revokes at once, of different lines: every grant is in the
// store afterwards, once, every revoked line is gone, every other line kept.
TEST_F(CheckRevokeE2eTest, ConcurrentGrantsAndRevokesLoseNothingAndDoubleNothing) {
  // Four accounts with the SIDs the store uses for them, S-1-22-1 and the uid.
  const std::vector<std::pair<std::string, std::string>> accounts = {
      {"root", "S-1-22-1-0"}, {"daemon", "S-1-22-1-1"}, {"bin", "S-1-22-1-2"}, {"sys", "S-1-22-1-3"}};
  const std::vector<std::string> rights = {"SeServiceLogonRight", "SeBatchLogonRight", "SeTcbPrivilege",
                                           "SeBackupPrivilege"};
  // Before: every account holds the first two rights. Then the first right
  // is revoked from each and the last two granted to each, twice over.
  std::string before;
  // The lines the store must hold afterwards: each account keeps the second right and gains the
  // last two, while the first right is revoked. Repeated grants insert the same line, so the set
  // holds 4 × 3 = 12 entries.
  std::set<std::string> expected;
  struct Run {
    const std::string* exe;
    std::string account;
    std::string right;
  };
  // 4 accounts × 2 rounds × (1 revoke + 2 grants) gives 24 processes. All of them are started
  // before any is waited for, so they overlap.
  std::vector<Run> runs;
  for (const auto& account : accounts) {
    before += account.second + " " + rights[0] + "\n" + account.second + " " + rights[1] + "\n";
    expected.insert(account.second + " " + rights[1]);
    for (int twice = 0; twice < 2; ++twice) {
      runs.push_back({&kRevoke, account.first, rights[0]});
      for (size_t r = 2; r < rights.size(); ++r) {
        runs.push_back({&kGrant, account.first, rights[r]});
        expected.insert(account.second + " " + rights[r]);
      }
    }
  }
  WriteWholeFile(store_, before);

  std::string storeVariable = "GRANTRIGHT_POLICY_STORE=" + store_;
  std::vector<pid_t> children;
  for (const Run& run : runs) {
    // The child sets the store variable, sends standard error to /dev/null and execs the program.
    // putenv keeps a pointer into storeVariable, which the child's copy of memory holds until
    // exec. _exit(127) after a failed exec skips the parent's exit handlers, and the parent counts
    // that child as a failure.
    pid_t child = fork();
    if (child == 0) {
      putenv(&storeVariable[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      execl(run.exe->c_str(), run.exe->c_str(), "-u", run.account.c_str(), "+r", run.right.c_str(), nullptr);
      _exit(127);
    }
    children.push_back(child);
  }
  // A child counts as a failure unless it exited normally with status 0.
  int failures = 0;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(0, failures);

  std::string content = ReadWholeFile(store_);
  std::vector<std::string> lines;
  // Splits on '\n'. A last piece with no newline is not collected, so the next check makes sure
  // the file ends in one.
  for (size_t at = 0, end; (end = content.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(content.substr(at, end - at));
  }
  // For an empty store, rfind gives npos and npos + 1 wraps to 0, which equals the size 0, so the
  // check passes.
  EXPECT_EQ(content.size(), content.rfind('\n') + 1) << "the store ends in a whole line";
  // Equal counts together with equal sets mean no line appears twice, since a duplicate would add
  // to lines.size() but not to the set.
  EXPECT_EQ(expected.size(), lines.size()) << content;
  EXPECT_EQ(expected, std::set<std::string>(lines.begin(), lines.end()));
}

}  // namespace
