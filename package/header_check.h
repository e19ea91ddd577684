#pragma once
// Whether the image just loaded into g_imageBuf may go to flash target `mode` (0..3) of the
// connected meter. Descrambles the image header in place, so it runs once per load.
//
// Checks, the first that decides ends it: mode in 0..3 (otherwise "input err mode\n" in the
// log, header left as it is), magic 0xAE, target mode, VID, PID (byte-wise against the
// meter's), blank text empty, and then, unless the meter was found in its update mode, the
// version: refused when the meter's version for the mode is numerically greater than the
// image's. An equal version is accepted, so the same firmware can be programmed again.
constexpr int kHeaderRefused = 1;
constexpr int kHeaderAccepted = 0;

int CheckImageHeader(signed char mode);
