#pragma once
// Reads a whole file into memory, for inputs that must not change under the reader: only a
// regular file of at most `limit` bytes is taken. Anything else (a folder, a FIFO, a device
// such as /dev/zero, a file beyond the limit, a file that changed while it was read) is
// refused with the reason in `error` (the caller names the file). Never blocks on a FIFO.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
                   std::string* error);
