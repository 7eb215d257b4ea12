// The generated cases: argument vectors from the grammar, names of the
// machine's own accounts put through every transformation a faulty program
// might make, and rights. Deterministic: the same inputs give the same
// cases in the same order, and a case's name holds no random part (the
// values may: the names of the accounts a run made). Plain C++, no Windows
// headers, so that the host tests hold the bounds and the safety rules.
#pragma once

#include <string>
#include <vector>

#include "decisions.h"
#include "model.h"

struct AccountSource {
  std::wstring name;
  std::string label;  // for case names: "test account", "Everyone", ...
  bool made = false;  // an account this run made: a case may change its rights
};

struct CaseInputs {
  std::vector<AccountSource> accounts;  // the first is the test account, which must be made
  std::wstring computer;                // this machine's name, a domain prefix
  std::wstring unknownDomain;           // a domain name no domain has
  std::wstring unknownName;             // a name no account has
  std::wstring unknownRight;            // a right name no right has
};

struct GeneratedCase {
  std::string kind;  // "grammar", "name", "right"
  std::string name;  // "<kind>: <program> <what>", unique
  Program program = Program::kGrant;
  std::vector<std::wstring> arguments;      // after argument zero
  RightKind rightKind = RightKind::kKnown;  // what the right the model predicts is to the LSA
};

// The rights the generated cases may change: they exist on every Windows.
const wchar_t kChangedRight[] = L"SeBatchLogonRight";
std::vector<std::wstring> ExistingRights();

// What `right` is to the LSA: one of ExistingRights(), another case of one
// or empty (nobody has seen Windows' answer), or unknown.
RightKind KindOfRight(const std::wstring& right);

std::vector<GeneratedCase> GenerateCases(const CaseInputs& inputs);

// The names of the kinds, in order, and how many cases each has.
std::vector<std::pair<std::string, size_t>> CountByKind(const std::vector<GeneratedCase>& cases);
