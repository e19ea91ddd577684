#pragma once
// The virtual meter's scenario file: one "key = value" per line, '#' starts a comment.
//
//   vid = 0x5453            pid = 0x4D31           (USB ids, hexadecimal)
//   manufacturer = Tessal   model = TDM-3065       serial = TS000001
//   version = 01.20-05-01   (AA.BB-CC-DD: main, second controller, front panel)
//   mode = normal | update  (the mode the meter is in when the scenario starts)
//   normal_reply = ...      update_reply = ...     (whole identify replies; \n \r \t \\ \0 \xHH)
//   switch_ms = 2000        (time off the bus after "syst:update")
//   arrive_ms = 0           (plugged in this long after the scenario starts)
//   erase_ms = 0            block_ms = 0           (flash timings)
//   fault = NAME [mode=M] [block=K] [in=normal|update]  (may repeat; names in meter_settings.h)
//   flash_out = PATH        (the flash content is written there when the scenario ends)
//
// Unknown keys, unknown faults and malformed values are refused with the line number.
// Pure: text in, settings or an error out.
#include <optional>
#include <string>

#include "sim/meter_settings.h"

std::optional<MeterSettings> ParseScenario(const std::string& text, std::string* error);
