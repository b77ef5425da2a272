// Result codes of the platform layer.
//
// Every platform operation answers a 32-bit code in the style of the OS/2
// Control Program: 0 is success, anything else names the failure. errno values
// are mapped onto these in one place (MapErrno); an errno without a mapping is
// passed as kUnmappedErrnoBase + errno, a range the message table does not know.
// Safe to call from any thread.
#pragma once

#include <cstdint>

using ApiRet = uint32_t;

constexpr ApiRet NO_ERROR = 0;
constexpr ApiRet ERROR_FILE_NOT_FOUND = 2;
constexpr ApiRet ERROR_PATH_NOT_FOUND = 3;
constexpr ApiRet ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr ApiRet ERROR_ACCESS_DENIED = 5;
constexpr ApiRet ERROR_INVALID_HANDLE = 6;
constexpr ApiRet ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr ApiRet ERROR_NOT_SAME_DEVICE = 17;
constexpr ApiRet ERROR_NO_MORE_FILES = 18;
constexpr ApiRet ERROR_CRC = 23;  // data error: a download whose SHA256 is not the job's
constexpr ApiRet ERROR_SHARING_VIOLATION = 32;
constexpr ApiRet ERROR_NOT_SUPPORTED = 50;
constexpr ApiRet ERROR_FILE_EXISTS = 80;
constexpr ApiRet ERROR_INVALID_PARAMETER = 87;
constexpr ApiRet ERROR_SEM_OWNER_DIED = 105;
constexpr ApiRet ERROR_OPEN_FAILED = 110;
constexpr ApiRet ERROR_BUFFER_OVERFLOW = 111;
constexpr ApiRet ERROR_DISK_FULL = 112;
constexpr ApiRet ERROR_BAD_EXE_FORMAT = 193;
constexpr ApiRet ERROR_FILENAME_EXCED_RANGE = 206;
// A symbolic link, or a file where a folder should be (or the reverse), is in
// the way of a path that is never followed through links.
constexpr ApiRet ERROR_DIRECTORY = 267;
constexpr ApiRet ERROR_PIPE_NOT_CONNECTED = 233;
constexpr ApiRet ERROR_ALREADY_POSTED = 299;
constexpr ApiRet ERROR_ALREADY_RESET = 300;
constexpr ApiRet ERROR_TIMEOUT = 640;

constexpr ApiRet kUnmappedErrnoBase = 10000;

// The code for an errno value (0 gives NO_ERROR). ENOENT gives
// ERROR_FILE_NOT_FOUND; the file functions answer ERROR_PATH_NOT_FOUND instead
// when it is the directory of the path that is missing.
ApiRet MapErrno(int err);
