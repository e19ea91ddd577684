// What the flash protocol reports while it erases and programs: every block counted once, the
// held-back block included, the first and the last report always there, no more than one
// report per interval in between, and an estimate of the time left once enough blocks went.
#include "link/flash_progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/flash_protocol.h"
#include "link/instrument_session.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"
#include "tools/package_builder.h"

namespace {

class Recorder final : public FlashProgressListener {
  public:
    struct Report {
        FlashProgress progress;
        uint64_t atMs;
    };
    void Erasing(int target) override { erased.push_back(target); }
    void Programming(const FlashProgress& progress) override {
        reports.push_back({progress, CurrentClock().NowMs()});
    }
    std::vector<int> erased;
    std::vector<Report> reports;
};

class FlashProgressTest : public MeterFixture {
  protected:
    void SetUp() override {
        MeterFixture::SetUp();
        SetFlashProgressListener(&recorder);
    }
    void TearDown() override {
        SetFlashProgressListener(nullptr);
        MeterFixture::TearDown();
    }

    // A meter in its update mode that takes `blockMs` per block, connected, with an image of
    // `firmwareBytes` for `mode` in the image buffer; returns the image size.
    int32_t Prepare(int mode, size_t firmwareBytes, uint32_t blockMs,
                    std::vector<Fault> faults = {}) {
        MeterSettings settings = UpdateModeMeter(std::move(faults));
        settings.blockMs = blockMs;
        ConnectTo(settings);
        ImageRecipe recipe;
        recipe.targetMode = mode;
        recipe.firmware.assign(firmwareBytes, 0x5A);
        Bytes image = BuildImage(recipe);
        std::memcpy(g_imageBuf, image.data(), image.size());
        return static_cast<int32_t>(image.size());
    }

    size_t BlocksSent() const { return SentSinceMark().size(); }

    Recorder recorder;
};

TEST_F(FlashProgressTest, CountsEveryBlockSentFromFirstReportToLast) {
    struct Row {
        int mode;
        size_t firmwareBytes;
    } rows[] = {
        {0, 40 * 256},        // whole blocks
        {1, 100 * 32 + 5},    // a final block the image fills in part
        {2, 64 * 256 + 100},  // the first block goes out last
        {3, 1},               // a single block
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        recorder = Recorder();
        int32_t size = Prepare(row.mode, row.firmwareBytes, 3);
        ASSERT_TRUE(EraseFlash(static_cast<signed char>(row.mode)));
        ASSERT_TRUE(ProgramFlash(static_cast<signed char>(row.mode), size)) << console.output;

        int64_t sent = static_cast<int64_t>(BlocksSent()) - 1;  // the erase command
        EXPECT_EQ(recorder.erased, std::vector<int>{row.mode});
        ASSERT_GE(recorder.reports.size(), 2u);
        const FlashProgress& first = recorder.reports.front().progress;
        const FlashProgress& last = recorder.reports.back().progress;
        EXPECT_EQ(first.blocksDone, 0);
        EXPECT_EQ(first.target, row.mode);
        EXPECT_EQ(last.blocksTotal, sent);
        EXPECT_EQ(last.blocksDone, sent);
        EXPECT_EQ(last.Percent(), 100);
        for (size_t i = 1; i < recorder.reports.size(); ++i) {
            EXPECT_GE(recorder.reports[i].progress.blocksDone,
                      recorder.reports[i - 1].progress.blocksDone);
            EXPECT_EQ(recorder.reports[i].progress.blocksTotal, sent);
        }
    }
}

TEST_F(FlashProgressTest, ReportsAtMostTwentyTimesASecondWithAnEstimateOnceEnoughBlocksWent) {
    constexpr uint32_t kBlockMs = 2;
    constexpr int64_t kBlocks = 4096;
    int32_t size = Prepare(2, kBlocks * 256, kBlockMs);
    ASSERT_TRUE(EraseFlash(2));
    recorder.reports.clear();
    ASSERT_TRUE(ProgramFlash(2, size)) << console.output.substr(console.output.size() - 200);

    const std::vector<Recorder::Report>& reports = recorder.reports;
    // About 20 reports a second of the stream, and never two within the interval but the last.
    uint64_t streamMs = reports.back().atMs - reports.front().atMs;
    EXPECT_GE(streamMs, static_cast<uint64_t>(kBlocks * kBlockMs));
    EXPECT_GE(reports.size(), streamMs / kMinReportIntervalMs / 2);
    EXPECT_LE(reports.size(), streamMs / kMinReportIntervalMs + 2);
    for (size_t i = 1; i + 1 < reports.size(); ++i)
        EXPECT_GE(reports[i].atMs - reports[i - 1].atMs, kMinReportIntervalMs) << i;
    for (const Recorder::Report& report : reports) {
        const FlashProgress& p = report.progress;
        if (p.blocksDone < kBlocksBeforeEstimate) {
            EXPECT_EQ(p.msLeft, -1) << p.blocksDone;
            continue;
        }
        // The meter keeps an even pace, so the estimate is the blocks left at that pace.
        int64_t exact = (kBlocks - p.blocksDone) * kBlockMs;
        EXPECT_NEAR(static_cast<double>(p.msLeft), static_cast<double>(exact),
                    0.05 * static_cast<double>(exact) + kBlockMs)
            << p.blocksDone;
    }
    EXPECT_EQ(reports.back().progress.msLeft, 0);
}

TEST_F(FlashProgressTest, AFailedBlockEndsTheReportsShortOfTheTotal) {
    int32_t size = Prepare(2, 32 * 256, 1, {Fault{FaultKind::kBlockBitClear, 2, 10}});
    EXPECT_FALSE(ProgramFlash(2, size));
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_LT(recorder.reports.back().progress.blocksDone,
              recorder.reports.back().progress.blocksTotal);
}

TEST_F(FlashProgressTest, NothingIsReportedWhenNothingIsSent) {
    Prepare(5, 256, 1);
    EXPECT_FALSE(EraseFlash(5));
    EXPECT_FALSE(ProgramFlash(0, 0));
    EXPECT_TRUE(recorder.erased.empty());
    EXPECT_TRUE(recorder.reports.empty());
}

}  // namespace
