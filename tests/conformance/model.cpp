// The model reads the command line as a whole-word, last-value-wins pair
// grammar: "-u" and "+r" exactly, each followed by a value; a value may be
// anything, an option word or nothing included. revokeright alone has no
// defaults: it needs both options.
#include "model.h"

#include <wchar.h>

namespace {

// A decimal number with no leading zero, at most `most`; advances *at.
bool ReadDecimal(const std::wstring& text, size_t* at, unsigned long long most, unsigned long long* value) {
  size_t i = *at;
  if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
  // A zero is read only alone: "0" passes, "05" is refused.
  if (text[i] == L'0' && i + 1 < text.size() && text[i + 1] >= L'0' && text[i + 1] <= L'9') return false;
  unsigned long long read = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    read = read * 10 + static_cast<unsigned long long>(text[i] - L'0');
    // The bound is checked after each digit. With most at 0xFFFFFFFF, "4294967296" fails on its
    // last digit, and read never goes past ten times most plus 9, well inside 64 bits.
    if (read > most) return false;
  }
  *at = i;
  *value = read;
  return true;
}

bool ReadSidText(const std::wstring& text, std::vector<unsigned char>* sid) {
  if (text.compare(0, 4, L"S-1-") != 0) return false;
  size_t at = 4;
  unsigned long long authority = 0;
  if (!ReadDecimal(text, &at, 0xFFFFFFFFull, &authority))
    return false;  // below 2^32, as the programs read it
  std::vector<unsigned long long> subs;
  while (at < text.size() && text[at] == L'-') {
    ++at;
    unsigned long long sub = 0;
    // A sixteenth sub-authority is refused.
    if (subs.size() == 15 || !ReadDecimal(text, &at, 0xFFFFFFFFull, &sub)) return false;
    subs.push_back(sub);
  }
  // Trailing text, as in "S-1-5-32x", or no sub-authority at all, as in "S-1-5", is refused.
  if (at != text.size() || subs.empty()) return false;
  // The layout is a revision byte, a count byte, six authority bytes, then four bytes per
  // sub-authority. "S-1-5-32-544" gives 16 bytes, with byte 1 at 2 and byte 7 at 5.
  sid->assign(8 + 4 * subs.size(), 0);
  (*sid)[0] = 1;
  (*sid)[1] = static_cast<unsigned char>(subs.size());
  // The authority goes big-endian into bytes 2 to 7.
  for (int i = 0; i < 6; ++i) (*sid)[7 - i] = static_cast<unsigned char>(authority >> (8 * i));
  for (size_t s = 0; s < subs.size(); ++s) {
    // Sub-authorities are little-endian: 544 is stored as 0x20, 0x02, 0, 0.
    for (int b = 0; b < 4; ++b) (*sid)[8 + 4 * s + b] = static_cast<unsigned char>(subs[s] >> (8 * b));
  }
  return true;
}

// Returns true for "", "\name", "DOMAIN\", "a\\b" or "a@\b", and false for "DOMAIN\name" and
// "name@domain".
bool LeavesAPartOut(const std::wstring& name) {
  if (name.empty()) return true;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != L'\\' && name[i] != L'@') continue;
    if (i == 0 || i + 1 == name.size()) return true;
    const wchar_t before = name[i - 1], after = name[i + 1];
    if (before == L'\\' || before == L'@' || after == L'\\' || after == L'@') return true;
  }
  return false;
}

}  // namespace

size_t Utf16Units(const std::wstring& text) {
#if WCHAR_MAX > 0xFFFF
  size_t units = 0;
  // Where wchar_t holds 32 bits, a character above U+FFFF counts as two units, so "a" followed by
  // U+1F600 counts 3.
  for (wchar_t c : text) units += static_cast<unsigned long>(c) > 0xFFFF ? 2 : 1;
  return units;
#else
  return text.size();  // already UTF-16
#endif
}

NameForm ClassifyAccount(const std::wstring& value, std::vector<unsigned char>* sid) {
  // A lone "*" leaves an empty text, which ReadSidText refuses, so it is kMalformedSid; an empty
  // value without "*" is kNoAccount.
  if (!value.empty() && value[0] == L'*')
    return ReadSidText(value.substr(1), sid) ? NameForm::kSid : NameForm::kMalformedSid;
  return LeavesAPartOut(value) ? NameForm::kNoAccount : NameForm::kLookup;
}

Prediction Predict(Program program, const std::vector<std::wstring>& arguments, size_t commandLineUnits) {
  Prediction usage;
  usage.usage = true;
  // The length check comes before any argument is read, so an over-long command line gives usage
  // whatever it holds.
  if (commandLineUnits > kLongestCommandLine) return usage;
  Prediction prediction;
  prediction.account = kDefaultAccount;
  prediction.right = kDefaultRight;
  bool namedAccount = false, namedRight = false;
  for (size_t i = 0; i < arguments.size(); i += 2) {
    // Options match whole words only. A value is taken whatever it is, even "-u" or empty, and a
    // later pair for the same option replaces the earlier value.
    const bool account = arguments[i] == L"-u";
    if (!account && arguments[i] != L"+r") return usage;
    // A lone option at the end, or a value over 255 UTF-16 units, gives usage.
    if (i + 1 == arguments.size() || Utf16Units(arguments[i + 1]) > kLongestValue) return usage;
    (account ? prediction.account : prediction.right) = arguments[i + 1];
    (account ? namedAccount : namedRight) = true;
  }
  if (program == Program::kRevoke && !(namedAccount && namedRight)) return usage;
  std::vector<unsigned char> sid;
  // Only the form is kept; the binary SID is dropped.
  prediction.form = ClassifyAccount(prediction.account, &sid);
  return prediction;
}

const char* ProgramName(Program program) {
  return program == Program::kGrant   ? "grantright"
         : program == Program::kCheck ? "checkright"
                                      : "revokeright";
}
