// Where this program runs, which some rows' assumptions depend on: as the
// system account (a token made from its token may still open the policy), on
// a domain controller (local groups are the domain's), or on a domain member
// (the lookup of an unknown name may go to a domain controller). Every call
// used here is on Windows XP.
#pragma once

#include <string>

struct MachineContext {
  bool system = false;            // the process's user is S-1-5-18
  bool domainController = false;  // GetVersionExW's product type says so
  bool domainMember = false;      // joined to a domain, and not its controller
  std::string description;        // for a "#" line
};

// Fills *context; what could not be found out is said in its description,
// and taken as the plain case (not the system account, not in a domain).
void ReadMachineContext(MachineContext* context);
