#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error) {
    std::string target = path;
    mode_t mode = 0666;  // a new file: what the umask leaves of it
    bool keepMode = false;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            *error = "not a regular file";
            return false;
        }
        // Renamed over, a link would become a file: the file it names is the one replaced.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) {
            *error = std::strerror(errno);
            return false;
        }
        target = resolved;
        std::free(resolved);
        mode = existing.st_mode & 07777;
        keepMode = true;
    } else if (errno != ENOENT) {
        *error = std::strerror(errno);
        return false;
    } else if (::lstat(path.c_str(), &existing) == 0) {
        // A link to nothing: the new file would land wherever it points.
        *error = "not a regular file";
        return false;
    }

    // A name of this process's own beside the target, so that two writers never share one.
    std::string aside;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        aside = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
            *error = std::strerror(errno);
            return false;
        }
    }
    int failure = 0;
    // The umask must not narrow a file that is only being given new content.
    if (keepMode && ::fchmod(fd, mode) != 0) failure = errno;
    for (size_t total = 0; !failure && total < bytes.size();) {
        ssize_t put = ::write(fd, bytes.data() + total, bytes.size() - total);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            failure = put < 0 ? errno : EIO;
        else
            total += static_cast<size_t>(put);
    }
    if (!failure && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && !failure) failure = errno;
    if (!failure && ::rename(aside.c_str(), target.c_str()) != 0) failure = errno;
    if (failure) {
        *error = std::strerror(failure);
        ::unlink(aside.c_str());
        return false;
    }
    // The rename is on the disk only once its folder is.
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}
