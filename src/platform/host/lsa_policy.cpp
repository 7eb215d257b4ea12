// The local policy over the host's policy store.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/host/host_sid.h"
#include "platform/host/known_rights.h"
#include "platform/host/policy_store.h"
#include "platform/host/utf.h"
#include "platform/security_authority.h"

namespace {

constexpr unsigned kPolicyMagic = 0x4C534150;  // "LSAP"

struct Policy {
  unsigned magic;
  PolicyStore store;
};

Policy* PolicyFromHandle(LSA_HANDLE handle) {
  Policy* policy = static_cast<Policy*>(handle);
  return policy != nullptr && policy->magic == kPolicyMagic ? policy : nullptr;
}

bool RightName(const LSA_UNICODE_STRING& right, std::string* name) {
  if (right.Length % sizeof(WCHAR) != 0 || right.Length > right.MaximumLength ||
      (right.Length > 0 && right.Buffer == nullptr)) {
    return false;
  }
  return Utf16ToUtf8(right.Buffer, right.Length / sizeof(WCHAR), name);
}

// Every right named is a right this platform knows, in `names`.
NTSTATUS KnownRightNames(const LSA_UNICODE_STRING* rights, ULONG count, std::vector<std::string>* names) {
  if (rights == nullptr || count == 0) return STATUS_INVALID_PARAMETER;
  names->assign(count, std::string());
  for (ULONG i = 0; i < count; ++i) {
    if (!RightName(rights[i], &(*names)[i])) return STATUS_INVALID_PARAMETER;
    if (!IsKnownRight((*names)[i])) return STATUS_NO_SUCH_PRIVILEGE;
  }
  return STATUS_SUCCESS;
}

// The rights as Windows hands them over: one block, the descriptors first and
// their texts after them, released with LsaFreeMemory.
NTSTATUS DescribeRights(const std::vector<std::u16string>& names, LSA_UNICODE_STRING** rights) {
  size_t bytes = names.size() * sizeof(LSA_UNICODE_STRING);
  for (const std::u16string& name : names) bytes += (name.size() + 1) * sizeof(WCHAR);
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) return STATUS_NO_MEMORY;
  LSA_UNICODE_STRING* described = static_cast<LSA_UNICODE_STRING*>(block);
  WCHAR* text = reinterpret_cast<WCHAR*>(described + names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    described[i].Length = static_cast<USHORT>(names[i].size() * sizeof(WCHAR));
    described[i].MaximumLength = static_cast<USHORT>(described[i].Length + sizeof(WCHAR));
    described[i].Buffer = text;
    std::memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
    text += names[i].size() + 1;
  }
  *rights = described;
  return STATUS_SUCCESS;
}

}  // namespace

// Running out of memory in a C++ allocation ends a call with
// STATUS_NO_MEMORY, never an abort. The allocations that are not C++'s (the
// message texts' malloc) report their own failure.
NTSTATUS LsaOpenPolicy(LSA_UNICODE_STRING* systemName, LSA_OBJECT_ATTRIBUTES* attributes,
                       ACCESS_MASK desiredAccess, LSA_HANDLE* policy) {
  (void)desiredAccess;
  if (policy == nullptr || attributes == nullptr) return STATUS_INVALID_PARAMETER;
  *policy = nullptr;
  if (systemName != nullptr && systemName->Length != 0) return STATUS_INVALID_PARAMETER;  // local only
  Policy* opened = nullptr;
  try {
    opened = new Policy{kPolicyMagic, PolicyStore()};
    NTSTATUS status = OpenPolicyStore(PolicyStorePath(), &opened->store);
    if (status != STATUS_SUCCESS) {
      delete opened;
      return status;
    }
  } catch (const std::bad_alloc&) {
    delete opened;
    return STATUS_NO_MEMORY;
  }
  *policy = opened;
  return STATUS_SUCCESS;
}

NTSTATUS LsaAddAccountRights(LSA_HANDLE handle, PSID account, LSA_UNICODE_STRING* rights, ULONG count) {
  Policy* policy = PolicyFromHandle(handle);
  if (policy == nullptr) return STATUS_INVALID_HANDLE;
  try {
    std::string sid;
    if (!FormatSid(account, &sid)) return STATUS_INVALID_PARAMETER;
    // Every right is checked before any is added: one unknown right adds none.
    std::vector<std::string> names;
    NTSTATUS known = KnownRightNames(rights, count, &names);
    if (known != STATUS_SUCCESS) return known;
    for (const std::string& name : names) {
      NTSTATUS status = AddPolicyGrant(&policy->store, PolicyGrant{sid, name});
      if (status != STATUS_SUCCESS) return status;
    }
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS LsaRemoveAccountRights(LSA_HANDLE handle, PSID account, BOOLEAN allRights,
                                LSA_UNICODE_STRING* rights, ULONG count) {
  Policy* policy = PolicyFromHandle(handle);
  if (policy == nullptr) return STATUS_INVALID_HANDLE;
  // The tool never removes every right; neither does this platform.
  if (allRights) return STATUS_INVALID_PARAMETER;
  try {
    std::string sid;
    if (!FormatSid(account, &sid)) return STATUS_INVALID_PARAMETER;
    std::vector<std::string> names;
    NTSTATUS known = KnownRightNames(rights, count, &names);
    if (known != STATUS_SUCCESS) {
      // An account the policy holds nothing for is not there, whatever was named.
      std::vector<std::string> held;
      ListPolicyGrants(policy->store, sid, &held);
      return held.empty() ? STATUS_OBJECT_NAME_NOT_FOUND : known;
    }
    for (const std::string& name : names) {
      NTSTATUS status = RemovePolicyGrant(&policy->store, PolicyGrant{sid, name});
      if (status != STATUS_SUCCESS) return status;
    }
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS LsaEnumerateAccountRights(LSA_HANDLE handle, PSID account, LSA_UNICODE_STRING** rights,
                                   ULONG* count) {
  Policy* policy = PolicyFromHandle(handle);
  if (policy == nullptr) return STATUS_INVALID_HANDLE;
  if (rights == nullptr || count == nullptr) return STATUS_INVALID_PARAMETER;
  *rights = nullptr;
  *count = 0;
  try {
    std::string sid;
    if (!FormatSid(account, &sid)) return STATUS_INVALID_PARAMETER;
    std::vector<std::string> held;
    ListPolicyGrants(policy->store, sid, &held);
    if (held.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
    std::vector<std::u16string> names;
    for (const std::string& name : held) {
      names.push_back(Utf8ToUtf16String(name));
      // A descriptor counts its bytes in 16 bits; no right is that long.
      if (names.back().size() >= 0x7FFF) return STATUS_INTERNAL_DB_CORRUPTION;
    }
    NTSTATUS status = DescribeRights(names, rights);
    if (status != STATUS_SUCCESS) return status;
    *count = static_cast<ULONG>(names.size());
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS LsaFreeMemory(void* buffer) {
  std::free(buffer);
  return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE handle) {
  Policy* policy = PolicyFromHandle(handle);
  if (policy == nullptr) return STATUS_INVALID_HANDLE;
  policy->magic = 0;
  ClosePolicyStore(&policy->store);
  delete policy;
  return STATUS_SUCCESS;
}
