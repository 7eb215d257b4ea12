// The system message table: the English Windows texts of the codes this
// platform produces, in US English, the only language it has.
#include <cstdlib>
#include <cstring>

#include "platform/host/file_errors.h"
#include "platform/system_services.h"

namespace {

constexpr LANGID kEnglishUs = 0x0409;

struct Message {
  DWORD code;
  const char* text;
};

// Looked up by a linear scan that keeps going after a match, so a code listed twice would yield
// its last text. Each text ends in a line break, which counts in the length returned: "Access is
// denied.\n" is 18 characters.
const Message kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\n"},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file.\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\n"},
    {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved.\n"},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error.\n"},
    {ERROR_NO_SUCH_PRIVILEGE, "A specified privilege does not exist.\n"},
    {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done.\n"},
    {ERROR_INVALID_SID, "The security ID structure is invalid.\n"},
    {ERROR_INTERNAL_DB_CORRUPTION,
     "Unable to complete the requested operation because of either a catastrophic media failure "
     "or a data structure corruption on the disk.\n"},
    {ERROR_INTERNAL_ERROR, "An internal error occurred.\n"},
};

}  // namespace

// The only language the table has, so an ID from here always passes the language check in
// FormatMessageA.
LANGID GetUserDefaultLangID() { return kEnglishUs; }

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` holds the address of a char pointer that receives
// a malloc'd copy of the text, to be released with LocalFree. The result is the text's length
// without its terminator, or 0 with the last error set.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer,
                     DWORD minimumSize, va_list* arguments) {
  (void)arguments;
  // Only what the tool asks for: a system message in an allocated buffer.
  if (flags != (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM) || source != nullptr ||
      buffer == nullptr || minimumSize != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Cleared before any later failure, so a caller that frees the text after an error frees a null
  // pointer.
  char** textOut = reinterpret_cast<char**>(buffer);
  *textOut = nullptr;
  const char* found = nullptr;
  for (const Message& message : kMessages) {
    if (message.code == messageId) found = message.text;
  }
  if (found == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Checked only after the lookup: an unknown code in another language reports
  // ERROR_MR_MID_NOT_FOUND. A language of 0 takes the default.
  if (languageId != 0 && languageId != kEnglishUs) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  // For "Access is denied.\n", 19 bytes are allocated and copied with the terminator, and 18 is
  // returned.
  size_t length = std::strlen(found);
  char* text = static_cast<char*>(std::malloc(length + 1));
  if (text == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::memcpy(text, found, length + 1);
  *textOut = text;
  return static_cast<DWORD>(length);
}

// Frees what FormatMessageA allocated with malloc; null is the success result.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
