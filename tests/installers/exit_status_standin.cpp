// Stands in for grantright.exe, checkright.exe and revokeright.exe in the
// installer recipe tests, copied under the name of the program it replaces.
// Its name is its own file name without the folder and ".exe", in lower case.
// - GRANTRIGHT_STANDIN_LOG names a file: one line is appended to it per run,
//   the name, a space, and the command line after the program's own path
//   exactly as it arrived (UTF-8, LF), so that a test sees which programs ran
//   with which arguments, quoting and all.
// - GRANTRIGHT_STANDIN_<NAME> (GRANTRIGHT_STANDIN_CHECKRIGHT, ...) scripts
//   the status this program exits with (decimal, or hex after 0x).
// - Otherwise, GRANTRIGHT_STANDIN_HELD names a file that stands for "the
//   account holds the right": checkright exits 0 when it exists and 3 when it
//   does not, grantright creates it, revokeright deletes it, each exiting 0.
// - Otherwise it exits with GRANTRIGHT_STANDIN_STATUS, or with 0xC0000135,
//   the status of a program whose DLL cannot be found.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring environment_value(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  if (length == 0 || length >= 1024) return std::wstring();
  return std::wstring(buffer, length);
}

std::wstring own_name() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  const std::wstring::size_type slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const std::wstring::size_type dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  for (wchar_t& unit : name) {
    if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit - L'A' + L'a');
  }
  return name;
}

// The command line after the program's own path, as the runtime would skip it.
const wchar_t* arguments_as_given() {
  const wchar_t* at = GetCommandLineW();
  if (*at == L'"') {
    ++at;
    while (*at != L'\0' && *at != L'"') ++at;
    if (*at == L'"') ++at;
  } else {
    while (*at != L'\0' && *at != L' ' && *at != L'\t') ++at;
  }
  while (*at == L' ' || *at == L'\t') ++at;
  return at;
}

void append_to_log(const std::wstring& log, const std::wstring& line) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string bytes(static_cast<std::string::size_type>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &bytes[0], size, nullptr,
                      nullptr);
  HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(97);
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                  written == bytes.size();
  CloseHandle(file);
  if (!ok) ExitProcess(97);
}

unsigned long parse_status(const std::wstring& text) { return std::wcstoul(text.c_str(), nullptr, 0); }

// The status a program that keeps "held" in a file gives, or 98 for a name it does not know.
unsigned long held_file_status(const std::wstring& name, const std::wstring& held) {
  const bool exists = GetFileAttributesW(held.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (name == L"checkright") return exists ? 0 : 3;
  if (name == L"grantright") {
    HANDLE file =
        CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 99;
    CloseHandle(file);
    return 0;
  }
  if (name == L"revokeright") return (!exists || DeleteFileW(held.c_str()) != 0) ? 0 : 99;
  return 98;
}

}  // namespace

int main() {
  const std::wstring name = own_name();
  const std::wstring log = environment_value(L"GRANTRIGHT_STANDIN_LOG");
  if (!log.empty()) append_to_log(log, name + L" " + arguments_as_given() + L"\n");

  std::wstring upper = name;
  for (wchar_t& unit : upper) {
    if (unit >= L'a' && unit <= L'z') unit = static_cast<wchar_t>(unit - L'a' + L'A');
  }
  const std::wstring scripted = environment_value((L"GRANTRIGHT_STANDIN_" + upper).c_str());
  const std::wstring held = environment_value(L"GRANTRIGHT_STANDIN_HELD");
  const std::wstring fallback = environment_value(L"GRANTRIGHT_STANDIN_STATUS");
  unsigned long status = 0xC0000135UL;
  if (!scripted.empty()) {
    status = parse_status(scripted);
  } else if (!held.empty()) {
    status = held_file_status(name, held);
  } else if (!fallback.empty()) {
    status = parse_status(fallback);
  }
  ExitProcess(static_cast<UINT>(status));
}
