// A logging stand-in for advapi32.dll, for runs under Wine: it writes a line
// for each call of the account lookups and the LSA's rights calls, then hands
// the call to Wine's own advapi32, copied beside it as advapi32_real.dll.
// Every other function a program under test imports is forwarded there by
// advapi32_standin.def. Wine's own trace shows the LSA's calls only as
// pointers; this shows the SID and the rights that reached them.
//
// How to use it (a test does this in a temporary folder, never in a build
// folder or the prefix):
//   1. copy the program, this advapi32.dll (of the program's bitness), and
//      Wine's own advapi32.dll of that bitness renamed advapi32_real.dll
//      (i386-windows/ or x86_64-windows/ under Wine's library folder) into one
//      folder;
//   2. run the program from there with WINEDLLOVERRIDES=advapi32=n,b, so
//      that Wine loads this file (the program's folder is searched first);
//   3. read the log: the file ADVAPI32_STANDIN_LOG names (a Windows path), or
//      advapi32_standin.log beside the program. Lines are appended, in UTF-8:
//        LookupAccountNameW name=<name> result=1 sid=<SID>
//        LookupAccountNameW name=<name> result=0 error=<code>
//        LookupAccountSidW sid=<SID> result=1 name=<name> domain=<domain>
//        LookupAccountSidW sid=<SID> result=0 error=<code>
//        LsaAddAccountRights sid=<SID> right=<right>... status=0x<status>
//        LsaRemoveAccountRights sid=<SID> all=<0|1> right=<right>... status=0x<status>
//        LsaEnumerateAccountRights sid=<SID> status=0x<status> right=<right>...
//      A SID is written as Windows prints one (an authority of 2^32 or more
//      in hex), by this file's own code, never by the system's converter.
// A program that imports an advapi32 function not in the .def fails to load:
// add the function there as a forward.
#include <windows.h>

#include <ntsecapi.h>

namespace {

const wchar_t kRealName[] = L"advapi32_real.dll";

// Wine's own function of that name. Found by name, never through an import:
// this file is advapi32, and must import nothing from it.
template <typename Function>
Function* Real(const char* name) {
  HMODULE real = GetModuleHandleW(kRealName);
  if (real == nullptr) real = LoadLibraryW(kRealName);
  if (real == nullptr) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(real, name)));
}

// A line of at most a few kilobytes, built in place.
struct Line {
  char text[8192];
  size_t length = 0;

  void Add(const char* part) {
    while (*part != 0 && length < sizeof text - 2) text[length++] = *part++;
  }
  void AddNumber(unsigned long long value, int base, int minimumDigits = 1) {
    char digits[32];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value % base];
      value /= base;
    } while (value != 0 || count < minimumDigits);
    while (count > 0 && length < sizeof text - 2) text[length++] = digits[--count];
  }
  void AddWide(const wchar_t* wide, int units) {
    if (wide == nullptr) {
      Add("(null)");
      return;
    }
    if (units == 0) return;
    int room = static_cast<int>(sizeof text - 2 - length);
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, units, text + length, room, nullptr, nullptr);
    if (written > 0) length += static_cast<size_t>(written);
  }
  void AddSid(PSID sid) {
    const unsigned char* bytes = static_cast<const unsigned char*>(sid);
    if (bytes == nullptr) {
      Add("(null)");
      return;
    }
    unsigned long long authority = 0;
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
    Add("S-");
    AddNumber(bytes[0], 10);
    Add("-");
    if (authority >> 32 != 0) {
      Add("0x");
      AddNumber(authority, 16, 12);
    } else {
      AddNumber(authority, 10);
    }
    for (int i = 0; i < bytes[1]; ++i) {
      const unsigned char* part = bytes + 8 + 4 * i;
      Add("-");
      AddNumber(part[0] | part[1] << 8 | part[2] << 16 | static_cast<unsigned long>(part[3]) << 24, 10);
    }
  }
  void AddRights(const LSA_UNICODE_STRING* rights, ULONG count) {
    for (ULONG i = 0; rights != nullptr && i < count; ++i) {
      Add(" right=");
      AddWide(rights[i].Buffer, rights[i].Length / sizeof(wchar_t));
    }
  }
  void AddStatus(NTSTATUS status) {
    Add(" status=0x");
    AddNumber(static_cast<ULONG>(status), 16, 8);
  }

  // Appends the line to the log, leaving the thread's last error as it was.
  void Write() {
    DWORD lastError = GetLastError();
    text[length++] = '\n';
    wchar_t path[MAX_PATH + 32];
    DWORD chars = GetEnvironmentVariableW(L"ADVAPI32_STANDIN_LOG", path, MAX_PATH);
    if (chars == 0 || chars >= MAX_PATH) {
      chars = GetModuleFileNameW(nullptr, path, MAX_PATH);
      if (chars == 0 || chars >= MAX_PATH) chars = 0;
      while (chars > 0 && path[chars - 1] != L'\\') --chars;
      const wchar_t name[] = L"advapi32_standin.log";
      for (size_t i = 0; i < sizeof name / sizeof name[0]; ++i) path[chars + i] = name[i];
    }
    HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(log, text, static_cast<DWORD>(length), &written, nullptr);
      CloseHandle(log);
    }
    SetLastError(lastError);
  }
};

