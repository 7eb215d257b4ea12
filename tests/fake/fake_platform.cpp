/*
 * Stands in for the Windows heap, message, console, command-line, account lookup and LSA calls
 * with plain C++ over one global FakePlatform that a test scripts and then inspects. Each call
 * appends its name to `calls`, and those that can be made to fail go through Call, which also
 * picks the scripted failing occurrence. Heap blocks are real malloc blocks, tracked in liveBlocks
 * with their sizes, so the lookups and LSA calls can insist that their SID and buffer arguments
 * are live heap blocks at least as large as claimed. Message texts and LSA enumeration blocks are
 * counted in liveTexts and liveLsaBlocks, and ResetFake frees leftover heap blocks before
 * replacing the state.
 */
#include "fake/fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The single state that every fake call reads and writes; Fake hands it to tests.
FakePlatform g_fake;
// Only the addresses of these three are used, as the process heap, stderr and policy handles, so a
// handle is valid only if it points at the matching one.
int g_heap;
int g_stderrHandle;
int g_policy;
// HeapFree always leaves this as the last error, so a caller that reads GetLastError after freeing
// gets this instead of its own earlier code.
constexpr DWORD kHeapFreeError = 0xF4EE;

// Records a call and says whether it is the one to fail.
bool Call(const char* name) {
  g_fake.calls.push_back(name);
  // The count includes this call, since it was pushed first. With occurrence 2, the second call of
  // that name is the failing one; occurrence 0 never matches, because the count here is at least
  // 1.
  return g_fake.failure.call == name && CountCalls(name) == g_fake.failure.occurrence;
}

const FakeAccount* FindAccount(const WCHAR* name) {
  for (const FakeAccount& account : g_fake.accounts) {
    // The comparison is exact and case-sensitive, so a name with a domain prefix finds nothing
    // unless an account is stored that way.
    if (account.name == name) return &account;
  }
  return nullptr;
}

const FakeAccount* FindAccountBySid(const unsigned char* sid) {
  for (const FakeAccount& account : g_fake.accounts) {
    // Byte 1 of a SID is its sub-authority count, so 8 + 4 * count is its full length. For
    // example, a count of 2 gives 16 bytes, and only a stored SID of exactly that length with
    // equal bytes matches.
    if (account.sid.size() >= 8 && account.sid.size() == 8 + 4 * size_t{sid[1]} &&
        std::memcmp(account.sid.data(), sid, account.sid.size()) == 0) {
      return &account;
    }
  }
  return nullptr;
}

}  // namespace

FakePlatform& Fake() { return g_fake; }

void ResetFake() {
  // Heap blocks the code under test leaked are freed so that leaks do not pile up across tests;
  // texts and LSA blocks are only counted and are not freed here.
  for (auto& block : g_fake.liveBlocks) std::free(block.first);
  // Every field returns to its default, including the scripted failure and the recorded calls.
  g_fake = FakePlatform();
  SetLastError(0);
}

int CountCalls(const std::string& name) {
  return static_cast<int>(std::count(g_fake.calls.begin(), g_fake.calls.end(), name));
}

HANDLE GetProcessHeap() { return &g_heap; }

void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  // A scripted failure, a foreign heap or any nonzero flag gives null without touching the last
  // error; the call is still recorded.
  if (Call("HeapAlloc") || heap != &g_heap || flags != 0) return nullptr;
  // A zero-byte request still gets a distinct block so it can be tracked and freed; the fill makes
  // code that reads before writing see nonzero bytes.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  std::memset(block, 0xA5, bytes);
  g_fake.liveBlocks[block] = bytes;
  return block;
}

void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, SIZE_T bytes) {
  if (Call("HeapReAlloc") || heap != &g_heap || flags != 0 || g_fake.liveBlocks.count(block) == 0)
    return nullptr;
  // Always move, so that a caller still holding the old address is caught.
  void* moved = std::malloc(bytes == 0 ? 1 : bytes);
  // Only the smaller of the old and new sizes is copied: 40 bytes grown to 100 copies 40 and
  // leaves the rest unset.
  std::memcpy(moved, block, std::min(bytes, g_fake.liveBlocks[block]));
  std::free(block);
  g_fake.liveBlocks.erase(block);
  // The new size is recorded so that later calls can check size claims against it.
  g_fake.liveBlocks[moved] = bytes;
  return moved;
}

