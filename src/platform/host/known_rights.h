// The user right names the host's security authority knows.
#pragma once

#include <string>

// Whether `name` is a standard Windows privilege or logon-right name,
// matched case-sensitively: the stand-in's own rule, since how Windows
// compares right names has not been seen.
bool IsKnownRight(const std::string& name);
