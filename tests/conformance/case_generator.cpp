// Each kind's bounds are fixed here: the grammar's templates and the
// malformed words inserted at every position of one well-formed line; the
// names' transformations (every domain prefix, the "@" form, spaces, dots,
// case, wildcards, look-alikes, quotes and backslashes, cuts at 0, 1, n-1
// and padding to 255 and 256 units); the rights' variants. The safety rule
// is applied as the cases are made: with an account this run did not make,
// grantright and revokeright get only the unknown right, named outright.
#include "case_generator.h"

namespace {

struct Maker {
  const CaseInputs& inputs;
  std::vector<GeneratedCase> cases;
  std::vector<std::string> names;

  void Add(const std::string& kind, Program program, const std::string& what,
           std::vector<std::wstring> arguments) {
    GeneratedCase made;
    made.kind = kind;
    made.program = program;
    made.name = kind + ": " + ProgramName(program) + " " + what;
    made.arguments = std::move(arguments);
    Prediction prediction = Predict(program, made.arguments, 0);
    made.rightKind = prediction.usage ? RightKind::kKnown : KindOfRight(prediction.right);
    cases.push_back(made);
  }
};

const Program kPrograms[] = {Program::kGrant, Program::kCheck, Program::kRevoke};

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

// The first Latin letter as its full-width form.
std::wstring FullWidthFirst(std::wstring text) {
  for (wchar_t& c : text) {
    if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z')) {
      c = static_cast<wchar_t>(c - 0x20 + 0xFF00);
      break;
    }
  }
  return text;
}

// The first of a, e, o (or A, E, O) as the Cyrillic letter drawn the same.
std::wstring CyrillicFirst(std::wstring text) {
  const wchar_t latin[] = L"aeoAEO";
  const wchar_t cyrillic[] = {0x0430, 0x0435, 0x043E, 0x0410, 0x0415, 0x041E};
  for (wchar_t& c : text) {
    for (int i = 0; i < 6; ++i) {
      if (c == latin[i]) {
        c = cyrillic[i];
        return text;
      }
    }
  }
  return text + wchar_t(0x0430);
}

std::wstring PadTo(const std::wstring& name, size_t units) {
  std::wstring padded = name;
  if (padded.size() < units) padded.append(units - padded.size(), L' ');
  return padded.substr(0, units);
}

struct Transformation {
  std::string label;
  std::wstring value;
};

std::vector<Transformation> Transform(const CaseInputs& inputs, const std::wstring& name) {
  std::vector<Transformation> all = {
      {"whole", name},
      {"after the computer's name", inputs.computer + L"\\" + name},
      {"after BUILTIN", L"BUILTIN\\" + name},
      {"after NT AUTHORITY", L"NT AUTHORITY\\" + name},
      {"after an unknown domain", inputs.unknownDomain + L"\\" + name},
      {"with @ and the computer's name", name + L"@" + inputs.computer},
      {"with @ and an unknown domain", name + L"@" + inputs.unknownDomain + L".example"},
      {"after a space", L" " + name},
      {"before a space", name + L" "},
      {"between spaces", L"  " + name + L"  "},
      {"before a dot", name + L"."},
      {"before two dots", name + L".."},
      {"before a word after a space", name + L" x"},
      {"in upper case", Upper(name)},
      {"in lower case", Lower(name)},
      {"with * after it", name + L"*"},
      {"with ? for its last letter", name.substr(0, name.size() - 1) + L"?"},
      {"with a full-width letter", FullWidthFirst(name)},
      {"with a Cyrillic letter", CyrillicFirst(name)},
      {"with a quotation mark", name + L"\""},
      {"with a quotation mark inside", name.substr(0, 1) + L"\"" + name.substr(1)},
      {"before a backslash", name + L"\\"},
      {"cut to 1", name.substr(0, 1)},
      {"cut to n-1", name.substr(0, name.size() - 1)},
      {"padded with spaces to 255", PadTo(name, 255)},
      {"padded with spaces to 256", PadTo(name, 256)},
  };
  return all;
}

