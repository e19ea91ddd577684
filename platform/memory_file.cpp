/*
 * Puts bytes into an anonymous in-memory file and exposes it under a /proc/self/fd path that stays
 * valid while the object holds the descriptor.
 */
#include "platform/memory_file.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

MemoryFile::MemoryFile(const uint8_t* bytes, size_t size) {
    fd_ = ::memfd_create("tessal-package", MFD_CLOEXEC);
    size_t written = 0;
    while (fd_ >= 0 && written < size) {
        const ssize_t n = ::write(fd_, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (n <= 0) {
            ::close(fd_);
            fd_ = -1;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (fd_ < 0) {
        problem_ = std::string("no file in memory (") + std::strerror(errno) + ")";
        return;
    }
    // Only set on success; on failure Path() stays empty.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
}
