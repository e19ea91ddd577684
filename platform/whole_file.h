#pragma once
// Whole files in and out, for files that must never be seen half-made or hold the program up:
// a folder, a FIFO or a device where a file is expected is refused at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads a whole file into memory, for inputs that must not change under the reader: only a
// regular file of at most `limit` bytes is taken. Anything else (a folder, a FIFO, a device
// such as /dev/zero, a file beyond the limit, a file that changed while it was read) is
// refused with the reason in `error` (the caller names the file). Never blocks on a FIFO.
bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
                   std::string* error);

// Writes `bytes` as the whole file `path`, so that `path` holds its old content or the new one
// and never a part: to a new file beside it, on the disk before it is renamed over `path`. A
// symbolic link is followed and stays a link. Anything at `path` that is not a regular file (a
// folder, a FIFO, a device, a link to one or to nothing) is refused at once and left as it is.
// False with the reason in `error` (the caller names the file).
bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error);
