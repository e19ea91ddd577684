#pragma once
// A fresh folder under /tmp for the files of one test, removed with everything in it when the
// test ends. Tests that read packages write them here with the package builder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tools/package_builder.h"

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/tessal-test-files-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

    // Writes `bytes` to the file `name` in this folder and returns its path.
    std::string Write(const std::string& name, const Bytes& bytes) const {
        std::string error;
        std::string path = PathOf(name);
        EXPECT_TRUE(WriteFile(path, bytes, &error)) << error;
        return path;
    }

  private:
    std::string path_;
};
