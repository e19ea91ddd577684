#pragma once
// The tool's own files under the user's state folder (XDG base directories):
// $XDG_STATE_HOME/<name>, or ~/.local/state/<name> when it is unset or not an absolute path.
//
// Contract of a StateFile:
//  - Create() makes the folder (and its parents) readable by the user only, and a new file in
//    it that did not exist before, never following a symbolic link; nullptr with a sentence in
//    `error` otherwise, and `nameTaken` (when given) set when the only trouble was that
//    something of that name is there already.
//  - Append() hands `text` to the system at once, so that it survives the process being
//    killed right after; Sync() also waits until the disk has it. Both false with `error`.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

std::string StateFolder(const std::string& name);
// `path` with the user's home folder at its start written as "~".
std::string WithHomeAsTilde(const std::string& path);

class StateFile {
  public:
    static std::unique_ptr<StateFile> Create(const std::string& folder, const std::string& name,
                                             std::string* error, bool* nameTaken = nullptr);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    bool Append(std::string_view text, std::string* error);
    bool Sync(std::string* error);
    const std::string& Path() const { return path_; }

  private:
    StateFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

// The names of the regular files in `folder` (not its subfolders), sorted; empty when it
// can't be read.
std::vector<std::string> FilesIn(const std::string& folder);
// Removes the file `name` from `folder`; false when it could not be.
bool RemoveFile(const std::string& folder, const std::string& name);
