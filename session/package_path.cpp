/*
 * Cuts a path after its last slash or backslash, whichever comes later.
 */
#include "session/package_path.h"

CString DirectoryOf(const CString& path) {
    int slash = path.ReverseFind('/');
    int backslash = path.ReverseFind('\\');
    return path.Left((slash > backslash ? slash : backslash) + 1);
}
