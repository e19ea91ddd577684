// The folder of a chosen package, whichever separator its path uses.
#include "session/package_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// The expected directory is the path up to and including whichever separator, '/' or '\\', comes
// last. "/mnt/a\\b/c.pak" keeps "/mnt/a\\b/", and a bare name gives an empty string.
TEST(PackagePath, DirectoryKeepsItsLastSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/user/fw/pkg.pak", "/home/user/fw/"},
        {"C:\\fw\\pkg.pak", "C:\\fw\\"},
        {"C:\\a\\b\\c.pak", "C:\\a\\b\\"},
        {"/mnt/a\\b/c.pak", "/mnt/a\\b/"},
        {"/mnt/a/b\\c.pak", "/mnt/a/b\\"},
        {"pkg.pak", ""},
        {"/pkg.pak", "/"},
    };
    // The path is streamed so the failing row shows.
    for (const auto& [path, directory] : cases)
        EXPECT_EQ(std::string(DirectoryOf(path).GetString()), directory) << path;
}

}  // namespace
