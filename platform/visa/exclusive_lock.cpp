#include "platform/visa/exclusive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FileNameFor(const std::string& resourceName) {
    std::string name;
    for (char ch : resourceName) {
        bool plain =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        name += plain ? ch : '_';
    }
    return name + ".lock";
}

}  // namespace

ExclusiveLock::ExclusiveLock(const std::string& directory, const std::string& resourceName) {
    ::mkdir(directory.c_str(), 0700);
    std::string path = directory + "/" + FileNameFor(resourceName);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

ExclusiveLock::~ExclusiveLock() {
    Release();
    if (fd_ >= 0) ::close(fd_);
}

bool ExclusiveLock::TryAcquire() {
    if (held_) return true;
    // Without a lock file there is nobody to exclude us; refusing would only lock us out.
    if (fd_ < 0) return held_ = true;
    held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return held_;
}

void ExclusiveLock::Release() {
    if (held_ && fd_ >= 0) ::flock(fd_, LOCK_UN);
    held_ = false;
}

bool ExclusiveLock::HeldElsewhere() {
    if (held_ || fd_ < 0) return false;
    if (::flock(fd_, LOCK_SH | LOCK_NB) != 0) return true;
    ::flock(fd_, LOCK_UN);
    return false;
}
