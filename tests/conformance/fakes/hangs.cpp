// A fake of the tool that never ends. When GRANTRIGHT_FAKE_STARTED names a
// file, it creates it first, so that a test knows the fake is running.
#include <windows.h>

int main() {
  wchar_t path[MAX_PATH + 1];
  DWORD units = GetEnvironmentVariableW(L"GRANTRIGHT_FAKE_STARTED", path, MAX_PATH + 1);
  if (units > 0 && units <= MAX_PATH) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  Sleep(INFINITE);
  return 0;
}
