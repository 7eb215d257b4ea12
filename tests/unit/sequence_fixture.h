// What the tests of the three programs' sequences share: an account the fake
// knows, a name buffer from text, and the order of the security calls.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "driver/name_buffer.h"
#include "fake/fake_platform.h"

const std::vector<unsigned char> kAliceSid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};

inline NameBuffer Name(const std::u16string& text) {
  NameBuffer buffer = {};
  std::copy(text.begin(), text.end(), buffer.units);
  return buffer;
}

// The security calls and the releases, in the order made.
inline std::vector<std::string> SecuritySequence() {
  std::vector<std::string> sequence;
  for (const std::string& call : Fake().calls) {
    if (call.rfind("Lsa", 0) == 0 || call.rfind("LookupAccount", 0) == 0 || call == "HeapFree") {
      sequence.push_back(call);
    }
  }
  return sequence;
}
