#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool SameFile(const struct stat& before, const struct stat& after) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino &&
           before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
                   std::string* error) {
    bytes->clear();
    // O_NONBLOCK: a FIFO without a writer must not hold us before it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat before {};
    bool ok = fstat(fd, &before) == 0;
    if (ok && !S_ISREG(before.st_mode)) {
        *error = "not a regular file";
        ok = false;
    } else if (ok && static_cast<uint64_t>(before.st_size) > limit) {
        *error = "larger than " + std::to_string(limit) + " bytes";
        ok = false;
    } else if (!ok) {
        *error = std::strerror(errno);
    }
    if (ok) {
        // One byte more than the file claims: a file that grows while it is read shows here.
        bytes->resize(static_cast<size_t>(before.st_size) + 1);
        size_t total = 0;
        while (total < bytes->size()) {
            ssize_t got = ::read(fd, bytes->data() + total, bytes->size() - total);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            total += static_cast<size_t>(got);
        }
        struct stat after {};
        if (!ok) {
            *error = std::strerror(errno);
        } else if (total != static_cast<size_t>(before.st_size) || fstat(fd, &after) != 0 ||
                   !SameFile(before, after)) {
            *error = "changed while it was read";
            ok = false;
        }
        bytes->resize(ok ? total : 0);
    }
    ::close(fd);
    return ok;
}
