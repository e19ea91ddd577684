/*
 * Chooses and opens the folder for lock files. DefaultLockFolder takes the runtime folder when it
 * belongs to the effective user and is closed to others, and otherwise a per-uid folder under
 * /tmp. OpenLockFolder makes the folder if it is missing. It accepts the folder only as a real
 * folder owned by the effective user with mode exactly 0700.
 */
#include "platform/visa/lock_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr mode_t kPrivateMode = 0700;

bool PrivateFolder(const struct stat& info) {
    // The permission bits must be exactly 0700, so 0750 and 0500 both fail.
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 0777) == kPrivateMode;
}

// The runtime folder may be stricter than 0700; it only must be ours and closed to others.
bool OwnClosedFolder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

std::string ModeText(mode_t mode) {
    char text[8];
    // The file type bits are masked off, so mode 040755 prints as "0755".
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 0777));
    return text;
}

}  // namespace

std::string DefaultLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    // lstat reports a symbolic link as a link, not as a folder, so a runtime path that is a link
    // falls back to the /tmp folder.
    if (runtime && runtime[0] == '/' && ::lstat(runtime, &info) == 0 && OwnClosedFolder(info))
        return std::string(runtime) + "/tessal-visa-locks";
    return "/tmp/tessal-visa-locks-" + std::to_string(geteuid());
}

int OpenLockFolder(const std::string& path, std::string* problem) {
    const bool made = ::mkdir(path.c_str(), kPrivateMode) == 0;
    // EEXIST is not an error here: an existing folder goes through the same checks as a new one.
    if (!made && errno != EEXIST) {
        *problem = "the folder " + path + " can not be made (" + std::strerror(errno) + ")";
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        struct stat info;
        // The open refuses a link because of O_NOFOLLOW; lstat tells that case apart so the
        // message can name it.
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            *problem = path + " is a symbolic link, not a folder";
        else if (openError == ENOTDIR)
            *problem = path + " is not a folder";
        else
            *problem =
                "the folder " + path + " can not be opened (" + std::strerror(openError) + ")";
        return -1;
    }
    struct stat info;
    // Our own fresh folder: the umask may have taken bits that the owner needs.
    if (made && ::fstat(fd, &info) == 0 && info.st_uid == geteuid()) ::fchmod(fd, kPrivateMode);
    // The checks run on the open descriptor, so the folder that is checked is the one that gets
    // returned.
    if (::fstat(fd, &info) != 0) {
        *problem = "the folder " + path + " can not be read (" + std::strerror(errno) + ")";
    } else if (info.st_uid != geteuid()) {
        *problem = "the folder " + path + " belongs to another user";
    } else if (!PrivateFolder(info)) {
        *problem = "the folder " + path + " has mode " + ModeText(info.st_mode) + ", not 0700";
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}
