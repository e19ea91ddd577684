#pragma once
// The tool's own files under the user's state folder (XDG base directories):
// $XDG_STATE_HOME/<name>, or ~/.local/state/<name> when it is unset or not an absolute path.
//
// Contract of a HeldFolder:
//  - Open() makes the folder (and its parents) readable by the user only when missing, and
//    opens it without following a symbolic link in its own place; nullptr with a sentence in
//    `error` otherwise. What it is like (owner, permissions) is told as it was when opened,
//    for the caller to decide whether to trust it.
//  - Everything done through it (files made, listed, removed) happens in the folder that was
//    opened, whatever becomes of its path afterwards: a folder renamed away and replaced by a
//    link to another one does not redirect it.
//
// Contract of a StateFile:
//  - Create() makes a new file in a held folder that did not exist before, never following a
//    symbolic link; nullptr with a sentence in `error` otherwise, and `nameTaken` (when given)
//    set when the only trouble was that something of that name is there already.
//  - Append() hands `text` to the system at once, so that it survives the process being
//    killed right after; Sync() also waits until the disk has it. Both false with `error`.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

std::string StateFolder(const std::string& name);
// `path` with the user's home folder at its start written as "~".
std::string WithHomeAsTilde(const std::string& path);

// The user this process acts as when it makes and owns files (root under sudo).
unsigned EffectiveUser();

class HeldFolder {
  public:
    static std::unique_ptr<HeldFolder> Open(const std::string& path, std::string* error);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    const std::string& Path() const { return path_; }
    unsigned Owner() const { return owner_; }
    // The permission bits, 0777 and below.
    unsigned Permissions() const { return permissions_; }

    // The names of the regular files in it (not symbolic links, not folders), sorted; empty
    // when it can't be read.
    std::vector<std::string> Files() const;
    // Removes `name` when it is a regular file; false when it is not one or could not be.
    bool RemoveFile(const std::string& name) const;

  private:
    friend class StateFile;
    HeldFolder(int fd, std::string path, unsigned owner, unsigned permissions)
        : fd_(fd), path_(std::move(path)), owner_(owner), permissions_(permissions) {}
    int fd_;
    std::string path_;
    unsigned owner_;
    unsigned permissions_;
};

class StateFile {
  public:
    static std::unique_ptr<StateFile> Create(const HeldFolder& folder, const std::string& name,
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
