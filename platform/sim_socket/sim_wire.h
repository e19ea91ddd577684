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

#include "platform/little_endian.h"
#include "platform/visa/visa.h"

namespace sim_wire {

constexpr char kList = 'L', kOpen = 'O', kWrite = 'W', kRead = 'R', kClose = 'C', kBench = 'B';

inline void PutU32(std::string* out, uint32_t value) {
    little_endian::Append(out, value);
}

// Reads a number at `*at` and moves past it; false when the frame ends first.
inline bool GetU32(const std::string& in, size_t* at, uint32_t* value) {
    if (in.size() < *at + 4) return false;
    *value = little_endian::Read(in.data() + *at);
    *at += 4;
    return true;
}

inline std::string Answer(ViStatus status, const std::string& rest = {}) {
    std::string out;
    PutU32(&out, static_cast<uint32_t>(status));
    return out + rest;
}

}  // namespace sim_wire
