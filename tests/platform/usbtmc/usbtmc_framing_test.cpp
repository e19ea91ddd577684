// The USBTMC framing against a device model of the meter: what goes on the bus, replies in
// every shape a device may give them, and what happens when the device misbehaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/usbtmc/usbtmc_connection.h"
#include "sim/virtual_meter.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/usbtmc_device.h"

namespace {

// The USBTMC class-specific request numbers. Called() matches the model's recorded control calls
// against these, with the request's value and index.
constexpr uint8_t kInitiateAbortBulkOut = 1, kCheckAbortBulkOutStatus = 2, kInitiateAbortBulkIn = 3,
                  kCheckAbortBulkInStatus = 4, kInitiateClear = 5, kCheckClearStatus = 6;
// In milliseconds. The fixture's clock is manual, so a read that times out advances clock.NowMs()
// by about this much without any real waiting. The tests then bound the end at kTimeout + 2000 to
// leave room for the abort.
constexpr ViUInt32 kTimeout = 10000;

// The status of one Read() together with only the bytes it reported as read.
struct Reply {
    ViStatus status;
    std::string text;
};

// Each test must call Plug() (or build meter, device and link itself) before using link. The
// connection reaches the model through a ModelPipe, so no USB stack is involved. clock is declared
// before useClock_ because members initialise in declaration order and useClock_ takes a reference
// to clock.
class UsbtmcFraming : public ::testing::Test {
  protected:
    // Replaces meter, device and link with fresh ones, so a loop that calls it again starts each
    // pass from a new meter and an empty model record.
    void Plug(MeterSettings settings = {}, UsbtmcQuirks quirks = {}, UsbtmcOptions options = {}) {
        meter = std::make_shared<VirtualMeter>(settings);
        device = std::make_shared<UsbtmcDevice>(meter, quirks);
        link = std::make_unique<UsbtmcConnection>(std::make_unique<ModelPipe>(device), options);
    }
    // A meter that starts in update mode, where "*idn?" gets settings.UpdateReply(). `faults` is
    // passed through unchanged.
    static MeterSettings InUpdateMode(std::vector<Fault> faults = {}) {
        MeterSettings settings;
        settings.startInUpdateMode = true;
        settings.faults = std::move(faults);
        return settings;
    }

    // The written count is checked only on success. On any other status the status is returned
    // without looking at written, so callers can assert on failures such as VI_ERROR_CONN_LOST.
    ViStatus Send(const std::string& text, ViUInt32 timeout = kTimeout) {
        ViUInt32 written = 0;
        ViStatus status = link->Write(reinterpret_cast<const ViByte*>(text.data()),
                                      static_cast<ViUInt32>(text.size()), &written, timeout);
        if (status == VI_SUCCESS) {
            EXPECT_EQ(written, text.size());
        }
        return status;
    }
    // The buffer is `count` bytes and is cut back to `got`. The text therefore holds exactly what
    // Read() reported, and is empty on a time-out that returned nothing.
    Reply Receive(ViUInt32 count = 1000, ViUInt32 timeout = kTimeout) {
        std::string buffer(count, '\0');
        ViUInt32 got = 0;
        ViStatus status =
            link->Read(reinterpret_cast<ViByte*>(buffer.data()), count, &got, timeout);
        return {status, buffer.substr(0, got)};
    }
    // The whole message, read `piece` bytes at a time.
    Reply ReceiveInPieces(ViUInt32 piece) {
        // Seeded with VI_SUCCESS_MAX_CNT only to enter the loop. Each read that filled its buffer
        // asks again. The first other status, success or error, ends the loop and becomes the
        // whole reply's status. Example: a 37-byte reply in pieces of 10 is read as 10, 10, 10
        // (VI_SUCCESS_MAX_CNT each), then 7 with VI_SUCCESS.
        Reply whole{VI_SUCCESS_MAX_CNT, ""};
        while (whole.status == VI_SUCCESS_MAX_CNT) {
            Reply part = Receive(piece);
            whole = {part.status, whole.text + part.text};
        }
        return whole;
    }
    // The bTag of every bulk-OUT transfer the model recorded, in order. This includes both command
    // messages and the requests for replies.
    std::vector<uint8_t> Tags() const {
        std::vector<uint8_t> tags;
        for (const auto& transfer : device->OutTransfers()) tags.push_back(transfer.tag);
        return tags;
    }
    // True if any recorded control request matches request, wValue and wIndex together. Its order
    // among the calls is not checked.
    bool Called(uint8_t request, uint16_t value, uint16_t index) const {
        for (const auto& call : device->ControlCalls())
            if (call.request == request && call.value == value && call.index == index) return true;
        return false;
    }

