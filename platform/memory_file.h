#pragma once
// Bytes held in memory as an anonymous file with a path, for code that reads files by path:
// the package tool hands a package it already holds to the updater's own reader this way, so
// the reader runs exactly as it does on a file on disk. The file is gone with the object.
#include <cstddef>
#include <cstdint>
#include <string>

class MemoryFile {
  public:
    MemoryFile(const uint8_t* bytes, size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // False when the system could not make the file; Problem() says why.
    bool Ok() const { return fd_ >= 0; }
    const std::string& Problem() const { return problem_; }
    // A path that opens the file while the object lives.
    const std::string& Path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
    std::string problem_;
};
