// Appending to the log, the event log and the history file whole or not at
// all. A line or a record that a full disk or a file size limit cuts short is
// taken back, so the file only ever holds whole lines and whole records: a
// cut line would run into the next one, and a cut record would shift every
// record after it. Callers hold LogMutex around the append, so no line of
// this process lands between the size it saw and its write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/os_error.h"

class File;

// Writes `size` bytes at the end of `file`, opened for appending; `before`
// is its size just before the write, and a write that fails or comes out
// short cuts the file back to it (none: a cut write stays). Answers the
// write's code.
ApiRet AppendWholeFrom(File& file, std::optional<uint64_t> before, const void* data, size_t size);
