// What the tests of the three programs' sequences share: an account the fake
// knows, a name buffer from text, the order of the security calls, and the
// rows and outcome of the fail-each-call-in-turn runs.
#pragma once

#include <gtest/gtest.h>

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

// One platform call failing: the fake fails `call` with `value`.
struct CallFailure {
  const char* call;
  uint32_t value;    // the status or last error the call fails with
  const char* step;  // the step reported; null where the failure is ignored
  DWORD code;        // the code the report shows
};

// Set before each run, so that a report of a code the run never set shows.
constexpr DWORD kEarlierError = 0x0BAD;

// How a run with `row`'s call failing must end: 0 with nothing written where
// the failure is ignored; else 13 and one report, the step line, then the
// fake's text for the code where it has one. Whether it has one.
inline bool ExpectFailureOutcome(const CallFailure& row, int status, const std::string& err,
                                 const std::string& name) {
  if (row.step == nullptr) {
    EXPECT_EQ(0, status) << name;
    EXPECT_EQ("", err) << name;
    return false;
  }
  EXPECT_EQ(13, status) << name;
  const auto text = Fake().messages.find(row.code);
  const bool hasText = text != Fake().messages.end();
  EXPECT_EQ(std::string(row.step) + " error!\n" + (hasText ? text->second : ""), err) << name;
  return hasText;
}