void GrammarCases(Maker* maker) {
  const std::wstring& test = maker->inputs.accounts[0].name;
  const std::wstring right = kChangedRight;
  const std::wstring& unknown = maker->inputs.unknownRight;
  const std::wstring& nobody = maker->inputs.unknownName;
  struct Template {
    const char* what;
    std::vector<std::wstring> arguments;
  };
  // No grantright line leaves out -u without naming the unknown right: a
  // program with another default account must not change an account this
  // run did not make (revokeright refuses such lines). Nor does a line
  // whose account is empty: a program that looked "" up would reach the
  // domain.
  const std::vector<Template> templates = {
      {"-u T +r R", {L"-u", test, L"+r", right}},
      {"+r R -u T", {L"+r", right, L"-u", test}},
      {"-u T (the default right)", {L"-u", test}},
      {"+r U (the default account)", {L"+r", unknown}},
      {"with no options", {}},
      {"-u N -u T +r R (the last -u wins)", {L"-u", nobody, L"-u", test, L"+r", right}},
      {"-u T -u \"\" +r U (a later empty -u wins)", {L"-u", test, L"-u", L"", L"+r", unknown}},
      {"+r U -u T +r R (the last +r wins)", {L"+r", unknown, L"-u", test, L"+r", right}},
      {"+r R -u T +r U (the last +r wins)", {L"+r", right, L"-u", test, L"+r", unknown}},
      {"-u T +r R -u T +r R (each twice)", {L"-u", test, L"+r", right, L"-u", test, L"+r", right}},
      {"-u \"\" +r U", {L"-u", L"", L"+r", unknown}},
      {"-u T +r \"\"", {L"-u", test, L"+r", L""}},
      {"-u +r +r R (an option word as the account)", {L"-u", L"+r", L"+r", right}},
      {"-u -u +r R", {L"-u", L"-u", L"+r", right}},
      {"-u T +r -u (an option word as the right)", {L"-u", test, L"+r", L"-u"}},
      {"-u T +r +r", {L"-u", test, L"+r", L"+r"}},
      {"-u (no value)", {L"-u"}},
      {"+r (no value)", {L"+r"}},
      {"-u T +r (no value)", {L"-u", test, L"+r"}},
      {"-u T +r R -u (no value)", {L"-u", test, L"+r", right, L"-u"}},
      {"-u T +r R +r (no value)", {L"-u", test, L"+r", right, L"+r"}},
  };
  for (Program program : kPrograms) {
    for (const Template& line : templates) {
      if (program == Program::kGrant && line.arguments.empty()) continue;
      maker->Add("grammar", program, line.what, line.arguments);
    }
  }
  // Malformed words at every position of a well-formed line, inserted and in
  // place of the word there. The line names the unknown right: a program
  // that skipped a word it did not know, or took another default account,
  // must not change anything; one that took the word for an option still
  // ends otherwise than with the usage line.
  const std::vector<std::wstring> bad = {L"-U", L"--u", L"-ux", L"+rX", L"x", L""};
  const std::vector<std::wstring> line = {L"-u", test, L"+r", unknown};
  const char* places[] = {"1", "2", "3", "4", "5"};
  for (Program program : kPrograms) {
    for (size_t b = 0; b < bad.size(); ++b) {
      const std::string word = bad[b].empty() ? "\"\"" : std::string(bad[b].begin(), bad[b].end());
      for (size_t at = 0; at <= line.size(); ++at) {
        std::vector<std::wstring> inserted = line;
        inserted.insert(inserted.begin() + static_cast<long>(at), bad[b]);
        maker->Add("grammar", program, "-u T +r U with " + word + " inserted as word " + places[at],
                   inserted);
        if (at == line.size() || at % 2 == 1) continue;  // values may be anything: only option words
        std::vector<std::wstring> replaced = line;
        replaced[at] = bad[b];
        maker->Add("grammar", program, "-u T +r U with " + word + " as word " + places[at], replaced);
      }
    }
  }
}

void NameCases(Maker* maker) {
  const std::wstring& unknown = maker->inputs.unknownRight;
  for (const AccountSource& source : maker->inputs.accounts) {
    for (const Transformation& transformation : Transform(maker->inputs, source.name)) {
      const std::string what = source.label + " " + transformation.label;
      for (Program program : kPrograms) {
        // Another account's name reaches grantright and checkright; the
        // three programs read names alike, and the made accounts' cases
        // cover revokeright.
        if (!source.made && program == Program::kRevoke) continue;
        std::vector<std::wstring> arguments = {L"-u", transformation.value};
        if (source.made) {
          arguments.push_back(L"+r");
          arguments.push_back(kChangedRight);
        } else if (program != Program::kCheck) {
          arguments.push_back(L"+r");  // another account: only a right no account can hold
          arguments.push_back(unknown);
        }
        maker->Add("name", program, what, arguments);
      }
    }
  }
}

void RightCases(Maker* maker) {
  const std::wstring& test = maker->inputs.accounts[0].name;
  std::wstring longest = L"Se";
  longest.append(255 - 2, L'x');
  const std::vector<Transformation> rights = {
      {"SeServiceLogonRight", L"SeServiceLogonRight"},
      {"SeBatchLogonRight", L"SeBatchLogonRight"},
      {"in lower case", L"sebatchlogonright"},
      {"in upper case", L"SEBATCHLOGONRIGHT"},
      {"unknown", maker->inputs.unknownRight},
      {"after a space", L" SeBatchLogonRight"},
      {"before a space", L"SeBatchLogonRight "},
      {"cut to n-1", L"SeBatchLogonRigh"},
      {"of 255 units", longest},
      {"of 256 units", longest + L"x"},
  };
  for (Program program : kPrograms) {
    for (const Transformation& right : rights)
      maker->Add("right", program, right.label + " for the test account", {L"-u", test, L"+r", right.value});
  }
  // Another account, only to read.
  for (const AccountSource& source : maker->inputs.accounts) {
    if (source.made) continue;
    for (const Transformation& right : rights)
      maker->Add("right", Program::kCheck, right.label + " for " + source.label,
                 {L"-u", source.name, L"+r", right.value});
  }
}

}  // namespace

std::vector<std::wstring> ExistingRights() { return {L"SeServiceLogonRight", L"SeBatchLogonRight"}; }

RightKind KindOfRight(const std::wstring& right) {
  if (right.empty()) return RightKind::kUnseen;
  for (const std::wstring& existing : ExistingRights()) {
    if (right == existing) return RightKind::kKnown;
    if (SameRight(right, existing)) return RightKind::kUnseen;
  }
  return RightKind::kUnknown;
}

std::vector<GeneratedCase> GenerateCases(const CaseInputs& inputs) {
  Maker maker{inputs, {}, {}};
  if (inputs.accounts.empty() || !inputs.accounts[0].made) return maker.cases;
  GrammarCases(&maker);
  NameCases(&maker);
  RightCases(&maker);
  return maker.cases;
}

std::vector<std::pair<std::string, size_t>> CountByKind(const std::vector<GeneratedCase>& cases) {
  std::vector<std::pair<std::string, size_t>> counts;
  for (const GeneratedCase& made : cases) {
    if (counts.empty() || counts.back().first != made.kind) counts.push_back({made.kind, 0});
    ++counts.back().second;
  }
  return counts;
}
