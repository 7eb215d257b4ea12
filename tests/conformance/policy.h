// What the local security policy holds, read and undone through the LSA,
// independently of the program under test.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "decisions.h"

typedef Sid SidBytes;  // BYTE is unsigned char

// The SID an account name resolves to. False with *error set when it does not.
bool LookupSid(const std::wstring& name, SidBytes* sid, DWORD* error);

// The SID with `authority` (below 2^32) and the sub-authorities, as bytes.
SidBytes MakeSid(DWORD authority, const std::vector<DWORD>& subAuthorities);

// "S-1-..." as ConvertSidToStringSidW writes it; empty when it refuses.
std::wstring SidText(const SidBytes& sid);

// Whether LookupAccountSidW knows an account for the SID; *error is its
// error when it does not.
bool SidResolves(const SidBytes& sid, DWORD* error);

// "DOMAIN\name (S-1-...)", or the SID string alone when no name maps to it.
std::string DescribeSid(const SidBytes& sid);

// The account's name and its domain, as this machine's language has them.
bool NameOfSid(const SidBytes& sid, std::wstring* name, std::wstring* domain);

// The rights the policy holds for the SID (none when it has no entry).
bool ReadRights(const SidBytes& sid, std::vector<std::wstring>* rights, std::string* failure);

// Every account the policy lists, each with every right it holds directly
// (LsaEnumerateAccountsWithUserRight with no right, which asks for
// POLICY_VIEW_LOCAL_INFORMATION; nothing when it lists none).
bool ReadPolicy(PolicySnapshot* snapshot, std::string* failure);

// Takes exactly the named rights from the SID's entry; any other right it
// holds stays. The only take-back used on accounts this program did not make.
bool RemoveRights(const SidBytes& sid, const std::vector<std::wstring>& rights, std::string* failure);

// Gives the SID back exactly the named rights, which a run took from it.
bool AddRights(const SidBytes& sid, const std::vector<std::wstring>& rights, std::string* failure);

// Removes every right of an account this program made, and the account's
// entry with them. Never for an account it did not make.
bool ForgetMadeAccount(const SidBytes& sid, std::string* failure);

// How many times `right` appears in `rights`.
size_t CountRight(const std::vector<std::wstring>& rights, const std::wstring& right);
