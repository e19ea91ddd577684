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

#include "sim/virtual_meter.h"

std::string EncodeMeterState(const VirtualMeter::Stored& stored);
std::optional<VirtualMeter::Stored> DecodeMeterState(const std::string& bytes, std::string* error);
