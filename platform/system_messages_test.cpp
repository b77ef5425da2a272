/*
 * Checks the form of the message lines and where they come from. One group of tests looks only at
 * the shape of the text, the others tell table texts from the generic line by whether the code's
 * number appears in it. MapErrno supplies a code that the table does not hold.
 */
#include "platform/system_messages.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <string>

namespace {

// The size check comes first so that size() - 2 cannot wrap around, and it also rejects a bare CR
// LF. The first CR or LF must be the one that ends the text: "a\r\nb\r\n" fails because the first
// is at 1 while size() - 2 is 4.
bool IsOneLine(const std::string& text) {
  return text.size() > 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 &&
         text.find_first_of("\r\n") == text.size() - 2;
}

TEST(SystemMessageTest, EveryCodeAnswersOneLineEndingInCrLf) {
  // The codes are written out by hand, so a new table entry is covered only once it is added here
  // too. The last four take the generic line.
  const ApiRet codes[] = {NO_ERROR,
                          ERROR_FILE_NOT_FOUND,
                          ERROR_PATH_NOT_FOUND,
                          ERROR_TOO_MANY_OPEN_FILES,
                          ERROR_ACCESS_DENIED,
                          ERROR_INVALID_HANDLE,
                          ERROR_NOT_ENOUGH_MEMORY,
                          ERROR_NOT_SAME_DEVICE,
                          ERROR_NO_MORE_FILES,
                          ERROR_SHARING_VIOLATION,
                          ERROR_FILE_EXISTS,
                          ERROR_INVALID_PARAMETER,
                          ERROR_SEM_OWNER_DIED,
                          ERROR_OPEN_FAILED,
                          ERROR_DISK_FULL,
                          ERROR_BAD_EXE_FORMAT,
                          ERROR_FILENAME_EXCED_RANGE,
                          ERROR_PIPE_NOT_CONNECTED,
                          ERROR_ALREADY_POSTED,
                          ERROR_ALREADY_RESET,
                          ERROR_TIMEOUT,
                          1,
                          255,
                          MapErrno(ELOOP),
                          0xFFFFFFFFu};
  for (ApiRet code : codes) {
    std::string text;
    EXPECT_EQ(GetSystemMessage(code, text), NO_ERROR) << code;
    EXPECT_TRUE(IsOneLine(text)) << code << ": " << text;
  }
}

TEST(SystemMessageTest, KnownCodesHaveTextsOfTheirOwn) {
  std::string notFound, denied;
  ASSERT_EQ(GetSystemMessage(ERROR_FILE_NOT_FOUND, notFound), NO_ERROR);
  ASSERT_EQ(GetSystemMessage(ERROR_ACCESS_DENIED, denied), NO_ERROR);
  EXPECT_NE(notFound, denied);
  // The generic line for this code would read "Error 2 occurred.", so a text without the digit
  // must come from the table.
  EXPECT_EQ(notFound.find('2'), std::string::npos);
}

TEST(SystemMessageTest, UnknownCodeGetsALineNamingTheNumber) {
  const ApiRet unknown[] = {1, 255, 4711, MapErrno(ELOOP), 4294967295u};
  for (ApiRet code : unknown) {
    std::string text;
    ASSERT_EQ(GetSystemMessage(code, text), NO_ERROR);
    EXPECT_NE(text.find(std::to_string(code)), std::string::npos) << text;
  }
}

TEST(SystemMessageTest, ErrnoWithoutAMappingGetsACodeOutsideTheTable) {
  // The errno is added to the base, so subtracting the base from such a code gives the errno back.
  EXPECT_EQ(MapErrno(ELOOP), kUnmappedErrnoBase + ELOOP);
  EXPECT_EQ(MapErrno(0), NO_ERROR);
}

}  // namespace
