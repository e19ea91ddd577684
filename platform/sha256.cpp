/*
 * Each instance owns one heap-allocated nettle context. The constructor starts it, Update feeds
 * it, and HexDigest finishes it.
 */
#include "platform/sha256.h"

#include <nettle/sha2.h>

#include <cstdint>

Sha256::Sha256() : context_(std::make_unique<sha256_ctx>()) {
    sha256_init(context_.get());
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* bytes, size_t count) {
    sha256_update(context_.get(), count, static_cast<const uint8_t*>(bytes));
}

std::string Sha256::HexDigest() {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(context_.get(), sizeof digest, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        // The high nibble comes first, so byte 0xA7 gives "a" then "7".
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}
