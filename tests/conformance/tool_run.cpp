/*
 * Runs one program with its standard streams redirected and records its exit code and the bytes it
 * wrote in a ToolRun. RunTool first poisons the record, then builds pipes (or a temporary file for
 * standard error). It starts the process, retrying as StartAgain decides, and lets go of the
 * caller's lock while the process runs. It polls the pipes every 20 ms until the process ends or
 * 60 s pass, then takes the lock back and fills the record. QuoteArgument builds command-line
 * words that the runtime splits back unchanged, and ResolveToolPath gives a full path that the
 * WOW64 redirector does not divert.
 */
#include "tool_run.h"

#include <stdio.h>

#include <vector>

#include "common/scope_guard.h"
#include "decisions.h"

namespace {

// The poll loop's limit. The timeout failure message states 60 s in words, so the two must change
// together.
const DWORD kTimeoutMs = 60000;
// Passed to StartAgain as the attempt limit. Each retry adds one to lostStarts.
const int kStartAttemptsUnderWine = 3;  // at most three starts in all

// Reads GetLastError itself, so it has to be called before any other API call that could overwrite
// that value.
std::string Describe(const char* call) {
  char text[160];
  sprintf(text, "%.100s failed with error %lu", call, GetLastError());
  return text;
}

// Reads what the pipe holds now, never waiting for more.
void Drain(HANDLE pipe, std::string* bytes) {
  // PeekNamedPipe reports how much is waiting, so ReadFile never blocks on an empty pipe. The loop
  // stops when nothing is waiting, when a read gets nothing, or on any error, such as a broken
  // pipe once the child has closed its end. Each read is capped at the 4096-byte buffer.
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    char buffer[4096];
    DWORD got = 0;
    DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
    if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) return;
    bytes->append(buffer, got);
  }
}

// Reads in 4096-byte pieces until ReadFile returns zero bytes at the end of the file. True only
// when every read worked. A file that cannot be opened gives false and appends nothing.
bool ReadBack(const std::wstring& path, std::string* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0)
    bytes->append(buffer, got);
  CloseHandle(file);
  return ok;
}

}  // namespace

