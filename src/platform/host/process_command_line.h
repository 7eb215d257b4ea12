// The host process's command line. The host's runtime hands over only the
// split arguments, so the entry point joins them again for GetCommandLineW.
#pragma once

#include "platform/system_services.h"

// Keeps the arguments, as the tool receives them, joined by single spaces.
// Throws std::bad_alloc when memory runs out.
void SetProcessCommandLine(int argc, const WCHAR* const* argv);
