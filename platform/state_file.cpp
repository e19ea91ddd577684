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

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) return user->pw_dir;
    return "/";
}

std::string Reason(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// mkdir -p, each new folder for the user only. An existing folder is taken as it is.
bool MakeFolders(const std::string& folder, std::string* error) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = Reason("cannot create the folder", part, errno);
            return false;
        }
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "cannot create the folder " + folder + ": it is not a folder";
        return false;
    }
    return true;
}

}  // namespace

std::string StateFolder(const std::string& name) {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base = state && state[0] == '/' ? state : HomeFolder() + "/.local/state";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + name;
}

std::string WithHomeAsTilde(const std::string& path) {
    std::string home = HomeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.size() > 1 && path.compare(0, home.size(), home) == 0 &&
        (path.size() == home.size() || path[home.size()] == '/'))
        return "~" + path.substr(home.size());
    return path;
}

std::unique_ptr<StateFile> StateFile::Create(const std::string& folder, const std::string& name,
                                             std::string* error, bool* nameTaken) {
    if (nameTaken) *nameTaken = false;
    if (!MakeFolders(folder, error)) return nullptr;
    std::string path = folder + "/" + name;
    int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        struct stat info {};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool RemoveFile(const std::string& folder, const std::string& name) {
    return unlink((folder + "/" + name).c_str()) == 0;
}
