#pragma once
// What the virtual meter's server and its backend say to each other, one frame each way
// (frame_socket.h). Every request starts with its letter; every answer with a VISA status
// (4 bytes, little-endian), then what the request asked for. Numbers are 4-byte little-endian.
//
//   'L'                                  -> status, resource names joined by '\n'
//   'O' name                             -> status, connection number
//   'W' connection, timeout ms, bytes    -> status, bytes accepted
//   'R' connection, count, timeout ms    -> status, the bytes read
//   'C' connection                       -> status
//   'B' text                             -> status, text: what the person at the bench does
//   (sim/meter_server.h)
//
// Pure: bytes in, bytes out.
#include <cstdint>
#include <string>

#include "platform/visa/visa.h"

namespace sim_wire {

constexpr char kList = 'L', kOpen = 'O', kWrite = 'W', kRead = 'R', kClose = 'C', kBench = 'B';

inline void PutU32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Reads a number at `*at` and moves past it; false when the frame ends first.
inline bool GetU32(const std::string& in, size_t* at, uint32_t* value) {
    if (in.size() < *at + 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i)
        *value |= uint32_t{static_cast<unsigned char>(in[*at + static_cast<size_t>(i)])} << (8 * i);
    *at += 4;
    return true;
}

inline std::string Answer(ViStatus status, const std::string& rest = {}) {
    std::string out;
    PutU32(&out, static_cast<uint32_t>(status));
    return out + rest;
}

}  // namespace sim_wire
