// Stands in for grantright.exe in the installer recipe tests: a program that
// runs and ends with a status no sound grantright.exe gives. It exits with the
// number in GRANTRIGHT_STANDIN_STATUS (decimal, or hex after 0x), or with
// 0xC0000135, the status of a program whose DLL cannot be found.
#include <windows.h>

#include <cstdlib>

int main() {
  unsigned long status = 0xC0000135UL;
  const char* wanted = std::getenv("GRANTRIGHT_STANDIN_STATUS");
  if (wanted != nullptr && *wanted != '\0') status = std::strtoul(wanted, nullptr, 0);
  ExitProcess(static_cast<UINT>(status));
}