BOOL HeapFree(HANDLE heap, DWORD flags, void* block) {
  // HeapFree cannot be scripted to fail, so it records its name directly instead of going through
  // Call.
  g_fake.calls.push_back("HeapFree");
  // Windows does not promise to keep the last error here: a caller that needs
  // an earlier code must save it.
  SetLastError(kHeapFreeError);
  // erase returns 0 for a block that is not live, so a double free or a stray pointer is counted
  // in badFrees and never reaches free.
  if (heap != &g_heap || flags != 0 || g_fake.liveBlocks.erase(block) == 0) {
    ++g_fake.badFrees;
    return FALSE;
  }
  std::free(block);
  return TRUE;
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer,
                     DWORD minimumSize, va_list* arguments) {
  // The call, code and language are recorded before any check, so a test also sees attempts that
  // failed.
  const bool failing = Call("FormatMessageA");
  g_fake.formattedCodes.push_back(messageId);
  g_fake.formattedLanguages.push_back(languageId);
  auto found = g_fake.messages.find(messageId);
  DWORD error = 0;
  // A scripted failure takes precedence over every parameter check and leaves the scripted value
  // as the last error.
  if (failing) {
    SetLastError(g_fake.failure.value);
    return 0;
  }
  // Only one exact flags value with no source, minimum size or arguments is accepted; anything
  // else fails with an invalid parameter.
  if (flags != 0x1100 || source != nullptr || minimumSize != 0 || arguments != nullptr) {
    error = ERROR_INVALID_PARAMETER;
  } else if (languageId != 0 && languageId != g_fake.userLanguage) {
    error = ERROR_RESOURCE_LANG_NOT_FOUND;
  } else if (languageId != 0 && g_fake.userLanguageError != 0) {
    error = g_fake.userLanguageError;
  } else if (found == g_fake.messages.end()) {
    error = ERROR_MR_MID_NOT_FOUND;
  }
  if (error != 0) {
    SetLastError(error);
    return 0;
  }
  // `buffer` actually receives a pointer to a new text, which the caller must give to LocalFree;
  // liveTexts counts it until then. The return value is the length without the terminator.
  char* text = static_cast<char*>(std::malloc(found->second.size() + 1));
  std::memcpy(text, found->second.c_str(), found->second.size() + 1);
  *reinterpret_cast<char**>(buffer) = text;
  ++g_fake.liveTexts;
  return static_cast<DWORD>(found->second.size());
}

LANGID GetUserDefaultLangID() {
  g_fake.calls.push_back("GetUserDefaultLangID");
  return g_fake.userLanguage;
}

HLOCAL LocalFree(HLOCAL memory) {
  g_fake.calls.push_back("LocalFree");
  // Null is accepted and leaves liveTexts alone; any other pointer is counted as a returned text.
  if (memory != nullptr) --g_fake.liveTexts;
  std::free(memory);
  return nullptr;
}

HANDLE GetStdHandle(DWORD which) {
  g_fake.calls.push_back("GetStdHandle");
  // Only the stderr handle is handed out, and WriteFile accepts no other.
  return which == STD_ERROR_HANDLE ? &g_stderrHandle : nullptr;
}

WCHAR* GetCommandLineW() {
  g_fake.calls.push_back("GetCommandLineW");
  // The pointer aims into commandLine itself, so it stays valid only until the test changes it or
  // resets the fake.
  return &g_fake.commandLine[0];
}

// Writes through to descriptor 2, so a test capturing stderr sees the real order.
BOOL WriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written, OVERLAPPED* overlapped) {
  if (Call("WriteFile")) return FALSE;
  // A null `written` or overlapped I/O is refused. The byte count from write is stored as is and
  // the call still reports success.
  if (file != &g_stderrHandle || overlapped != nullptr || written == nullptr) return FALSE;
  *written = static_cast<DWORD>(write(STDERR_FILENO, bytes, count));
  return TRUE;
}

