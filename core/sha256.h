#pragma once
// SHA-256 (FIPS 180-4) of a byte stream, for naming exactly which package a record speaks of.
// Pure: feed bytes in any pieces, then take the digest as 64 lower-case hex digits.
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
  public:
    Sha256();
    void Update(const void* bytes, size_t count);
    // Ends the stream; the object must not be fed afterwards.
    std::string HexDigest();

  private:
    void Block(const uint8_t* block);

    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};
