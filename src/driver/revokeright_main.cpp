// revokeright: takes one right away from one account. Read like grantright's
// command line (see grantright_main.cpp), but with no defaults: a bare
// "revokeright", typed to see the usage, must not take the service logon
// right away from the default account.
#include "driver/command_line.h"
#include "driver/command_line_length.h"
#include "driver/revoke.h"
#include "driver/usage.h"

int wmain(int argc, WCHAR** argv) {
  NameBuffer account;
  NameBuffer right;
  SetDefaultNames(&account, &right);
  SetProgramName(argc > 0 ? argv[0] : nullptr, "revokeright");
  OptionsGiven given;
  if (!CommandLineIsWhole() || !ReadCommandLine(argc, argv, &account, &right, &given) || !given.account ||
      !given.right) {
    PrintUsage();
  }
  return RevokeRight(&account, &right);
}