    // Time in these tests moves only when the code under test waits on this clock, or when a test
    // calls SleepMs().
    ManualClock clock;
    ScopedClock useClock_{clock};
    std::shared_ptr<VirtualMeter> meter;
    std::shared_ptr<UsbtmcDevice> device;
    std::unique_ptr<UsbtmcConnection> link;
};

// The meter is put in update mode, so the binary block written here is taken as a message.
TEST_F(UsbtmcFraming, MessagesGoOutFramedWithAFreshTagPerTransfer) {
    UsbtmcOptions options;
    options.maxOutPayload = 8;  // so that one message takes several transfers
    Plug(InUpdateMode(), {}, options);
    // A 21-byte message of mostly zero bytes. With maxOutPayload 8 it needs three transfers.
    std::string block(21, '\0');
    block[0] = static_cast<char>(0xAB);
    ASSERT_EQ(Send("L0"), VI_SUCCESS);
    ASSERT_EQ(Send(block), VI_SUCCESS);

    const auto& sent = device->OutTransfers();
    // One transfer for "L0", which fits in 8, plus three for the block.
    ASSERT_EQ(sent.size(), 4u);
    // Each transfer gets the next tag, even when it continues the same message.
    EXPECT_EQ(Tags(), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(sent[0].payload, "L0");
    EXPECT_EQ(sent[0].transferSize, 2u);
    EXPECT_EQ(sent[0].length, 16u);  // 12 + 2, aligned to 4
    EXPECT_EQ(sent[0].attributes, 1);
    // 21 bytes as 8 + 8 + 5, EOM only on the last transfer.
    EXPECT_EQ(sent[1].transferSize, 8u);
    EXPECT_EQ(sent[1].attributes, 0);
    EXPECT_EQ(sent[2].attributes, 0);
    EXPECT_EQ(sent[3].transferSize, 5u);
    // The header is 12 bytes: 12 + 5 = 17, rounded up to a multiple of 4, gives 20.
    EXPECT_EQ(sent[3].length, 20u);
    EXPECT_EQ(sent[3].attributes, 1);
    EXPECT_EQ(sent[1].payload + sent[2].payload + sent[3].payload, block);
    // The three transfers reached the meter joined back into the single 21-byte message.
    EXPECT_EQ(meter->Traffic().back().bytes, block);  // the meter saw one whole message
    EXPECT_TRUE(device->Violations().empty()) << device->Violations().front();
}

TEST_F(UsbtmcFraming, TagsRunFrom1To255AndNeverZero) {
    Plug();
    // 300 messages of one transfer each go past a full cycle of tags.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(Send("L0"), VI_SUCCESS);
    std::vector<uint8_t> tags = Tags();
    // Index 254 is the 255th transfer, which takes the highest tag. The next one wraps to 1 and
    // skips 0.
    EXPECT_EQ(tags[254], 255);
    EXPECT_EQ(tags[255], 1);
    EXPECT_TRUE(device->Violations().empty()) << device->Violations().front();  // 0 included
}

// One way a device may shape the identify reply. The reply length is chosen against the 12-byte
// header and the packet size.
struct Shape {
    const char* name;
    size_t replyLength;  // the identify reply, line feed included
    UsbtmcQuirks quirks;
};

// Lets GoogleTest print a row by its name instead of its bytes.
void PrintTo(const Shape& shape, std::ostream* out) {
    *out << shape.name;
}

// Sets the four quirks that shape a reply. Every other quirk keeps its default.
UsbtmcQuirks Quirks(size_t packetSize, uint32_t maxReplyPayload, bool padReplies,
                    bool zeroLengthPacket) {
    UsbtmcQuirks quirks;
    quirks.packetSize = packetSize;
    quirks.maxReplyPayload = maxReplyPayload;
    quirks.padReplies = padReplies;
    quirks.zeroLengthPacket = zeroLengthPacket;
    return quirks;
}

// Worked sizes, with the 12-byte header: 37 + 12 = 49, padded to 52, is one 64-byte packet. 52 +
// 12 is exactly 64. 53 + 12 = 65 needs a second packet once padded to 68. 116 + 12 = 128 is two
// full packets. 600 + 12 spans two 512-byte packets. A maxReplyPayload of 7 splits 37 bytes over
// six transfers.
const Shape kShapes[] = {
    {"OnePacket", 37, Quirks(64, 0, true, false)},
    {"SeveralTransfers", 37, Quirks(64, 7, true, false)},
    {"EndsOnAPacketBoundary", 52, Quirks(64, 0, true, false)},
    {"EndsOnAPacketBoundaryThenZeroLengthPacket", 52, Quirks(64, 0, true, true)},
    {"TwoFullPackets", 116, Quirks(64, 0, true, false)},
    {"AlignmentSpillsIntoAnotherPacket", 53, Quirks(64, 0, true, false)},
    {"Unpadded", 53, Quirks(64, 0, false, false)},
    {"HighSpeedPackets", 600, Quirks(512, 0, true, false)},
    {"ManyTransfersOfManyPackets", 700, Quirks(64, 180, true, true)},
};

class ReplyShapes : public UsbtmcFraming, public ::testing::WithParamInterface<Shape> {};

TEST_P(ReplyShapes, AreReadWholeAndLeaveNothingBehind) {
    MeterSettings settings;
    // Letters cycle a to z, so any byte out of place or left over from an earlier reply shows in
    // the comparison.
    std::string reply(GetParam().replyLength - 1, 'r');
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>('a' + i % 26);
    settings.normalReply = reply + "\n";
    Plug(settings, GetParam().quirks);

    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    Reply first = Receive();
    EXPECT_EQ(first.status, VI_SUCCESS);
    EXPECT_EQ(first.text, settings.normalReply);
    // The next answer is its own, however the one before ended, also read piecemeal.
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    // Pieces of 10 leave part of each transfer in the connection between reads.
    Reply second = ReceiveInPieces(10);
    EXPECT_EQ(second.status, VI_SUCCESS);
    EXPECT_EQ(second.text, settings.normalReply);

    // A read that waited for data that never came would have advanced the manual clock. Every read
    // here must end on the data alone.
    EXPECT_EQ(clock.NowMs(), 0u) << "a read waited for a time-out";
    EXPECT_TRUE(device->Violations().empty()) << device->Violations().front();
}

// Names each instance after its row, such as Device/ReplyShapes.OnePacket.
INSTANTIATE_TEST_SUITE_P(Device, ReplyShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UsbtmcFraming, AFullBufferKeepsTheRestOfTheMessage) {
    Plug();
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    const std::string reply = meter->Settings().NormalReply();
    // The buffer is shorter than the reply. The read fills it and says so with VI_SUCCESS_MAX_CNT,
    // keeping the rest for the next Read().
    Reply head = Receive(10);
    EXPECT_EQ(head.status, VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(head.text, reply.substr(0, 10));
    Reply rest = Receive(100);
    EXPECT_EQ(rest.status, VI_SUCCESS);
    EXPECT_EQ(rest.text, reply.substr(10));
    // A buffer of exactly the message's size ends it.
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    // A buffer of exactly reply.size() returns VI_SUCCESS, not VI_SUCCESS_MAX_CNT. It is the end
    // of message that decides the status, not a full buffer.
    EXPECT_EQ(Receive(static_cast<ViUInt32>(reply.size())).status, VI_SUCCESS);
}

TEST_F(UsbtmcFraming, AReplyThatNeverComesTimesOutAndIsAborted) {
    // The meter is given a kEraseSilent fault, so the erase command below gets no answer.
    Plug(InUpdateMode({{FaultKind::kEraseSilent, 2}}));
    ASSERT_EQ(Send("erase_m0917\n"), VI_SUCCESS);
    Reply silent = Receive(100, kTimeout);
    EXPECT_EQ(silent.status, VI_ERROR_TMO);
    EXPECT_EQ(silent.text, "");
    // At least the whole time-out passed on the manual clock.
    EXPECT_GE(clock.NowMs(), kTimeout);
    EXPECT_LE(clock.NowMs(), kTimeout + 2000) << "the abort must not outlast its budget";

    // No OUT transfer has been recorded since, so the last tag is the one the time-out ended on.
    // The abort must name it in wValue, on the bulk-IN endpoint.
    uint8_t requestTag = Tags().back();
    EXPECT_TRUE(Called(kInitiateAbortBulkIn, requestTag, UsbtmcDevice::kBulkIn));
    EXPECT_TRUE(Called(kCheckAbortBulkInStatus, 0, UsbtmcDevice::kBulkIn));

    // After the abort the next query is answered with its own reply.
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(Receive().text, meter->Settings().UpdateReply());
    EXPECT_TRUE(device->Violations().empty()) << device->Violations().front();
}

// The erase answer comes 15 s after the command, 5 s after the host gave up on it.
TEST_F(UsbtmcFraming, ALateReplyIsNotTakenForTheNextAnswer) {
    // Plug() inside the loop gives each pass a fresh meter and model.
    for (bool lateReplyAfterAbort : {false, true}) {
        SCOPED_TRACE(lateReplyAfterAbort ? "device still sends the aborted reply"
                                         : "device drops it");
        MeterSettings settings = InUpdateMode();
        // 15000 ms is longer than kTimeout (10000 ms), so the erase answer is due after the read
        // has given up.
        settings.eraseMs = 15000;
        UsbtmcQuirks quirks;
        quirks.lateReplyAfterAbort = lateReplyAfterAbort;
        Plug(settings, quirks);

        ASSERT_EQ(Send("erase_m0917\n"), VI_SUCCESS);
        EXPECT_EQ(Receive().status, VI_ERROR_TMO);
        ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
        Reply next = Receive();
        EXPECT_EQ(next.status, VI_SUCCESS);
        EXPECT_EQ(next.text, settings.UpdateReply());
        // With the quirk the device sends the erase answer as well as the identify reply: two in
        // all. Either way only the identify reply is handed back.
        EXPECT_EQ(device->RepliesSent(), lateReplyAfterAbort ? 2 : 1);
    }
}

// The reply comes under a tag the host never asked for.
TEST_F(UsbtmcFraming, AReplyUnderATagNeverAskedForIsAnErrorAndLeavesNothingBehind) {
    UsbtmcQuirks quirks;
    quirks.wrongTagReply = 0;
    Plug({}, quirks);
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    // The stray reply is refused as an I/O error rather than returned.
    EXPECT_EQ(Receive().status, VI_ERROR_IO);
    // The refused reply must not be read as the answer to this query.
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    Reply next = Receive();
    EXPECT_EQ(next.status, VI_SUCCESS);
    EXPECT_EQ(next.text, meter->Settings().NormalReply());
}

// Devices that keep the host busy without ever answering: each read still ends at its
// time-out, counted from the call, and leaves no transfer running on the device.
struct Unending {
    // Printed as the row's name.
    const char* name;
    UsbtmcQuirks quirks;
    // When set, the test first sends an erase and lets it time out, so that reply is still coming
    // while the query is read.
    bool lateReplyPending;  // an erase reply the host gave up on is still on its way
    bool abortsItsRequest;  // the last request is still in progress when the time is up
};

void PrintTo(const Unending& row, std::ostream* out) {
    *out << row.name;
}

// Builds quirks from a plain function. A captureless lambda converts to the function pointer.
UsbtmcQuirks Unend(void (*set)(UsbtmcQuirks&)) {
    UsbtmcQuirks quirks;
    set(quirks);
    return quirks;
}

const Unending kUnending[] = {
    {"EmptyTransfers", Unend([](UsbtmcQuirks& q) { q.emptyReplies = -1; }), false, false},
    {"ZeroLengthPackets", Unend([](UsbtmcQuirks& q) { q.zeroLengthPackets = true; }), false, true},
    {"StaleReplies", Unend([](UsbtmcQuirks& q) {
         q.lateReplyAfterAbort = true;
         q.repeatsLateReply = true;
     }),
     true, true},
};

class UnendingDevices : public UsbtmcFraming, public ::testing::WithParamInterface<Unending> {};

TEST_P(UnendingDevices, CannotHoldAReadPastItsTimeOut) {
    MeterSettings settings = InUpdateMode();
    settings.eraseMs = 15000;
    Plug(settings, GetParam().quirks);
    // Leaves an erase reply due 15 s after it was asked for, with the host already past its
    // time-out.
    if (GetParam().lateReplyPending) {
        ASSERT_EQ(Send("erase_m0917\n"), VI_SUCCESS);
        ASSERT_EQ(Receive().status, VI_ERROR_TMO);
    }
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    // Taken after the Send, so the time-out is measured from the Read() call alone.
    uint64_t start = clock.NowMs();
    Reply reply = Receive(100, kTimeout);
    uint64_t took = clock.NowMs() - start;

    EXPECT_EQ(reply.status, VI_ERROR_TMO);
    EXPECT_EQ(reply.text, "");
    EXPECT_GE(took, kTimeout);
    EXPECT_LE(took, kTimeout + 2000) << "the abort must not outlast its budget";
    // The query's tag is the last OUT tag, since the reply requests and stale replies never
    // outlive it. An abort under that tag is expected exactly when the row says the request was
    // still in progress.
    EXPECT_EQ(Called(kInitiateAbortBulkIn, Tags().back(), UsbtmcDevice::kBulkIn),
              GetParam().abortsItsRequest);
    EXPECT_TRUE(device->Violations().empty()) << device->Violations().front();
}

INSTANTIATE_TEST_SUITE_P(Device, UnendingDevices, ::testing::ValuesIn(kUnending),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UsbtmcFraming, EmptyRepliesAreAskedAgainAtOnceThenLessAndLessOften) {
    Plug({}, Unend([](UsbtmcQuirks& q) { q.emptyReplies = -1; }));
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    // A 20 ms time-out against a device whose replies stay empty.
    ASSERT_EQ(Receive(100, 20).status, VI_ERROR_TMO);
    // Waits of 0 and 0, twenty of 0.1 ms, then 0.2, 0.4, 0.8, 1.6, 3.2, 6.4 ms and what is
    // left of the 20 ms: 30 requests.
    std::vector<uint8_t> tags = Tags();
    EXPECT_EQ(tags.size(), 1u + 30u);  // the query and its requests
}

// Replies a real device may send, odd but within or just outside the protocol. Each row is a
// device behaviour; after it, the next query gets its own answer.
struct OddReply {
    // Printed as the row's name.
    const char* name;
    UsbtmcQuirks quirks;
    bool silentErase;  // the command is an erase the meter never answers, else "*idn?"
    // The status the first read must return.
    ViStatus status;
    // The number of bytes of kLongReply that the first read must return. kWhole takes it all.
    size_t replyBytes;  // how much of the identify reply the read returns
    int abortChecks;    // CHECK_ABORT_BULK_IN_STATUS requests made (-1: not counted)
    // Upper bound on clock.NowMs() after the first read, counted from the start of the test.
    uint64_t mostMs;    // the longest the read may take
};

void PrintTo(const OddReply& row, std::ostream* out) {
    *out << row.name;
}

// substr(0, npos) is the whole string.
constexpr size_t kWhole = std::string::npos;
// 100 bytes: with the 12-byte header this is more than one 64-byte packet.
const std::string kLongReply = std::string(99, 'x') + "\n";  // two packets and more

// The bytes for ReplyBreaksOff are 64 - 12 = 52, the first packet less its header. The
// StillHasDataQueuedWhenAborted row expects exactly two CHECK_ABORT_BULK_IN_STATUS requests and a
// tighter bound of kTimeout + 100.
const OddReply kOddReplies[] = {
    {"EmptyTransferBeforeTheReply", Unend([](UsbtmcQuirks& q) { q.emptyReplies = 1; }), false,
     VI_SUCCESS, kWhole, 0, 0},
    {"TransferSizeLargerThanAsked", Unend([](UsbtmcQuirks& q) { q.oversizeReply = 0; }), false,
     VI_ERROR_IO, 0, 0, 0},
    {"WrongTagInverse", Unend([](UsbtmcQuirks& q) { q.badTagInverseReply = 0; }), false,
     VI_ERROR_IO, 0, 0, 0},
    // The meter's connection takes what arrived of a reply that timed out as the reply.
    {"ReplyBreaksOffAfterItsFirstPacket", Unend([](UsbtmcQuirks& q) { q.replyBreaksOff = 0; }),
     false, VI_ERROR_TMO, 64 - 12, -1, kTimeout + 2000},
    {"RefusesToAbort", Unend([](UsbtmcQuirks& q) { q.refusesAbortIn = true; }), true, VI_ERROR_TMO,
     0, 0, kTimeout + 2000},
    // "Abort pending, data still queued": the queue is read off, not waited out.
    {"StillHasDataQueuedWhenAborted", Unend([](UsbtmcQuirks& q) { q.queuesAfterAbortIn = true; }),
     true, VI_ERROR_TMO, 0, 2, kTimeout + 100},
};

class OddReplies : public UsbtmcFraming, public ::testing::WithParamInterface<OddReply> {};

TEST_P(OddReplies, AreTakenOrRefusedAsTheProtocolSays) {
    const OddReply& row = GetParam();
    // The meter runs in update mode with an erase that is never answered. "*idn?" therefore gets
    // updateReply, set below to kLongReply.
    MeterSettings settings = InUpdateMode({{FaultKind::kEraseSilent, 2}});
    settings.updateReply = kLongReply;
    Plug(settings, row.quirks);

    ASSERT_EQ(Send(row.silentErase ? "erase_m0917\n" : "*idn?\n"), VI_SUCCESS);
    Reply reply = Receive(1000, kTimeout);
    EXPECT_EQ(reply.status, row.status);
    // An erase that goes unanswered must return no bytes at all.
    EXPECT_EQ(reply.text, row.silentErase ? "" : kLongReply.substr(0, row.replyBytes));
    EXPECT_LE(clock.NowMs(), row.mostMs);
    // A row with -1 skips the count of status checks.
    if (row.abortChecks >= 0) {
        int checks = 0;
        for (const auto& call : device->ControlCalls())
            if (call.request == kCheckAbortBulkInStatus) ++checks;
        EXPECT_EQ(checks, row.abortChecks);
    }

    // The next exchange must finish without any time passing, so the device was left with nothing
    // pending.
    uint64_t before = clock.NowMs();
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    Reply next = Receive();
    EXPECT_EQ(next.status, VI_SUCCESS);
    EXPECT_EQ(next.text, kLongReply);
    EXPECT_EQ(clock.NowMs(), before) << "the next answer waited";
    EXPECT_TRUE(device->Violations().empty()) << device->Violations().front();
}

INSTANTIATE_TEST_SUITE_P(Device, OddReplies, ::testing::ValuesIn(kOddReplies),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UsbtmcFraming, AWriteTheDeviceNeverTakesTimesOutAndIsAborted) {
    UsbtmcQuirks quirks;
    // The first OUT transfer is never taken by the device.
    quirks.silentOutTransfer = 0;
    Plug({}, quirks);
    // Starts at 99 so the test sees that Write() reset the count to 0 on the time-out.
    ViUInt32 written = 99;
    EXPECT_EQ(link->Write(reinterpret_cast<const ViByte*>("*idn?\n"), 6, &written, kTimeout),
              VI_ERROR_TMO);
    EXPECT_EQ(written, 0u);
    EXPECT_GE(clock.NowMs(), kTimeout);
    // The abort names tag 1, the transfer that was never taken, on the bulk-OUT endpoint. The halt
    // on that endpoint is cleared afterwards.
    EXPECT_TRUE(Called(kInitiateAbortBulkOut, 1, UsbtmcDevice::kBulkOut));
    EXPECT_TRUE(Called(kCheckAbortBulkOutStatus, 0, UsbtmcDevice::kBulkOut));
    EXPECT_EQ(device->HaltsCleared(), std::vector<uint8_t>{UsbtmcDevice::kBulkOut});

    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(Receive().text, meter->Settings().NormalReply());
}

TEST_F(UsbtmcFraming, AMeterThatLeftTheBusIsLostAtOnceForGood) {
    Plug();
    ASSERT_EQ(Send("syst:update\n"), VI_SUCCESS);  // the meter restarts into its boot loader
    EXPECT_EQ(Send("*idn?\n"), VI_ERROR_CONN_LOST);
    EXPECT_EQ(Receive().status, VI_ERROR_CONN_LOST);
    // Only the manual clock moves here.
    clock.SleepMs(5000);  // back on the bus, but as a new device: this connection stays dead
    ASSERT_TRUE(meter->Present());
    // Every call below must fail at once. The manual clock does not move between before and the
    // check.
    uint64_t before = clock.NowMs();
    EXPECT_EQ(Send("*idn?\n"), VI_ERROR_CONN_LOST);
    EXPECT_EQ(Receive().status, VI_ERROR_CONN_LOST);
    EXPECT_EQ(link->Clear(), VI_ERROR_CONN_LOST);
    EXPECT_EQ(clock.NowMs(), before);
    EXPECT_TRUE(link->Lost());
}

// The query's answer is left unread in the device, as an earlier user might leave it.
TEST_F(UsbtmcFraming, ClearDropsWhatAnEarlierUserLeftInTheDevice) {
    Plug();
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);  // asked, never read
    ASSERT_EQ(link->Clear(), VI_SUCCESS);
    EXPECT_TRUE(Called(kInitiateClear, 0, UsbtmcDevice::kInterface));
    EXPECT_TRUE(Called(kCheckClearStatus, 0, UsbtmcDevice::kInterface));
    // Clear resets the bulk-OUT halt only.
    EXPECT_EQ(device->HaltsCleared(), std::vector<uint8_t>{UsbtmcDevice::kBulkOut});

    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(Receive().text, meter->Settings().NormalReply());
    // The old answer was dropped by Clear, so a second read finds nothing and times out after 1000
    // ms.
    EXPECT_EQ(Receive(100, 1000).status, VI_ERROR_TMO);  // and nothing after it
}

// When INITIATE_CLEAR is refused, no status is checked. Both bulk halts are cleared instead, OUT
// first, and the device still answers afterwards.
TEST_F(UsbtmcFraming, ADeviceThatRefusesToClearGetsItsHaltsCleared) {
    UsbtmcQuirks quirks;
    quirks.refusesClear = true;
    Plug({}, quirks);
    EXPECT_EQ(link->Clear(), VI_SUCCESS);
    EXPECT_FALSE(Called(kCheckClearStatus, 0, UsbtmcDevice::kInterface));
    EXPECT_EQ(device->HaltsCleared(),
              (std::vector<uint8_t>{UsbtmcDevice::kBulkOut, UsbtmcDevice::kBulkIn}));
    ASSERT_EQ(Send("*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(Receive().status, VI_SUCCESS);
}

// A message and the read of its answer in one call are, on every kind of device, the two calls
// one after the other: the same transfers and requests on the bus, the same statuses, counts
// and bytes read. Only their hand-off to the bus differs (the pipe test below).
struct Pairing {
    const char* name;
    UsbtmcQuirks quirks;
    // ReplyLongerThanTheBuffer shrinks this to 4 bytes, so the read returns VI_SUCCESS_MAX_CNT.
    ViUInt32 capacity = 1000;
    // MessageNeverTaken uses 50 ms so its time-out passes quickly.
    ViUInt32 timeout = kTimeout;
};

// The same builder as Unend(), under the name these rows read best with.
UsbtmcQuirks With(void (*set)(UsbtmcQuirks&)) {
    UsbtmcQuirks quirks;
    set(quirks);
    return quirks;
}

const Pairing kPairings[] = {
    {"PlainDevice", {}},
    {"AnswersEarlyWithEmptyTransfers", With([](UsbtmcQuirks& q) { q.answersEarly = true; })},
    {"EmptyRepliesFirst", With([](UsbtmcQuirks& q) { q.emptyReplies = 3; })},
    {"ReplyInSmallTransfers", With([](UsbtmcQuirks& q) { q.maxReplyPayload = 5; })},
    {"ReplyLongerThanTheBuffer", {}, 4},
    {"MessageNeverTaken", With([](UsbtmcQuirks& q) { q.silentOutTransfer = 0; }), 1000, 50},
    {"ReplyUnderAStrangeTag", With([](UsbtmcQuirks& q) { q.wrongTagReply = 0; })},
};

class PairedExchange : public UsbtmcFraming, public ::testing::WithParamInterface<Pairing> {
  protected:
    // The bus record: OUT transfers as msgId/tag/transferSize, then every control request with its
    // value.
    struct Seen {
        ViStatus writeStatus, readStatus;
        ViUInt32 written;
        std::string reply;
        std::vector<std::string> transfers;  // msgId/tag/size of each, then each class request
    };
    // Calls Plug() each time, so the two ways of calling start from identical fresh models and
    // their records can be compared line for line.
    Seen Observe(bool together) {
        const Pairing& row = GetParam();
        Plug({}, row.quirks);
        const std::string query = "*idn?\n";
        const auto* bytes = reinterpret_cast<const ViByte*>(query.data());
        std::string buffer(row.capacity, '\0');
        auto* into = reinterpret_cast<ViByte*>(buffer.data());
        // Value-initialised, so a field that neither path sets compares equal.
        Seen seen{};
        ViUInt32 got = 0;
        if (together) {
            seen.readStatus = link->WriteThenRead(bytes, 6, &seen.written, &seen.writeStatus, into,
                                                  row.capacity, &got, row.timeout);
        } else {
            seen.writeStatus = link->Write(bytes, 6, &seen.written, row.timeout);
            seen.readStatus = link->Read(into, row.capacity, &got, row.timeout);
        }
        seen.reply = buffer.substr(0, got);
        for (const auto& transfer : device->OutTransfers())
            seen.transfers.push_back(std::to_string(transfer.msgId) + "/" +
                                     std::to_string(transfer.tag) + "/" +
                                     std::to_string(transfer.transferSize));
        for (const auto& call : device->ControlCalls())
            seen.transfers.push_back("request " + std::to_string(call.request) + " " +
                                     std::to_string(call.value));
        return seen;
    }
};

TEST_P(PairedExchange, IsTheWriteThenTheReadOnTheBus) {
    // The apart run comes first. The together run's Plug() replaces link, device and meter, so the
    // Receive() below reads the rest from the together run.
    Seen apart = Observe(false);
    Seen together = Observe(true);
    EXPECT_EQ(together.writeStatus, apart.writeStatus);
    EXPECT_EQ(together.readStatus, apart.readStatus);
    EXPECT_EQ(together.written, apart.written);
    EXPECT_EQ(together.reply, apart.reply);
    EXPECT_EQ(together.transfers, apart.transfers);
    // What a short buffer left of the answer is read next, as after a plain Read().
    if (apart.readStatus == VI_SUCCESS_MAX_CNT) {
        EXPECT_EQ(together.reply + Receive().text, meter->Settings().NormalReply());
    }
}

INSTANTIATE_TEST_SUITE_P(Device, PairedExchange, ::testing::ValuesIn(kPairings),
                         [](const auto& row) { return std::string(row.param.name); });

// A command sent with the read of its answer is answered by its own answer from the first
// byte: what is left unread of the answer before it, here or still in the device, is never
// handed back in its place.
TEST_F(UsbtmcFraming, APairedExchangeAfterAPartlyReadAnswerReadsOnlyItsOwnAnswer) {
    struct Case {
        const char* name;
        UsbtmcQuirks quirks;
        // Must be shorter than the answer, or the first Receive would not return
        // VI_SUCCESS_MAX_CNT.
        ViUInt32 head;  // bytes read of the first answer
    } cases[] = {
        {"the rest of the answer all here", {}, 10},
        {"the rest still in the device", With([](UsbtmcQuirks& q) { q.maxReplyPayload = 5; }), 10},
        {"the rest partly here, partly in the device",
         With([](UsbtmcQuirks& q) { q.maxReplyPayload = 5; }), 7},
    };
    // The same 6-byte query is sent both times, so the two answers look alike. Only their position
    // shows which one was read.
    const std::string query = "*idn?\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plug({}, c.quirks);
        const std::string answer = meter->Settings().NormalReply();
        ASSERT_EQ(Send(query), VI_SUCCESS);
        Reply head = Receive(c.head);
        ASSERT_EQ(head.status, VI_SUCCESS_MAX_CNT);
        ASSERT_EQ(head.text, answer.substr(0, c.head));

        std::string buffer(1000, '\0');
        ViUInt32 written = 0, got = 0;
        // Starts as an error so the test sees WriteThenRead set the write status.
        ViStatus wrote = VI_ERROR_IO;
        EXPECT_EQ(
            link->WriteThenRead(reinterpret_cast<const ViByte*>(query.data()), 6, &written, &wrote,
                                reinterpret_cast<ViByte*>(buffer.data()), 1000, &got, kTimeout),
            VI_SUCCESS);
        EXPECT_EQ(wrote, VI_SUCCESS);
        EXPECT_EQ(written, 6u);
        EXPECT_EQ(buffer.substr(0, got), answer);
        // The model's outbox is empty: no part of either answer was left in the device.
        EXPECT_TRUE(meter->Outbox().empty()) << "an answer is left in the device";
        EXPECT_TRUE(device->Violations().empty()) << device->Violations().front();
    }
}

// A pipe that says how the connection hands its transfers over.
class HandOffs final : public BulkPipe {
  public:
    // Forwards every call to a ModelPipe on the same device. The recording adds nothing the device
    // sees.
    explicit HandOffs(std::shared_ptr<UsbtmcDevice> device) : model_(std::move(device)) {}
    // One entry for each Out, In, OutsThenIn and ControlIn call, in call order. OutsThenIn is
    // recorded with its count of OUT transfers. ClearHalt and the getters go unrecorded.
    std::vector<std::string> calls;

    ViStatus Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) override {
        calls.push_back("out");
        return model_.Out(bytes, count, sent, timeoutMs);
    }
    ViStatus In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) override {
        calls.push_back("in");
        return model_.In(buffer, capacity, received, timeoutMs);
    }
    ViStatus OutsThenIn(OutTransfer* outs, size_t outCount, uint8_t* buffer, size_t capacity,
                        size_t* received, uint32_t timeoutMs) override {
        calls.push_back(std::to_string(outCount) + " out + in");
        return model_.OutsThenIn(outs, outCount, buffer, capacity, received, timeoutMs);
    }
    ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                       uint8_t* data, uint16_t length, size_t* received,
                       uint32_t timeoutMs) override {
        calls.push_back("control");
        return model_.ControlIn(requestType, request, value, index, data, length, received,
                                timeoutMs);
    }
    ViStatus ClearHalt(Endpoint endpoint) override { return model_.ClearHalt(endpoint); }
    uint8_t InterfaceNumber() const override { return model_.InterfaceNumber(); }
    uint8_t BulkOutAddress() const override { return model_.BulkOutAddress(); }
    uint8_t BulkInAddress() const override { return model_.BulkInAddress(); }
    size_t InPacketSize() const override { return model_.InPacketSize(); }

