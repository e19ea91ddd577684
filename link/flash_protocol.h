#pragma once
// The meter's flash protocol: erase one target, then stream an image to it block by block,
// each block answered by a 4-byte little-endian status word. Strictly lock-step.
#include <cstdint>

// Sends the erase command of target `mode` (0..3). True when the meter answered with exactly
// 4 bytes, which are then in g_statusWord; testing the erase bit is the caller's job.
bool EraseFlash(signed char mode);

// Streams the image in g_imageBuf (imageSize bytes, the 70-byte image header included) to
// target `mode`. True when every block was answered with the target's program bit set.
bool ProgramFlash(signed char mode, int32_t imageSize);
