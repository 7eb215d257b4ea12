// Starts the program under test with an exact UTF-16 command line and
// collects how it ended and every byte it wrote. Its standard input is a
// pipe that stays open and sends nothing until it has ended: a program that
// reads it waits until the time limit, 60 s, ends it.
#pragma once

#include <windows.h>

#include <string>

// An exit code no run leaves behind: the record still holds it when the
// program could not be started or did not end.
const DWORD kPoisonExitCode = 0xDEADBEEF;

struct ToolRun {
  DWORD exitCode;
  std::string out;
  std::string err;
  std::string failure;  // why the run could not be made; empty when it ran
  DWORD startError;     // CreateProcess's error when it could not start the program, else 0
  int lostStarts;       // starts lost and made again (see RunOptions::underWine)
  bool timedOut;        // it was ended at the time limit
};

struct RunOptions {
  HANDLE token = nullptr;     // when set, the program runs with this token
  bool stderrToFile = false;  // standard error to a new file instead of a pipe
  // Under Wine a lost start is made again (StartAgain in decisions.h): Wine
  // answers ERROR_INTERNAL_ERROR when the new process ends before it has
  // started, which now and then befalls a 64-bit program started by a
  // 32-bit one. No code of the program has run then. Never on Windows.
  bool underWine = false;
  const wchar_t* directory = nullptr;  // its current folder; this program's when null
  // Held by the caller, and let go only while the program runs, with the
  // process in *running, so that a console handler can end it and clean up.
  CRITICAL_SECTION* lock = nullptr;
  HANDLE* running = nullptr;
};

// Poisons *run, then runs `application` with exactly `commandLine` (its first
// word is argument zero as typed). False when it could not be run or timed out.
bool RunTool(const std::wstring& application, const std::wstring& commandLine, const RunOptions& options,
             ToolRun* run);

// Quotes one argument so that the runtime's splitting gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument);

// The path to start for the tool named `given`: a full path, and for a
// 32-bit program on 64-bit Windows, one the file system redirector leaves
// alone (System32 as Sysnative). False, with the reason, when no such path
// names the file the caller meant.
bool ResolveToolPath(const std::wstring& given, std::wstring* path, std::string* failure);
