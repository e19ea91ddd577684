#pragma once
// The few pieces of the D-Bus wire format that a sleep lock needs: a method call whose
// arguments are strings, and the fixed part of any message that comes back. Little-endian out;
// both byte orders in. Pure: bytes in, bytes or a header out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbus_wire {

struct Call {
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    std::vector<std::string> arguments;  // each of type string ("s")
};

std::vector<uint8_t> EncodeCall(const Call& call, uint32_t serial);

enum class Type : uint8_t { kCall = 1, kReturn = 2, kError = 3, kSignal = 4 };

struct Header {
    Type type = Type::kSignal;
    uint32_t replySerial = 0;  // 0: none
    uint32_t unixFds = 0;      // descriptors that came with the message
    std::string signature;     // of the body
    size_t bodyOffset = 0;     // where the body starts
    size_t totalLength = 0;    // header, padding and body
};

// The length of the whole message that starts `bytes`, once its first 16 bytes are there;
// nullopt before, or when they can't start a message.
std::optional<size_t> MessageLength(const uint8_t* bytes, size_t count);
// The header of the whole message at `bytes` (`count` >= its MessageLength()).
std::optional<Header> ParseHeader(const uint8_t* bytes, size_t count);

}  // namespace dbus_wire
