/*
 * Keeps one lock file per resource in the private lock folder and takes or probes an flock() on
 * it. The constructor only opens the file; TryAcquire takes the exclusive lock without waiting,
 * and Release drops it. The destructor releases the lock before it closes the file. When the file
 * can't be had, fd_ stays -1 and problem_ holds the reason.
 */
#include "platform/visa/exclusive_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/visa/lock_folder.h"

ExclusiveLock::ExclusiveLock(const std::string& folder, const std::string& resourceName) {
    const int folderFd = OpenLockFolder(folder, &problem_);
    if (folderFd < 0) return;
    const std::string name = FileName(resourceName);
    const std::string path = folder + "/" + name;
    // Never follow a link and never wait on a FIFO or device: only a plain file of ours counts.
    fd_ = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                   0600);
    // errno is saved before close(), which may overwrite it.
    const int openError = errno;
    ::close(folderFd);
    if (fd_ < 0) {
        problem_ = openError == ELOOP ? "the lock file " + path + " is a symbolic link"
                                      : "the lock file " + path + " can not be opened (" +
                                            std::strerror(openError) + ")";
        return;
    }
    struct stat info;
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem_ = "the lock file " + path + " is not a regular file";
        ::close(fd_);
        fd_ = -1;
    }
}

ExclusiveLock::~ExclusiveLock() {
    Release();
    if (fd_ >= 0) ::close(fd_);
}

std::string ExclusiveLock::FileName(const std::string& resourceName) {
    std::string name;
    for (char ch : resourceName) {
        bool plain =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        // Every character other than an ASCII letter or digit becomes '_', so "USB0::0x0957" gives
        // "USB0__0x0957.lock".
        name += plain ? ch : '_';
    }
    return name + ".lock";
}

bool ExclusiveLock::TryAcquire() {
    if (held_) return true;
    if (fd_ < 0) return false;
    held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return held_;
}

void ExclusiveLock::Release() {
    if (held_ && fd_ >= 0) ::flock(fd_, LOCK_UN);
    held_ = false;
}

bool ExclusiveLock::HeldElsewhere() {
    if (held_) return false;
    if (fd_ < 0) return true;
    // A shared lock is granted only while no one holds the exclusive one; it is dropped at once
    // because it only serves as a probe.
    if (::flock(fd_, LOCK_SH | LOCK_NB) != 0) return true;
    ::flock(fd_, LOCK_UN);
    return false;
}
