#pragma once
// The folder that holds this user's meter locks. Anyone who can create or replace files in it
// can hold our lock for as long as they like, or aim our lock file at a file of their choosing,
// so it must be a folder that only this user can write.
#include <string>

// "<XDG_RUNTIME_DIR>/tessal-visa-locks" when the runtime folder is this user's own and closed
// to others (mode 0700 or stricter, as its standard has it); otherwise (unset, as under sudo, or
// not private)
// "/tmp/tessal-visa-locks-<uid>".
std::string DefaultLockFolder();

// Opens the lock folder `path`, making it with mode 0700 when it does not exist. Whoever made
// it, it must then be a real folder (not a symbolic link), owned by this user, with mode 0700.
// A descriptor of the folder, or -1 with what is wrong, in words for the user, in `problem`.
int OpenLockFolder(const std::string& path, std::string* problem);
