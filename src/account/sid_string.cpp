#include "account/sid_string.h"

#include <cstdint>

namespace {

constexpr int kMaxSubAuthorities = 15;
constexpr uint64_t kMaxNumber = 0xFFFFFFFF;

bool IsDigit(WCHAR unit) { return unit >= WIDE_TEXT('0') && unit <= WIDE_TEXT('9'); }

// Reads one number at *at and moves past it. A "0" is a number of its own,
// so a digit after it is refused by the caller as what follows a number:
// "05" is never read as 5, which would write back as another text.
bool ReadNumber(const WCHAR** at, uint32_t* value) {
  const WCHAR* unit = *at;
  if (!IsDigit(*unit)) return false;
  if (*unit == WIDE_TEXT('0')) {
    *value = 0;
    *at = unit + 1;
    return true;
  }
  uint64_t total = 0;
  for (; IsDigit(*unit); ++unit) {
    total = total * 10 + static_cast<uint64_t>(*unit - WIDE_TEXT('0'));
    if (total > kMaxNumber) return false;
  }
  *value = static_cast<uint32_t>(total);
  *at = unit;
  return true;
}

}  // namespace

bool ReadSidString(const WCHAR* text, BYTE sid[kMaxSidBytes], DWORD* sidBytes) {
  const WCHAR prefix[] = WIDE_TEXT("S-1-");
  for (int i = 0; i < 4; ++i) {
    if (text[i] != prefix[i]) return false;
  }
  const WCHAR* at = text + 4;
  uint32_t authority = 0;
  if (!ReadNumber(&at, &authority)) return false;

  uint32_t subAuthorities[kMaxSubAuthorities];
  int count = 0;
  while (*at == WIDE_TEXT('-')) {
    ++at;
    if (count == kMaxSubAuthorities || !ReadNumber(&at, &subAuthorities[count])) return false;
    ++count;
  }
  if (*at != 0 || count == 0) return false;

  // The binary layout: revision, count, the authority as 6 bytes, most
  // significant first, then each sub-authority in 4 bytes, least first.
  sid[0] = 1;
  sid[1] = static_cast<BYTE>(count);
  sid[2] = 0;
  sid[3] = 0;
  for (int b = 0; b < 4; ++b) sid[4 + b] = static_cast<BYTE>(authority >> (8 * (3 - b)));
  for (int i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) sid[8 + 4 * i + b] = static_cast<BYTE>(subAuthorities[i] >> (8 * b));
  }
  *sidBytes = 8 + 4 * static_cast<DWORD>(count);
  return true;
}
