#pragma once
// Binary file access in the runtime's shape, over POSIX. Only regular files open: a
// directory, FIFO or device counts as a file that can't be opened, and asking never blocks.
#include <cstdint>

namespace crt {
constexpr int _O_RDONLY = 0x0000;
constexpr int _O_BINARY = 0x8000;  // accepted and ignored: POSIX never translates newlines
constexpr int SEEK_SET_ = 0;

int _open(const char* path, int flags);               // a descriptor, or -1
int64_t _lseek(int fd, int64_t offset, int origin);   // new position, or -1
int _read(int fd, void* buffer, unsigned int count);  // bytes read (short at end of file), or -1
int _close(int fd);
}  // namespace crt
