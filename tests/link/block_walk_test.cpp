// The block walk that the programming op checks before it erases must be the walk that the flash
// protocol then sends: a block the check counts but the protocol never sends leaves the target
// erased and reported as programmed; a block sent but never checked may go out without its
// marker after the erase.
#include "link/block_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/flash_protocol.h"
#include "link/instrument_session.h"
#include "package/package_format.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"

namespace {

std::string Word(uint32_t value) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

class BlockWalk : public MeterFixture {
  protected:
    // Connected to a meter that answers every block with `programBit`, whatever it is sent.
    void ConnectAnswering(uint32_t programBit, int32_t blocks) {
        ConnectTo(MeterSettings{});
        for (int32_t k = 0; k < blocks; ++k) Meter().Outbox().push_back({Word(programBit), 0, 0});
    }
    size_t BlocksSent() const { return SentSinceMark().size(); }

    // An image of `size` bytes in the buffer whose walked blocks (by the protocol's own rule,
    // 70 + k·L + 1 < size) all carry the marker, and whose every other block start does not.
    static void PlaceImage(int32_t size, int32_t length, int32_t unmarked) {
        std::memset(g_imageBuf, 0, static_cast<size_t>(size + 2 * length));
        for (int64_t k = 0; pak::kImageHeaderLength + k * length < size + length; ++k) {
            const int64_t at = pak::kImageHeaderLength + k * length;
            const bool walked = at + 1 < size;
            g_imageBuf[at] = walked && k != unmarked ? kBlockMarker : 0x00;
        }
    }
};

TEST_F(BlockWalk, TheCheckBeforeTheEraseSeesTheBlocksThatAreSent) {
    for (signed char mode = 0; mode < 4; ++mode) {
        const FlashTarget& target = *FlashTargetFor(mode);
        const int32_t length = target.BlockLength();
        std::vector<int32_t> sizes = {70, 71, 72};
        for (int32_t k = 1; k <= 3; ++k)
            for (int32_t delta : {-1, 0, 1}) sizes.push_back(70 + k * length + delta);

        for (int32_t size : sizes) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", image of " + std::to_string(size) +
                         " bytes");
            // What the check before the erase sees ...
            PlaceImage(size, length, -1);
            const int32_t counted = BlockCount(target, size);
            EXPECT_EQ(FirstUnmarkedBlock(target, g_imageBuf, size), -1)
                << "the check looked at a block start that is never sent";

            // ... is what the protocol sends.
            ConnectAnswering(target.programBit, counted);
            const bool programmed = ProgramFlash(mode, size);
            EXPECT_EQ(BlocksSent(), static_cast<size_t>(counted));
            EXPECT_EQ(programmed, counted > 0 || !target.firstBlockLast);

            // The last block sent is one the check tests for its marker.
            if (counted == 0) continue;
            PlaceImage(size, length, counted - 1);
            EXPECT_EQ(FirstUnmarkedBlock(target, g_imageBuf, size), counted - 1);
            ConnectAnswering(target.programBit, counted);
            EXPECT_FALSE(ProgramFlash(mode, size)) << "an unmarked block went out";
        }
    }
}

}  // namespace
