#pragma once
// SHA-256 (FIPS 180-4) of a byte stream, for naming exactly which package a record speaks of.
// Feed bytes in any pieces, then take the digest as 64 lower-case hex digits. The hashing is
// nettle's; its state stays behind this header, so no caller includes the library.
#include <cstddef>
#include <memory>
#include <string>

struct sha256_ctx;

// Not copyable: it owns the library's state.
class Sha256 {
  public:
    Sha256();
    ~Sha256();

    void Update(const void* bytes, size_t count);
    // Ends the stream; the object must not be fed afterwards.
    std::string HexDigest();

  private:
    std::unique_ptr<sha256_ctx> context_;
};
