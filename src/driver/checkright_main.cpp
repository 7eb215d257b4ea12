// checkright: whether one account holds one right directly. Read like
// grantright's command line, defaults included (see grantright_main.cpp).
#include "driver/check.h"
#include "driver/command_line.h"
#include "driver/command_line_length.h"
#include "driver/usage.h"

int wmain(int argc, WCHAR** argv) {
  NameBuffer account;
  NameBuffer right;
  SetDefaultNames(&account, &right);
  SetProgramName(argc > 0 ? argv[0] : nullptr, "checkright");
  if (!CommandLineIsWhole() || !ReadCommandLine(argc, argv, &account, &right)) PrintUsage();
  return CheckRight(&account, &right);
}