  private:
    ModelPipe model_;
};

TEST_F(UsbtmcFraming, AMessageOfOneTransferGoesToTheBusWithTheRequestForItsAnswer) {
    struct Case {
        const char* name;
        size_t message;
        std::vector<std::string> calls;
    } cases[] = {
        {"a block", 264, {"2 out + in"}},
        // Longer than one transfer: the first parts go alone, as Write() sends them.
        {"a long message", 5000, {"out", "out", "1 out + in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built the way Plug() builds it, but with the recording pipe in place of a bare
        // ModelPipe.
        meter = std::make_shared<VirtualMeter>(InUpdateMode());
        device = std::make_shared<UsbtmcDevice>(meter);
        auto pipe = std::make_unique<HandOffs>(device);
        // Taken before the move. The pipe then lives on, owned by link, for as long as link does.
        HandOffs& handOffs = *pipe;
        link = std::make_unique<UsbtmcConnection>(std::move(pipe));
        // Starts with the same 0xAB byte as the block in the first test, followed by filler bytes.
        std::string message(c.message, '\x11');
        message[0] = static_cast<char>(0xAB);
        ViUInt32 written = 0, got = 0;
        ViStatus wrote = VI_ERROR_IO;
        ViByte answer[100];
        EXPECT_EQ(link->WriteThenRead(reinterpret_cast<const ViByte*>(message.data()),
                                      static_cast<ViUInt32>(message.size()), &written, &wrote,
                                      answer, sizeof answer, &got, kTimeout),
                  VI_SUCCESS);
        EXPECT_EQ(wrote, VI_SUCCESS);
        EXPECT_EQ(written, message.size());
        // The whole exchange must go out in exactly these hand-offs, in this order.
        EXPECT_EQ(handOffs.calls, c.calls);
        EXPECT_TRUE(device->Violations().empty()) << device->Violations().front();
    }
}

}  // namespace
