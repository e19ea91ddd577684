#include "link/flash_protocol.h"

#include <algorithm>
#include <cstring>

#include "link/block_walk.h"
#include "link/flash_progress.h"
#include "link/reply_read.h"
#include "platform/console.h"
#include "platform/escaped_text.h"
#include "platform/little_endian.h"
#include "state/updater_state.h"

namespace {

constexpr ViUInt32 kStatusBytes = 4;

void Send(const unsigned char* bytes, int32_t count) {
    viWrite(g_instr, bytes, static_cast<ViUInt32>(count), &g_ioCount);
}

// The answer exactly as received, never more of the buffer.
CString AnswerText(const unsigned char* buffer) {
    return CString(reinterpret_cast<const char*>(buffer), static_cast<int>(g_ioCount));
}

// Sends a block, reads its answer into `buffer` and takes its status word. False, with the
// failure on the console, when none or not exactly one status word came.
bool SendBlock(const unsigned char* block, int32_t length, unsigned char* buffer) {
    SendAndReadWholeReply(block, static_cast<ViUInt32>(length), buffer);
    if (g_viStatus != VI_SUCCESS) {
        crt::printf("--> NOT VI_SUCCESS!\n");
        crt::printf("--> program cmd fail!\n");
        return false;
    }
    if (g_ioCount != kStatusBytes) {
        // The meter's bytes reach the terminal the tool was started from: escaped, so they
        // can show but never steer it.
        crt::printf("--> %s\n",
                    EscapedText(AnswerText(buffer).GetString(), LineFeeds::kEscaped).c_str());
        crt::printf("--> program cmd fail!\n");
        return false;
    }
    g_statusWord = little_endian::Read(buffer);
    return true;
}

// Copies the block at image offset `offset` into g_blockBuf. Only bytes inside the image are
// taken: the rest of a final partial block is zero, never what an earlier, longer image left
// in g_imageBuf, and a block never reaches past the end of g_imageBuf.
void CopyBlock(int64_t offset, int32_t length, int64_t imageEnd) {
    int64_t inside = std::clamp<int64_t>(imageEnd - offset, 0, length);
    if (inside > 0) std::memcpy(g_blockBuf, g_imageBuf + offset, static_cast<size_t>(inside));
    std::memset(g_blockBuf + inside, 0, static_cast<size_t>(length - inside));
}

}  // namespace

bool EraseFlash(signed char mode) {
    const FlashTarget* target = FlashTargetFor(mode);
    if (!target) {
        g_logText += "input err mode\n";
        return false;
    }
    Send(reinterpret_cast<const unsigned char*>(target->eraseCommand.data()),
         static_cast<int32_t>(target->eraseCommand.size()));
    g_logText += "<-- Erase Flash......\n";
    ReportErasing(mode);

    ReadWholeReply(g_replyBuf);
    if (g_viStatus != VI_SUCCESS) {
        g_logText += "--> erase cmd fail!\n";
        return false;
    }
    if (g_ioCount == kStatusBytes) {
        g_statusWord = little_endian::Read(g_replyBuf);
        return true;
    }
    g_lastReply = "--> " + AnswerText(g_replyBuf) + "\n";
    g_logText += g_lastReply;
    return false;
}

bool ProgramFlash(signed char mode, int32_t imageSize) {
    const FlashTarget* target = FlashTargetFor(mode);
    if (!target) {
        g_logText += "input err mode\n";
        return false;
    }
    const int32_t length = static_cast<int32_t>(target->BlockLength());
    g_imageSize = imageSize;
    // A negative size is no image either; walking it would send nothing and report success.
    if (imageSize <= 0) {
        g_logText += "load.bin is null!!\n";
        return false;
    }
    g_logText += "<-- Program Flash......\n";

    const int64_t imageEnd = std::min<int64_t>(imageSize, kImageBufSize);
    const int32_t blocks = BlockCount(*target, imageSize);
    FlashProgressReport progress(mode, blocks);
    bool held = false;
    for (int32_t k = 0; k < blocks; ++k) {
        const uint32_t address = BlockAddress(*target, k);
        CopyBlock(BlockOffset(*target, k), length, imageEnd);

        if (g_blockBuf[0] != kBlockMarker) {
            g_lastReply.Format("0x%x\n", address);
            g_logText += g_lastReply;
            g_logText += "load.bin program datas err!!\n";
            return false;
        }
        if (target->firstBlockLast && address == target->start) {
            std::memcpy(g_heldBlock, g_blockBuf, static_cast<size_t>(length));
            g_heldBlockLen = length;
            held = true;
            continue;
        }

        if (!SendBlock(g_blockBuf, length, g_blockBuf)) return false;
        if (!(g_statusWord & target->programBit)) {
            crt::printf("--> 0x0%x\n", g_statusWord);
            crt::printf("0x%x\n", address);
            crt::printf("program datas err!!\n");
            return false;
        }
        crt::printf("\r0x%x", address);
        progress.BlockDone();
    }

    if (target->firstBlockLast) {
        // Only a block held back by this very call may go out: g_heldBlock may still hold
        // one of an earlier image, and an image too short for one block programs nothing.
        if (!held) {
            g_logText += "load.bin has no block!!\n";
            return false;
        }
        if (!SendBlock(g_heldBlock, g_heldBlockLen, g_replyBuf)) return false;
        if (!(g_statusWord & target->programBit)) {
            crt::printf("--> 0x0%x\n", g_statusWord);
            crt::printf("program datas err!!\n");
            return false;
        }
        progress.BlockDone();
    }
    progress.Finished();
    crt::printf("\n");
    return true;
}
