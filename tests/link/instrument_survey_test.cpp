// The instruments on the bus and the short look at one of them that the chooser and the list
// show: what it reads out of the reply, what reaches the instrument, and that its lock is held
// only for the query.
#include "link/instrument_survey.h"

#include <gtest/gtest.h>

#include "link/instrument_session.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"

namespace {

constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";

// One reply parser for every front end: the mode by start-up's rule, the model without the
// update mode's suffix, model and version as the meter's own bytes up to the line end.
TEST(SurveyReply, WhatTheMeterSaysOfItself) {
    struct Case {
        const char* reply;
        SurveyAnswer answer;
        const char* model;
        const char* version;
    };
    const Case cases[] = {
        {"Tessal,TDM-3065,TS000001,01.20-05-01\n", SurveyAnswer::kNormal, "TDM-3065",
         "01.20-05-01"},
        {"Tessal,TDM-3065 update,TS000001,01.20-05-01\r\n", SurveyAnswer::kUpdateMode, "TDM-3065",
         "01.20-05-01"},
        // "WDL" past the first character is the update mode, as at start-up; at the very start
        // it is not.
        {"Tessal,TDM-3065,WDL,01.20-05-01\n", SurveyAnswer::kUpdateMode, "TDM-3065", "01.20-05-01"},
        {"WDL\n", SurveyAnswer::kNormal, "", "WDL"},
        // The meter's control bytes stay for the front end to show escaped; only the line end goes.
        {"A,TDM\x1b[8m-3065\x7f\r,S,01.20-05-01-extra", SurveyAnswer::kNormal,
         "TDM\x1b[8m-3065\x7f", "01.20-05-01"},
        {"Tessal,update,TS000001,01.20-05-01\n", SurveyAnswer::kUpdateMode, "update",
         "01.20-05-01"},
        {"\n", SurveyAnswer::kNormal, "", ""},
    };
    for (const Case& c : cases) {
        SurveyedMeter meter = ReadSurveyReply(kResource, c.reply);
        EXPECT_EQ(meter.resource, kResource);
        EXPECT_EQ(meter.serial, "TS000001");
        EXPECT_EQ(meter.answer, c.answer) << c.reply;
        EXPECT_EQ(meter.model, c.model) << c.reply;
        EXPECT_EQ(meter.version, c.version) << c.reply;
    }
    EXPECT_EQ(ReadSurveyReply("USB0::0x5453::0x4D31::1-4.2::3::INSTR", "").serial, "1-4.2");
}

using Survey = MeterFixture;

TEST_F(Survey, IdentifiesAndLetsGoAtOnce) {
    g_logText = "kept";
    EXPECT_EQ(ListUsbtmc(), (std::vector<CString>{kResource}));
    EXPECT_EQ(SurveyUsbtmc(kResource), (SurveyedMeter{kResource, "TS000001", "TDM-3065",
                                                      "01.20-05-01", SurveyAnswer::kNormal}));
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
    EXPECT_EQ(SurveyUsbtmc(kResource),
              (SurveyedMeter{kResource, "TS000001", "", "", SurveyAnswer::kInUse}));
    EXPECT_EQ(clock.NowMs() - before, 0u);  // refused at the open, before any lock is waited for
    EXPECT_TRUE(Messages().empty());
    viClose(rm);

    MeterSettings silent;
    silent.faults = {{FaultKind::kIdnSilent}};
    UseMeter(silent);
    before = clock.NowMs();
    EXPECT_EQ(SurveyUsbtmc(kResource).answer, SurveyAnswer::kSilent);
    EXPECT_EQ(clock.NowMs() - before, 100u + kSurveyTimeoutMs);

    MeterSettings absent;
    absent.faults = {{FaultKind::kNoInstrument}};
    UseMeter(absent);
    EXPECT_TRUE(ListUsbtmc().empty());
    EXPECT_EQ(SurveyUsbtmc(kResource).answer, SurveyAnswer::kNotOpened);
}

}  // namespace
