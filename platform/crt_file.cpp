/*
 * Opens, seeks, reads and closes files through POSIX calls, admitting only regular files and
 * reading until the requested count is filled.
 */
#include "platform/crt_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace crt {

// `flags` is ignored: every file opens read-only.
int _open(const char* path, int /*flags*/) {
    if (!path) return -1;
    // O_NONBLOCK so that a FIFO without a writer cannot hold us; it is refused below anyway.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    // fstat on the open descriptor checks the very file that was opened, not whatever the path
    // names now.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int64_t _lseek(int fd, int64_t offset, int origin) {
    return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), origin));
}

int _read(int fd, void* buffer, unsigned int count) {
    unsigned int total = 0;
    // A single read may return fewer bytes than asked, so the loop continues until `count` is
    // reached or end of file.
    while (total < count) {
        ssize_t got = ::read(fd, static_cast<char*>(buffer) + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        // An error after some bytes returns those bytes. -1 comes only when nothing was read.
        if (got < 0) return total > 0 ? static_cast<int>(total) : -1;
        if (got == 0) break;
        total += static_cast<unsigned int>(got);
    }
    return static_cast<int>(total);
}

int _close(int fd) {
    return ::close(fd);
}

}  // namespace crt
