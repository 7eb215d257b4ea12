// What a sound grantright, checkright or revokeright does with an argument
// vector, written apart from the programs' own code: the usage line, or the
// account name and the right name that must reach the policy. Plain C++, no
// Windows headers, so that the host tests run it too.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

enum class Program { kGrant, kCheck, kRevoke };

// What becomes of the account value before any lookup.
enum class NameForm {
  kLookup,       // handed to LookupAccountNameW exactly as typed
  kNoAccount,    // empty, or a "\" or "@" with nothing on one side: 1332, no lookup
  kSid,          // "*S-1-", numbers below 2^32 without leading zeros, 1 to 15 of them after the authority
  kMalformedSid  // "*" and anything else: 1337, no lookup
};

struct Prediction {
  bool usage = false;    // the usage line on standard error, exit status 1, nothing else
  std::wstring account;  // when not usage: the value that reaches the account's resolution
  std::wstring right;    // when not usage: the right that reaches the LSA
  NameForm form = NameForm::kLookup;
};

// The longest value and the longest command line (GetCommandLineW's UTF-16
// units) a sound program takes; anything longer is refused as malformed.
const size_t kLongestValue = 255;
const size_t kLongestCommandLine = 32765;

const wchar_t kDefaultAccount[] = L"quendrix";
const wchar_t kDefaultRight[] = L"SeServiceLogonRight";

// How many UTF-16 units `text` takes (a wchar_t above U+FFFF takes two).
size_t Utf16Units(const std::wstring& text);

// `arguments` are those after argument zero, as the runtime splits them;
// `commandLineUnits` is the length of the whole command line.
Prediction Predict(Program program, const std::vector<std::wstring>& arguments, size_t commandLineUnits);

// How a sound program reads an account value (see NameForm). For kSid,
// *sid receives the SID's binary form.
NameForm ClassifyAccount(const std::wstring& value, std::vector<unsigned char>* sid);

// The usual name of each program, for case names.
const char* ProgramName(Program program);
