/*
 * Finds out three facts about the machine and the process and writes them into a MachineContext,
 * with one sentence for a "#" line. A query that fails leaves its flag at the struct's default,
 * and the description says what failed and what was assumed. The token's user is compared byte for
 * byte with the system account's SID. The product type from GetVersionExW marks a domain
 * controller. The NetGetJoinInformation result decides membership only on a machine that is not a
 * controller.
 */
#include "machine_context.h"

#include <windows.h>
#include <lm.h>
#include <stdio.h>

#include "common/scope_guard.h"

namespace {

// The call name is cut to 100 characters so that it, the fixed words and a 32-bit number fit in
// the 160-byte buffer.
std::string Failed(const char* call, unsigned long error) {
  char text[160];
  sprintf(text, "%.100s failed with error %lu", call, error);
  return text;
}

// Whether the process's token's user is the system account, S-1-5-18.
bool RunsAsSystem(bool* system, std::string* failure) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    *failure = Failed("OpenProcessToken", GetLastError());
    return false;
  }
  auto close = MakeScopeGuard([&] { CloseHandle(token); });
  union {
    TOKEN_USER user;
    // Sized for the largest SID, so one GetTokenInformation call has room for the user's SID.
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } buffer;
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, &buffer, sizeof buffer, &size)) {
    *failure = Failed("GetTokenInformation", GetLastError());
    return false;
  }
  // The length is compared before the bytes, so a longer SID that begins with these twelve bytes
  // does not match.
  static const BYTE kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const BYTE* sid = static_cast<const BYTE*>(buffer.user.User.Sid);
  *system = GetLengthSid(buffer.user.User.Sid) == sizeof kSystem && memcmp(sid, kSystem, sizeof kSystem) == 0;
  return true;
}

}  // namespace

void ReadMachineContext(MachineContext* context) {
  std::string failure;
  if (!RunsAsSystem(&context->system, &failure)) {
    context->description = "who runs this is not known (" + failure + "), taken as not the system account";
  } else {
    context->description =
        context->system ? "runs as the system account" : "runs as an account other than the system account";
  }

  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
    context->description += "; whether this is a domain controller is not known (" +
                            Failed("GetVersionExW", GetLastError()) + "), taken as not";
  } else {
    context->domainController = version.wProductType == VER_NT_DOMAIN_CONTROLLER;
  }
  wchar_t* name = nullptr;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  const NET_API_STATUS joined = NetGetJoinInformation(nullptr, &name, &status);
  if (name != nullptr) NetApiBufferFree(name);
  // A controller is never counted as a domain member: the join result is only used on other
  // machines.
  if (context->domainController) {
    context->description += "; a domain controller";
  } else if (joined != NERR_Success) {
    context->description += "; whether this is in a domain is not known (" +
                            Failed("NetGetJoinInformation", joined) + "), taken as not";
  } else {
    context->domainMember = status == NetSetupDomainName;
    context->description += context->domainMember ? "; a domain member" : "; not in a domain";
  }
}