int Units(const wchar_t* text) {
  int units = 0;
  while (text != nullptr && text[units] != 0) ++units;
  return units;
}

}  // namespace

extern "C" {

BOOL WINAPI LoggedLookupAccountNameW(LPCWSTR system, LPCWSTR accountName, PSID sid, LPDWORD sidBytes,
                                     LPWSTR domain, LPDWORD domainChars, PSID_NAME_USE use) {
  BOOL result = Real<decltype(LookupAccountNameW)>("LookupAccountNameW")(system, accountName, sid, sidBytes,
                                                                         domain, domainChars, use);
  DWORD error = GetLastError();
  Line line;
  line.Add("LookupAccountNameW name=");
  line.AddWide(accountName, Units(accountName));
  line.Add(result ? " result=1 sid=" : " result=0 error=");
  if (result) {
    line.AddSid(sid);
  } else {
    line.AddNumber(error, 10);
  }
  line.Write();
  return result;
}

BOOL WINAPI LoggedLookupAccountSidW(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD nameChars, LPWSTR domain,
                                    LPDWORD domainChars, PSID_NAME_USE use) {
  Line line;
  line.Add("LookupAccountSidW sid=");
  line.AddSid(sid);  // before the call: the SID as the caller handed it over
  BOOL result = Real<decltype(LookupAccountSidW)>("LookupAccountSidW")(system, sid, name, nameChars, domain,
                                                                       domainChars, use);
  DWORD error = GetLastError();
  if (result) {
    line.Add(" result=1 name=");
    line.AddWide(name, Units(name));
    line.Add(" domain=");
    line.AddWide(domain, Units(domain));
  } else {
    line.Add(" result=0 error=");
    line.AddNumber(error, 10);
  }
  line.Write();
  return result;
}

NTSTATUS NTAPI LoggedLsaAddAccountRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING rights,
                                         ULONG count) {
  Line line;
  line.Add("LsaAddAccountRights sid=");
  line.AddSid(sid);
  line.AddRights(rights, count);
  NTSTATUS status = Real<decltype(LsaAddAccountRights)>("LsaAddAccountRights")(policy, sid, rights, count);
  line.AddStatus(status);
  line.Write();
  return status;
}

NTSTATUS NTAPI LoggedLsaRemoveAccountRights(LSA_HANDLE policy, PSID sid, BOOLEAN allRights,
                                            PLSA_UNICODE_STRING rights, ULONG count) {
  Line line;
  line.Add("LsaRemoveAccountRights sid=");
  line.AddSid(sid);
  line.Add(allRights ? " all=1" : " all=0");
  line.AddRights(rights, count);
  NTSTATUS status =
      Real<decltype(LsaRemoveAccountRights)>("LsaRemoveAccountRights")(policy, sid, allRights, rights, count);
  line.AddStatus(status);
  line.Write();
  return status;
}

NTSTATUS NTAPI LoggedLsaEnumerateAccountRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING* rights,
                                               PULONG count) {
  Line line;
  line.Add("LsaEnumerateAccountRights sid=");
  line.AddSid(sid);
  NTSTATUS status =
      Real<decltype(LsaEnumerateAccountRights)>("LsaEnumerateAccountRights")(policy, sid, rights, count);
  line.AddStatus(status);
  if (status == 0) line.AddRights(*rights, *count);
  line.Write();
  return status;
}

}  // extern "C"
