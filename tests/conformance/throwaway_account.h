// Local accounts made for one run: a user "grc" and eight hex digits, one
// more with " s.x" after that (a space and a dot, for the generated cases), and
// groups with long names "grc<same digits>-xxx...", each with a random part
// and a fixed comment, deleted at the run's end. What a killed run left can
// be found again by that name pattern and that exact comment.
#pragma once

#include <string>
#include <vector>

// Random lowercase hex digits from the system's generator.
bool RandomHex(size_t digits, std::wstring* text, std::string* failure);

// Creates a disabled local user named `name`.
bool CreateLocalUser(const std::wstring& name, std::string* failure);

// Creates a local group named `name`.
bool CreateLocalGroup(const std::wstring& name, std::string* failure);

// Deletes it; true when it is gone afterwards (or was never there).
bool DeleteLocalUser(const std::wstring& name, std::string* failure);
bool DeleteLocalGroup(const std::wstring& name, std::string* failure);

// True when no local user of that name exists.
bool LocalUserIsGone(const std::wstring& name, std::string* failure);

// A group name of exactly `units` UTF-16 units (at least 12) for the run
// whose user is "grc" + `digits`.
std::wstring LongGroupName(const std::wstring& digits, size_t units);

struct Leftover {
  std::wstring name;
  bool group;
};

// How many local users and groups a search for leftovers looked at.
struct LeftoverSearch {
  unsigned users = 0;
  unsigned groups = 0;
};

// The local users and groups that carry this program's name pattern and its
// exact comment: what runs that were killed left behind.
bool FindLeftovers(std::vector<Leftover>* leftovers, LeftoverSearch* searched, std::string* failure);

// What a run makes in the user's temporary folder for its generated cases:
// a folder "grc<digits>-cases" and, under Wine, a file "grc<digits>-calls.log".
std::wstring CaseFolderName(const std::wstring& digits);
std::wstring CallLogName(const std::wstring& digits);

// The full paths of such folders and files that killed runs left there.
bool FindTemporaryLeftovers(std::vector<std::wstring>* paths, std::string* failure);

// Deletes one: a file, or a folder with the plain files in it.
bool DeleteTemporaryLeftover(const std::wstring& path, std::string* failure);
