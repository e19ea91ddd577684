/*
 * Creates the tool's state folder for the user alone and holds it open, so that files are then
 * created, listed and removed relative to that descriptor instead of by path. HeldFolder::Open()
 * comes first, and StateFile::Create() opens each new file through the held descriptor; FilesIn()
 * lists a folder by path without holding it.
 */
#include "platform/state_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// HOME when set and non-empty, else the home the password database records for the real user, else
// "/".
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) return user->pw_dir;
    return "/";
}

std::string Reason(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// mkdir -p, each new folder for the user only. An existing folder is taken as it is; what
// stands in the last place is for the open that follows to judge.
bool MakeFolders(const std::string& folder, std::string* error) {
    // Every prefix ending just before a '/', and then the whole path, is made in turn; starting at
    // 1 keeps a leading '/' from giving an empty prefix. For "/a/b" that is "/a", then "/a/b".
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = Reason("cannot create the folder", part, errno);
            return false;
        }
    }
    return true;
}

// The regular files of the open folder `fd`, sorted; `fd` stays open.
std::vector<std::string> RegularFilesAt(int fd) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and `fd` stays usable.
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = own < 0 ? nullptr : fdopendir(own);
    if (!dir) {
        if (own >= 0) close(own);
        return names;
    }
    // The copy shares its position with the held descriptor: a listing before this one has
    // left it at the end.
    rewinddir(dir);
    while (dirent* entry = readdir(dir)) {
        struct stat info {};
        // Each name is judged without following links, relative to the held descriptor, so links
        // and the "." and ".." entries are left out.
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string StateFolder(const std::string& name) {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Trailing slashes are trimmed but a lone "/" is kept: base "/s//" and name "t" give "/s/t".
    std::string base = state && state[0] == '/' ? state : HomeFolder() + "/.local/state";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + name;
}

std::string WithHomeAsTilde(const std::string& path) {
    std::string home = HomeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // A home of "/" is never shortened; the prefix must end at a '/' or at the path's end, so home
    // "/h/u" turns "/h/u/x" into "~/x" but leaves "/h/uv" alone.
    if (home.size() > 1 && path.compare(0, home.size(), home) == 0 &&
        (path.size() == home.size() || path[home.size()] == '/'))
        return "~" + path.substr(home.size());
    return path;
}

unsigned EffectiveUser() {
    return geteuid();
}

std::unique_ptr<HeldFolder> HeldFolder::Open(const std::string& path, std::string* error) {
    if (!MakeFolders(path, error)) return nullptr;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int why = errno;
        // A link in its place fails the open itself; looking again only names the reason.
        struct stat info {};
        if (why == ENOTDIR && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            *error = "the folder " + path + " is a symbolic link";
        else if (why == ENOTDIR)
            *error = "cannot create the folder " + path + ": it is not a folder";
        else
            *error = Reason("cannot open the folder", path, why);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *error = Reason("cannot open the folder", path, errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<HeldFolder>(new HeldFolder(fd, path, info.st_uid, info.st_mode & 0777));
}

HeldFolder::~HeldFolder() {
    close(fd_);
}

std::vector<std::string> HeldFolder::Files() const {
    return RegularFilesAt(fd_);
}

bool HeldFolder::RemoveFile(const std::string& name) const {
    struct stat info {};
    // Check and unlink both go through the held descriptor; a link, a folder or a missing name
    // returns false and is left untouched.
    if (fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    return unlinkat(fd_, name.c_str(), 0) == 0;
}

std::unique_ptr<StateFile> StateFile::Create(const HeldFolder& folder, const std::string& name,
                                             std::string* error, bool* nameTaken) {
    if (nameTaken) *nameTaken = false;
    std::string path = folder.Path() + "/" + name;
    // O_CREAT with O_EXCL fails with EEXIST on any existing name, a link included; O_APPEND puts
    // every write at the end; 0600 is narrowed by the umask.
    int fd = openat(folder.fd_, name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (nameTaken) *nameTaken = errno == EEXIST;
        *error = Reason("cannot create", path, errno);
        return nullptr;
    }
    return std::unique_ptr<StateFile>(new StateFile(fd, std::move(path)));
}

StateFile::~StateFile() {
    close(fd_);
}

bool StateFile::Append(std::string_view text, std::string* error) {
    while (!text.empty()) {
        ssize_t wrote = write(fd_, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is reported as ENOSPC.
        if (wrote <= 0) {
            *error = Reason("cannot write", path_, wrote < 0 ? errno : ENOSPC);
            return false;
        }
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

bool StateFile::Sync(std::string* error) {
    if (fdatasync(fd_) == 0) return true;
    *error = Reason("cannot write", path_, errno);
    return false;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<std::string> names = RegularFilesAt(fd);
    close(fd);
    return names;
}
