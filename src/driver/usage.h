// The usage text for a malformed command line.
#pragma once

#include "platform/system_services.h"

// Remembers argument zero for the usage text, and the program's bare name,
// shown when argument zero is null or cannot be converted.
void SetProgramName(const WCHAR* name, const char* bareName);

// Writes "Usage: <program> -u <user> +r SeServiceLogonRight" to standard
// error and exits the process with status 1 through the runtime's exit. The
// program name is shown in the ANSI code page, as the runtime's narrow
// argument vector would show it.
[[noreturn]] void PrintUsage();
