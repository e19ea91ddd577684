#pragma once
// The bytes of a state file of tessal-virtual-meter: what a meter keeps while it is switched
// off (VirtualMeter::Stored), so that the meter outlives the program serving it.
//
// Layout: the line "tessal virtual meter state 1\n"; the mode byte (1: update mode); the number
// of targets (4 bytes); per target its sealed and whole bytes, the blocks received, the next
// address and the high-water mark (4 bytes each), the flash size (4 bytes) and the flash as runs
// of one byte value (4-byte count, then the value) that add up to the flash size. Numbers are
// little-endian. Pure: bytes in, a meter's state or an error out.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/virtual_meter.h"

std::string EncodeMeterState(const VirtualMeter::Stored& stored);
std::optional<VirtualMeter::Stored> DecodeMeterState(const std::string& bytes, std::string* error);

// The state file of a bench of several meters: what each meter of a scenario keeps, by serial
// number (a bench of one keeps the file of one meter above).
//
// Layout: the line "tessal virtual meter bench 1\n"; the number of meters (4 bytes); per meter
// its serial number (4-byte length, then its bytes) and its state as EncodeMeterState() writes
// it (4-byte length, then its bytes). Pure.
using BenchState = std::vector<std::pair<std::string, VirtualMeter::Stored>>;
std::string EncodeBenchState(const BenchState& meters);
// A file of EncodeBenchState(), or of EncodeMeterState() for a bench of one meter whose serial
// number is then `onlySerial`.
std::optional<BenchState> DecodeBenchState(const std::string& bytes, const std::string& onlySerial,
                                           std::string* error);