bool RunTool(const std::wstring& application, const std::wstring& commandLine, const RunOptions& options,
             ToolRun* run) {
  // Poisoned first, so that every early return leaves markers that no real run could produce.
  run->exitCode = kPoisonExitCode;
  run->out = "(poison: nothing was read)";
  run->err = "(poison: nothing was read)";
  run->failure = "(poison: the run did not finish)";
  run->startError = 0;
  run->lostStarts = 0;
  run->timedOut = false;

  // Every pipe end is created inheritable. Each end this process keeps is then made
  // non-inheritable, so the child inherits only its own ends.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  HANDLE inRead = nullptr, inWrite = nullptr;
  std::wstring errPath;
  // Runs on every return. It closes whatever handles are still set and deletes the standard-error
  // file. Handles that were closed earlier are set back to null so they are not closed twice.
  auto closeAll = MakeScopeGuard([&] {
    for (HANDLE handle : {outRead, outWrite, errRead, errWrite, inRead, inWrite}) {
      if (handle != nullptr) CloseHandle(handle);
    }
    if (!errPath.empty()) DeleteFileW(errPath.c_str());
  });
  // Standard input stays open and sends nothing until the program has ended
  // (the write end is held here), so a program that reads it waits, and is
  // ended at the time limit; at its end it would read nothing and go on.
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) {
    run->failure = Describe("CreatePipe");
    return false;
  }
  // The child must not inherit the write end of its own input, so only this process holds it.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  // Each output pipe has a 64 KiB buffer, which the child can fill between two polls without
  // blocking.
  if (!CreatePipe(&outRead, &outWrite, &inherit, 65536)) {
    run->failure = Describe("CreatePipe");
    return false;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  if (options.stderrToFile) {
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    // GetTempFileNameW creates a new empty file with a "gr" prefix. It is reopened below with
    // CREATE_ALWAYS as the child's inheritable standard error, and the guard deletes it.
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"gr", 0, path) == 0) {
      run->failure = Describe("GetTempFileName");
      return false;
    }
    errPath = path;
    errWrite = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (errWrite == INVALID_HANDLE_VALUE) {
      errWrite = nullptr;
      run->failure = Describe("CreateFile(standard error file)");
      return false;
    }
  } else {
    if (!CreatePipe(&errRead, &errWrite, &inherit, 65536)) {
      run->failure = Describe("CreatePipe");
      return false;
    }
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process = {};
  BOOL started = FALSE;
  // The handles in `startup` reach the child only because inheritance is TRUE. After a failed
  // start, StartAgain decides from the Wine flag, the error and the attempt number whether to try
  // again.
  for (int attempt = 1;; ++attempt) {
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());  // CreateProcessW may write to it
    line.push_back(0);
    started = options.token != nullptr
                  ? CreateProcessAsUserW(options.token, application.c_str(), line.data(), nullptr, nullptr,
                                         TRUE, 0, nullptr, options.directory, &startup, &process)
                  : CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   options.directory, &startup, &process);
    if (started || !StartAgain(options.underWine, GetLastError(), attempt, kStartAttemptsUnderWine)) break;
    ++run->lostStarts;
  }
  // GetLastError still holds the failed start's error here. It is saved first; Describe then reads
  // the same value.
  if (!started) {
    run->startError = GetLastError();
    run->failure = Describe(options.token != nullptr ? "CreateProcessAsUser" : "CreateProcess");
    return false;
  }
  // From here until the lock is taken back, the caller's console handler can find the process
  // handle and end the process.
  if (options.running != nullptr) *options.running = process.hProcess;
  if (options.lock != nullptr) LeaveCriticalSection(options.lock);
  // Only the child may hold the write ends now, and the read end of its input.
  CloseHandle(inRead);
  // Each handle is set to null after closing, so the guard does not close it a second time.
  inRead = nullptr;
  CloseHandle(outWrite);
  outWrite = nullptr;
  CloseHandle(errWrite);
  errWrite = nullptr;

  std::string out, err;
  // The tick difference is computed unsigned, so the timeout test stays correct when the counter
  // wraps around.
  DWORD started_at = GetTickCount();
  bool ended = false;
  for (;;) {
    // Waits at most 20 ms, then drains the pipes whether or not the process ended. Draining after
    // the last wait collects output written just before the exit. Draining during the run keeps
    // the child from blocking on a full pipe.
    ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
    Drain(outRead, &out);
    if (errRead != nullptr) Drain(errRead, &err);
    if (ended || GetTickCount() - started_at > kTimeoutMs) break;
  }
  if (!ended) {
    // The process is ended with the poison code, then waited for, so that its handles are closed
    // only once it has finished.
    TerminateProcess(process.hProcess, kPoisonExitCode);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  // The lock is taken back before *running is cleared, so a console handler never sees a handle
  // that is about to be closed.
  if (options.lock != nullptr) EnterCriticalSection(options.lock);
  if (options.running != nullptr) *options.running = nullptr;
  DWORD code = kPoisonExitCode;
  // The exit code is read only for a process that ended by itself. A timed-out run keeps the
  // poison code.
  if (ended) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!ended) {
    run->timedOut = true;
    run->failure = "the program did not end within 60 s (its standard input stays open and sends nothing)";
    return false;
  }
  // The file is read only after the process has ended, since it had no pipe to drain during the
  // run.
  if (options.stderrToFile && !ReadBack(errPath, &err)) {
    run->failure = Describe("reading the standard error file");
    return false;
  }
  run->exitCode = code;
  run->out = out;
  run->err = err;
  run->failure.clear();
  return true;
}