NTSTATUS LsaOpenPolicy(LSA_UNICODE_STRING* systemName, LSA_OBJECT_ATTRIBUTES* attributes,
                       ACCESS_MASK desiredAccess, LSA_HANDLE* policy) {
  bool failing = Call("LsaOpenPolicy");
  // The arguments are recorded before the failure check, so a test can inspect what a failed open
  // asked for. `attributes` is read in every case, so it must not be null.
  g_fake.openHadSystemName = systemName != nullptr;
  g_fake.openAttributes = *attributes;
  g_fake.openAccess = desiredAccess;
  // On failure the policy output is left unwritten and openPolicies is unchanged.
  if (failing) return static_cast<NTSTATUS>(g_fake.failure.value);
  *policy = &g_policy;
  // openPolicies counts handles not yet closed, and the account-rights calls below require exactly
  // one.
  ++g_fake.openPolicies;
  return 0;
}

NTSTATUS LsaAddAccountRights(LSA_HANDLE policy, PSID account, LSA_UNICODE_STRING* rights, ULONG count) {
  bool failing = Call("LsaAddAccountRights");
  // These checks come before the scripted failure, so a wrong handle, a second open policy, or a
  // SID that is not a live heap block gives STATUS_INVALID_PARAMETER even when a failure is
  // scripted.
  if (policy != &g_policy || g_fake.openPolicies != 1 || g_fake.liveBlocks.count(account) == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  const unsigned char* sid = static_cast<const unsigned char*>(account);
  // The SID is copied by its own sub-authority count; for example, a count of 1 copies 12 bytes.
  g_fake.addedSid.assign(sid, sid + 8 + 4 * sid[1]);
  // Only the first right is recorded, together with its descriptor so a test can check Length and
  // MaximumLength. Length is in bytes, hence the division.
  g_fake.addedDescriptor = rights[0];
  g_fake.addedRight.assign(rights[0].Buffer, rights[0].Length / sizeof(WCHAR));
  g_fake.addedCount = count;
  // Even a failing add has recorded what it was asked to do.
  return failing ? static_cast<NTSTATUS>(g_fake.failure.value) : 0;
}

NTSTATUS LsaEnumerateAccountRights(LSA_HANDLE policy, PSID account, LSA_UNICODE_STRING** rights,
                                   ULONG* count) {
  bool failing = Call("LsaEnumerateAccountRights");
  if (policy != &g_policy || g_fake.openPolicies != 1 || g_fake.liveBlocks.count(account) == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  const unsigned char* sid = static_cast<const unsigned char*>(account);
  g_fake.enumeratedSid.assign(sid, sid + 8 + 4 * sid[1]);
  // Poisoned, as a failing call may leave them.
  *rights = reinterpret_cast<LSA_UNICODE_STRING*>(0x5EED);
  *count = 0xC0C0;
  // Failure returns with the outputs still holding the marker values, so a caller that frees them
  // anyway is caught by LsaFreeMemory.
  if (failing) return static_cast<NTSTATUS>(g_fake.failure.value);
  // An empty heldRights stands for a missing account object: the outputs become null and zero and
  // no block is handed out.
  if (g_fake.heldRights.empty()) {
    *rights = nullptr;
    *count = 0;
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // One block, as Windows hands it over: descriptors, then texts without terminators.
  size_t bytes = g_fake.heldRights.size() * sizeof(LSA_UNICODE_STRING);
  for (const std::u16string& right : g_fake.heldRights) bytes += right.size() * sizeof(WCHAR);
  LSA_UNICODE_STRING* described = static_cast<LSA_UNICODE_STRING*>(std::malloc(bytes));
  WCHAR* text = reinterpret_cast<WCHAR*>(described + g_fake.heldRights.size());
  for (size_t i = 0; i < g_fake.heldRights.size(); ++i) {
    const std::u16string& right = g_fake.heldRights[i];
    // Length and MaximumLength are in bytes and equal because no terminator is stored, so a reader
    // must go by Length.
    described[i].Length = static_cast<USHORT>(right.size() * sizeof(WCHAR));
    described[i].MaximumLength = described[i].Length;
    described[i].Buffer = text;
    std::memcpy(text, right.data(), right.size() * sizeof(WCHAR));
    text += right.size();
  }
  // This block comes from malloc and is not in liveBlocks; it is counted here until LsaFreeMemory
  // gives it back.
  ++g_fake.liveLsaBlocks;
  *rights = described;
  *count = static_cast<ULONG>(g_fake.heldRights.size());
  return 0;
}

NTSTATUS LsaRemoveAccountRights(LSA_HANDLE policy, PSID account, BOOLEAN allRights,
                                LSA_UNICODE_STRING* rights, ULONG count) {
  bool failing = Call("LsaRemoveAccountRights");
  if (policy != &g_policy || g_fake.openPolicies != 1 || g_fake.liveBlocks.count(account) == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  const unsigned char* sid = static_cast<const unsigned char*>(account);
  g_fake.removedSid.assign(sid, sid + 8 + 4 * sid[1]);
  g_fake.removedAllRights = allRights;
  g_fake.removedRights.clear();
  // Each right passed is recorded. With count 0, the list stays empty and removedDescriptor keeps
  // its previous value.
  for (ULONG i = 0; i < count; ++i) {
    g_fake.removedRights.emplace_back(rights[i].Buffer, rights[i].Length / sizeof(WCHAR));
  }
  if (count > 0) g_fake.removedDescriptor = rights[0];
  if (failing) return static_cast<NTSTATUS>(g_fake.failure.value);
  // A removal never changes heldRights; only an empty list makes the status report a missing
  // account.
  if (g_fake.heldRights.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  return 0;
}

NTSTATUS LsaFreeMemory(void* buffer) {
  g_fake.calls.push_back("LsaFreeMemory");
  // Freeing null, or the marker left by a failed enumeration, counts as a bad free and never
  // reaches free.
  if (buffer == nullptr || buffer == reinterpret_cast<void*>(0x5EED)) {
    ++g_fake.badFrees;
    return STATUS_INVALID_PARAMETER;
  }
  --g_fake.liveLsaBlocks;
  std::free(buffer);
  return 0;
}

NTSTATUS LsaClose(LSA_HANDLE policy) {
  bool failing = Call("LsaClose");
  // Closing when no policy is open, such as a second close, reports an invalid handle and keeps
  // the count from going below zero.
  if (policy != &g_policy || g_fake.openPolicies == 0) return STATUS_INVALID_HANDLE;
  --g_fake.openPolicies;  // a failing close still releases the handle, as Windows does
  return failing ? static_cast<NTSTATUS>(g_fake.failure.value) : 0;
}

BOOL LookupAccountNameW(const WCHAR* systemName, const WCHAR* accountName, PSID sid, DWORD* sidBytes,
                        WCHAR* domainName, DWORD* domainChars, SID_NAME_USE* use) {
  bool failing = Call("LookupAccountNameW");
  // The name and the claimed sizes are recorded before validation, so each pass of a
  // size-then-fetch pattern is visible to the test.
  ++g_fake.lookups;
  g_fake.lookedUpNames.push_back(accountName);
  g_fake.lookupSidBytes.push_back(*sidBytes);
  g_fake.lookupDomainChars.push_back(*domainChars);
  // The sizes the caller claims must be what its blocks hold.
  auto sidBlock = g_fake.liveBlocks.find(sid);
  auto domainBlock = g_fake.liveBlocks.find(domainName);
  // Both buffers must be live heap blocks at least as large as claimed, with domainChars counted
  // in WCHARs: a claim of 10 needs 20 bytes. A non-null system name is refused.
  if (systemName != nullptr || sidBlock == g_fake.liveBlocks.end() || sidBlock->second < *sidBytes ||
      domainBlock == g_fake.liveBlocks.end() || domainBlock->second < *domainChars * sizeof(WCHAR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (failing) {
    SetLastError(g_fake.failure.value);
    return FALSE;
  }
  const FakeAccount* account = FindAccount(accountName);
  // A name not in `accounts` gives unmappedError and leaves the size outputs untouched.
  if (account == nullptr) {
    SetLastError(g_fake.unmappedError);
    return FALSE;
  }
  DWORD neededSid = static_cast<DWORD>(account->sid.size());
  // claimedDomainChars lets a test demand more than the real domain needs; otherwise the need is
  // the domain's length plus the terminator.
  DWORD neededDomain = account->claimedDomainChars != 0 ? account->claimedDomainChars
                                                        : static_cast<DWORD>(account->domain.size() + 1);
  // If either buffer is short, both needed sizes are written back, so the caller can allocate once
  // and retry. For example, a 7-character domain needs 8.
  if (*sidBytes < neededSid || *domainChars < neededDomain) {
    *sidBytes = neededSid;
    *domainChars = neededDomain;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, account->sid.data(), neededSid);
  // On success, domainChars becomes the needed count less one, and sidBytes is left as the caller
  // claimed.
  std::memcpy(domainName, account->domain.c_str(), neededDomain * sizeof(WCHAR));
  *domainChars = neededDomain - 1;
  *use = SidTypeUser;
  return TRUE;
}

BOOL LookupAccountSidW(const WCHAR* systemName, PSID sid, WCHAR* name, DWORD* nameChars, WCHAR* domainName,
                       DWORD* domainChars, SID_NAME_USE* use) {
  bool failing = Call("LookupAccountSidW");
  ++g_fake.sidLookups;
  g_fake.sidLookupNameChars.push_back(*nameChars);
  g_fake.sidLookupDomainChars.push_back(*domainChars);
  // The SID must be a whole block of the heap, exactly its size; the sizes
  // the caller claims must be what its blocks hold.
  auto sidBlock = g_fake.liveBlocks.find(sid);
  auto nameBlock = g_fake.liveBlocks.find(name);
  auto domainBlock = g_fake.liveBlocks.find(domainName);
  const unsigned char* bytes = static_cast<const unsigned char*>(sid);
  // Unlike the name lookup, the SID block must be exactly as long as its count says, for example
  // 16 bytes for a count of 2.
  if (systemName != nullptr || sidBlock == g_fake.liveBlocks.end() || sidBlock->second < 8 ||
      sidBlock->second != 8 + 4 * size_t{bytes[1]} || nameBlock == g_fake.liveBlocks.end() ||
      nameBlock->second < *nameChars * sizeof(WCHAR) || domainBlock == g_fake.liveBlocks.end() ||
      domainBlock->second < *domainChars * sizeof(WCHAR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A SID is recorded only after the arguments pass, so lookedUpSids holds only SIDs of the right
  // length.
  g_fake.lookedUpSids.emplace_back(bytes, bytes + sidBlock->second);
  if (failing) {
    SetLastError(g_fake.failure.value);
    return FALSE;
  }
  const FakeAccount* account = FindAccountBySid(bytes);
  if (account == nullptr) {
    SetLastError(g_fake.unmappedError);
    return FALSE;
  }
  // claimedNameChars works the same way claimedDomainChars does.
  DWORD neededName = account->claimedNameChars != 0 ? account->claimedNameChars
                                                    : static_cast<DWORD>(account->name.size() + 1);
  DWORD neededDomain = account->claimedDomainChars != 0 ? account->claimedDomainChars
                                                        : static_cast<DWORD>(account->domain.size() + 1);
  if (*nameChars < neededName || *domainChars < neededDomain) {
    *nameChars = neededName;
    *domainChars = neededDomain;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // On success, both counts drop the terminator: "root" needs 5 but reports 4.
  std::memcpy(name, account->name.c_str(), (account->name.size() + 1) * sizeof(WCHAR));
  std::memcpy(domainName, account->domain.c_str(), (account->domain.size() + 1) * sizeof(WCHAR));
  *nameChars = static_cast<DWORD>(account->name.size());
  *domainChars = static_cast<DWORD>(account->domain.size());
  *use = SidTypeUser;
  return TRUE;
}
