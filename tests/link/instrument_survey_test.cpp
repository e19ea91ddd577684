// The instruments on the bus and the short look at one of them that the chooser shows: what a
// row says, what reaches the instrument, and that its lock is held only for the query.
#include "link/instrument_survey.h"

#include <gtest/gtest.h>

#include "link/instrument_session.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"

namespace {

constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";

TEST(SurveySummary, WhatARowSays) {
    struct Case {
        const char* reply;
        SurveyAnswer answer;
        const char* model;
        const char* version;
    };
    const Case cases[] = {
        {"Tessal,TDM-3065,TS000001,01.20-05-01\n", SurveyAnswer::kReplied, "TDM-3065",
         "01.20-05-01"},
        {"Tessal,TDM-3065 update,TS000001,01.20-05-01\r\n", SurveyAnswer::kReplied,
         "TDM-3065 update", "01.20-05-01"},
        {"WDL\n", SurveyAnswer::kReplied, "WDL", "WDL"},
        {"A,B\x01"
         "C,S,01.20-05-01-extra",
         SurveyAnswer::kReplied, "B C", "01.20-05-01"},
        {"\n", SurveyAnswer::kReplied, "(no answer)", ""},
        {"", SurveyAnswer::kSilent, "(no answer)", ""},
        {"", SurveyAnswer::kInUse, "(in use by another program)", ""},
        {"", SurveyAnswer::kNotOpened, "(can not be opened)", ""},
    };
    for (const Case& c : cases) {
        InstrumentSummary summary = SummaryOf(kResource, c.reply, c.answer);
        EXPECT_EQ(summary.resource, kResource);
        EXPECT_EQ(summary.serial, "TS000001");
        EXPECT_EQ(summary.model, c.model) << c.reply;
        EXPECT_EQ(summary.version, c.version) << c.reply;
    }
    EXPECT_EQ(SummaryOf("USB0::0x5453::0x4D31::1-4.2::3::INSTR", "", SurveyAnswer::kSilent).serial,
              "1-4.2");
}

using Survey = MeterFixture;

TEST_F(Survey, IdentifiesAndLetsGoAtOnce) {
    g_logText = "kept";
    EXPECT_EQ(ListUsbtmc(), (std::vector<CString>{kResource}));
    EXPECT_EQ(SurveyUsbtmc(kResource),
              (InstrumentSummary{kResource, "TDM-3065", "TS000001", "01.20-05-01"}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"L0", "*idn?\n"}));
    EXPECT_EQ(windows.sleeps, (std::vector<DWORD>{100}));
    EXPECT_EQ(g_logText, "kept");  // the protocol log is the connection's, not the survey's
    // The lock is free again: the connect that follows takes it without waiting.
    uint64_t before = clock.NowMs();
    ASSERT_TRUE(OpenUsbtmc());
    EXPECT_EQ(clock.NowMs() - before, 1000u + 100u);
}

TEST_F(Survey, AnInstrumentInUseOrSilentStillGetsARow) {
    ViSession rm, other;
    viOpenDefaultRM(&rm);
    ASSERT_EQ(viOpen(rm, kResource, 0, 0, &other), VI_SUCCESS);
    ASSERT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    uint64_t before = clock.NowMs();
    EXPECT_EQ(SurveyUsbtmc(kResource).model, "(in use by another program)");
    EXPECT_EQ(clock.NowMs() - before, 0u);  // refused at the open, before any lock is waited for
    EXPECT_TRUE(Messages().empty());
    viClose(rm);

    MeterSettings silent;
    silent.faults = {{FaultKind::kIdnSilent}};
    UseMeter(silent);
    before = clock.NowMs();
    EXPECT_EQ(SurveyUsbtmc(kResource).model, "(no answer)");
    EXPECT_EQ(clock.NowMs() - before, 100u + kSurveyTimeoutMs);

    MeterSettings absent;
    absent.faults = {{FaultKind::kNoInstrument}};
    UseMeter(absent);
    EXPECT_TRUE(ListUsbtmc().empty());
    EXPECT_EQ(SurveyUsbtmc(kResource).model, "(can not be opened)");
}

}  // namespace
