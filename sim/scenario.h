#pragma once
// The virtual meters' scenario file: one "key = value" per line, '#' starts a comment.
// A file without sections describes one meter. Several meters on one bus: a line "[meter]"
// opens each meter's section, and the bus lists the meters in the order of their sections
// (a tool that takes "the first instrument" takes the first section's meter). With sections,
// every setting belongs to one; no two meters may share a serial number.
//
//   vid = 0x5453            pid = 0x4D31           (USB ids, hexadecimal)
//   update_pid = 0x4D32     (the product id in update mode; default: pid)
//   manufacturer = Tessal   model = TDM-3065       serial = TS000001
//   version = 01.20-05-01   (AA.BB-CC-DD: main, second controller, front panel)
//   mode = normal | update  (the mode the meter is in when the scenario starts)
//   normal_reply = ...      update_reply = ...     (whole identify replies; \n \r \t \\ \0 \xHH)
//   switch_ms = 2000        (time off the bus after "syst:update")
//   arrive_ms = 0           (plugged in this long after the scenario starts)
//   erase_ms = 0            block_ms = 0           (flash timings)
//   fault = NAME [mode=M] [block=K] [in=normal|update]  (may repeat; names in meter_settings.h)
//   flash_out = PATH        (the flash content, and traffic.txt with every message the meter
//                           received, are written there when the scenario ends)
//
// Unknown keys, sections, faults and malformed values are refused with the line number.
// Pure: text in, the meters' settings in bus order (at least one) or an error out.
#include <optional>
#include <string>
#include <vector>

#include "sim/meter_settings.h"

std::optional<std::vector<MeterSettings>> ParseScenario(const std::string& text,
                                                        std::string* error);
