// Whether the process's command line can have arrived whole.
#pragma once

// The system hands a process at most 32,767 UTF-16 units of command line,
// its terminator included. A longer line may be cut to fit without a word
// (Wine cuts each one to 32,766 units, and its CreateProcessW succeeds), so
// a line that reaches that length may have lost its end, and the last
// value with it.
constexpr int kLongestWholeCommandLine = 32765;

// False when the command line as the process received it (argument zero
// included, without its terminator) is longer than kLongestWholeCommandLine
// units.
bool CommandLineIsWhole();
