#pragma once
// Unsigned numbers stored lowest byte first, as the meter's status word, the package, USBTMC,
// USB control requests, the virtual meter's socket and state file and D-Bus messages lay them
// out. Pure; works on any buffer of one-byte elements (char, unsigned char, uint8_t).
#include <cstddef>
#include <cstdint>

namespace little_endian {

// The `width` bytes (1 to 4) at `bytes` as a number.
template <typename Byte>
constexpr uint32_t Read(const Byte* bytes, size_t width = 4) {
    static_assert(sizeof(Byte) == 1);
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
    return value;
}

// Writes the low `width` bytes (1 to 4) of `value` to `out`.
template <typename Byte>
constexpr void Write(Byte* out, uint32_t value, size_t width = 4) {
    static_assert(sizeof(Byte) == 1);
    for (size_t i = 0; i < width; ++i)
        out[i] = static_cast<Byte>(static_cast<uint8_t>(value >> (8 * i)));
}

// Appends the low `width` bytes of `value` to a string or vector of bytes.
template <typename Bytes>
void Append(Bytes* out, uint32_t value, size_t width = 4) {
    const size_t at = out->size();
    out->resize(at + width);
    Write(out->data() + at, value, width);
}

}  // namespace little_endian
