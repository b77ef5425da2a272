// Appending to the log, the event log and the history file whole or not at
// all. A line or a
// record that a full disk or a file size limit cuts short is taken back, so
// the file only ever holds whole lines and whole records: a cut line would run
// into the next one, and a cut record would shift every record after it.
// Callers hold LogMutex around the append, so no line of this process lands
// between the size it saw and its write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/os_error.h"

class File;

// Writes `size` bytes at the end of `file`, opened for appending just before;
// a write that fails or comes out short cuts the file back to the size its
// open saw. Answers the write's code.
ApiRet AppendWhole(File& file, const void* data, size_t size);
// The same for a file kept open: `before` is its size just before the write
// (none: a cut write stays).
ApiRet AppendWholeFrom(File& file, std::optional<uint64_t> before, const void* data, size_t size);

// Opens `path` for appending (created when missing), appends the bytes whole
// as above and closes it. A file that cannot be opened prints "%s: %u\n"
// (path, code) to standard error. Answers the open's or the write's code.
ApiRet AppendWholeToFile(const std::string& path, const void* data, size_t size);
