/*
 * Turns a result code into a line of text by searching a constant table from the start, and prints
 * the number into a generic line when no entry matches. The table is the only data that calls
 * share and it is never written, so threads need no lock as long as each passes its own string.
 */
#include "platform/system_messages.h"

#include <cstdio>

namespace {

struct SystemMessage {
  ApiRet code;
  const char* text;
};

// One line each, without the line end; GetSystemMessage adds CR LF.
constexpr SystemMessage kSystemMessages[] = {
    {NO_ERROR, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The file cannot be found."},
    {ERROR_PATH_NOT_FOUND, "The path cannot be found."},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory."},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to a different file system."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process."},
    {ERROR_FILE_EXISTS, "The file already exists."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_SEM_OWNER_DIED, "The owner of the semaphore ended while holding it."},
    {ERROR_OPEN_FAILED, "The file cannot be opened."},
    {ERROR_BUFFER_OVERFLOW, "The file is larger than the daemon takes."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_BAD_EXE_FORMAT, "The program is not a valid executable."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name is too long."},
    {ERROR_DIRECTORY, "A link or another kind of file is in the way."},
    {ERROR_PIPE_NOT_CONNECTED, "The pipe is not connected."},
    {ERROR_ALREADY_POSTED, "The event is already posted."},
    {ERROR_ALREADY_RESET, "The event is already reset."},
    {ERROR_TIMEOUT, "The wait timed out."},
};

}  // namespace

ApiRet GetSystemMessage(ApiRet code, std::string& text) {
  // The first match wins: if a code were listed twice, its second text would never show. Otherwise
  // the order of the table does not matter.
  for (const SystemMessage& message : kSystemMessages) {
    if (message.code == code) {
      text = message.text;
      text += "\r\n";
      return NO_ERROR;
    }
  }
  // The longest line comes from 4294967295: 6 characters before the number, 10 digits, 10 after it
  // and CR LF make 28, plus the terminating null, so 64 is ample.
  char line[64];
  std::snprintf(line, sizeof line, "Error %u occurred.\r\n", static_cast<unsigned>(code));
  text = line;
  return NO_ERROR;
}
