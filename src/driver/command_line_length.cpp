/*
 * Looks for the terminator within the first 32,766 units, so a line of exactly 32,765 units still
 * passes.
 */
#include "driver/command_line_length.h"

#include "platform/system_services.h"

bool CommandLineIsWhole() {
  const WCHAR* line = GetCommandLineW();
  for (int units = 0; units <= kLongestWholeCommandLine; ++units) {
    if (line[units] == 0) return true;
  }
  return false;
}
