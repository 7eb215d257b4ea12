/*
 * Joins the arguments by single spaces; GetCommandLineW points into the kept string.
 */
#include "platform/host/process_command_line.h"

#include <string>

namespace {

std::u16string g_commandLine;

}  // namespace

void SetProcessCommandLine(int argc, const WCHAR* const* argv) {
  std::u16string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += u' ';
    line += argv[i];
  }
  // Swapped in only once whole, so a throw while joining keeps the old line.
  g_commandLine.swap(line);
}

WCHAR* GetCommandLineW() { return &g_commandLine[0]; }