// A non-empty argument with no space, tab or quote is returned as it is. An empty one becomes ""
// so that it still counts as one word. Backslashes are held back until the next character: before
// a quote they are doubled plus one, and elsewhere they are kept as they are. Traces: a\"b becomes
// "a\\\"b", and `a b\` becomes "a b\\".
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');  // they precede the closing quote
  quoted += L'"';
  return quoted;
}

namespace {

// True when `path` is `folder` or lies under it, compared as Windows
// compares file names, without regard to case.
bool IsUnder(const std::wstring& path, const std::wstring& folder) {
  // The unit after the prefix has to be a backslash, so that C:\Windows\System32x\a is not counted
  // as lying under C:\Windows\System32. An empty folder never matches, which lets a missing short
  // name be passed in as empty.
  if (folder.empty() || path.size() < folder.size()) return false;
  if (_wcsnicmp(path.c_str(), folder.c_str(), folder.size()) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == L'\\';
}

}  // namespace

bool ResolveToolPath(const std::wstring& given, std::wstring* path, std::string* failure) {
  // 32768 units is the longest path the wide calls take. The count returned does not include the
  // terminator, so a count at or above the buffer's size means the buffer was too small.
  std::vector<wchar_t> full(32768);
  DWORD units = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (units == 0 || units >= full.size()) {
    *failure = Describe("GetFullPathName");
    return false;
  }
  *path = std::wstring(full.data(), units);
  // IsWow64Process is not on Windows XP before SP2: without it, no WOW64.
  typedef BOOL(WINAPI * IsWow64ProcessCall)(HANDLE, PBOOL);
  // Looked up by name. When it is absent, wow64 stays FALSE.
  IsWow64ProcessCall isWow64Process = reinterpret_cast<IsWow64ProcessCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  BOOL wow64 = FALSE;
  if (isWow64Process != nullptr && !isWow64Process(GetCurrentProcess(), &wow64)) {
    *failure = Describe("IsWow64Process");
    return false;
  }
  // A process that is not under WOW64 sees System32 as it is, so the full path stands.
  if (!wow64) return true;

  wchar_t system[MAX_PATH + 1];
  UINT systemUnits = GetSystemDirectoryW(system, MAX_PATH + 1);
  if (systemUnits == 0 || systemUnits > MAX_PATH) {
    *failure = Describe("GetSystemDirectory");
    return false;
  }
  const std::wstring systemFolder(system, systemUnits);
  wchar_t shortSystem[MAX_PATH + 1];
  // The short form of the folder is compared too, because a path given in 8.3 form names the same
  // folder. When it cannot be found it stays empty, and IsUnder never matches an empty folder.
  DWORD shortUnits = GetShortPathNameW(system, shortSystem, MAX_PATH + 1);
  std::wstring shortFolder =
      shortUnits > 0 && shortUnits <= MAX_PATH ? std::wstring(shortSystem, shortUnits) : L"";
  std::wstring bare = *path;
  // The "\\?\" prefix is removed so the path can be compared with the plain system folder. The
  // rewritten path is built without it.
  if (bare.compare(0, 4, L"\\\\?\\") == 0) bare = bare.substr(4);
  size_t prefix = IsUnder(bare, systemFolder)  ? systemFolder.size()
                  : IsUnder(bare, shortFolder) ? shortFolder.size()
                                               : 0;
  if (prefix == 0) return true;

  // The redirector sends System32 to SysWOW64 for this process; Sysnative
  // is the name under which it sees the real System32.
  const std::wstring windows = systemFolder.substr(0, systemFolder.find_last_of(L'\\'));
  const std::wstring native = windows + L"\\Sysnative";
  DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    char text[320];
    sprintf(text,
            "it lies under System32, which this 32-bit program sees redirected to SysWOW64, and this "
            "Windows has no Sysnative folder (error %lu): copy the tool to another folder",
            attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0UL);
    *failure = text;
    return false;
  }
  *path = native + bare.substr(prefix);
  return true;
}
