// The "visa" backend against libfake_visa.so, a VISA library built for the tests that
// forwards to a virtual meter: loading, the 64-bit VISA ABI, and what the library's answers
// become in the layer above.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "link/instrument_session.h"
#include "platform/visa_library/visa_library_backend.h"
#include "state/updater_state.h"
#include "tests/platform/usbtmc/fake_visa.h"
#include "tests/support/meter_fixture.h"

namespace {

class VisaLibraryBackendTest : public MeterFixture {
  protected:
    void SetUp() override {
        MeterFixture::SetUp();
        library_ = dlopen(FAKE_VISA_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        fake = reinterpret_cast<FakeVisaFunction>(dlsym(library_, "FakeVisa"))();
        reinterpret_cast<FakeVisaUseClockFunction>(dlsym(library_, "FakeVisaUseClock"))(&clock);
        fake->meter = std::make_shared<VirtualMeter>(MeterSettings{});
        RegisterVisaLibraryBackend();
        Configure(std::string("visa:") + FAKE_VISA_PATH);
    }
    void TearDown() override {
        MeterFixture::TearDown();  // closes the sessions while the fake can still see them
        unsetenv(visa::kConfigVariable);
        fake->meter.reset();
        dlclose(library_);
    }
    static void Configure(const std::string& config) {
        setenv(visa::kConfigVariable, config.c_str(), 1);
        visa::UseBackend(nullptr);
    }

    FakeVisaState* fake = nullptr;

  private:
    void* library_ = nullptr;
};

TEST_F(VisaLibraryBackendTest, TheProgramFindsAndIdentifiesTheMeterThroughTheLibrary) {
    ASSERT_TRUE(OpenUsbtmc());
    EXPECT_EQ(std::string(g_lastReply.GetString()), fake->meter->Settings().NormalReply());
    EXPECT_EQ(std::string(g_resourceName.GetString()), fake->meter->Settings().ResourceName());
    EXPECT_EQ(fake->lastExpression, "?*INSTR");
    EXPECT_EQ(fake->lastTimeout, uint64_t{kIoTimeoutMs});  // through viSetAttribute's 64-bit value
    ASSERT_EQ(fake->meter->Traffic().size(), 2u);
    EXPECT_EQ(fake->meter->Traffic()[0].bytes, "L0");
    EXPECT_EQ(fake->meter->Traffic()[1].bytes, "*idn?\n");

    // Every instrument the library lists is there for the layer's own search, viFindNext's too.
    ViFindList list = 0;
    ViUInt32 count = 0;
    ViChar name[VI_FIND_BUFLEN] = {};
    EXPECT_EQ(viFindRsrc(g_defaultRM, "TCPIP?*INSTR", &list, &count, name), VI_SUCCESS);
    EXPECT_STREQ(name, kFakeVisaOtherInstrument);

    CloseUsbtmc();
    EXPECT_EQ(fake->openSessions, 0);
}

TEST_F(VisaLibraryBackendTest, ReadsKeepTheLibrarysCountsAndTimeOuts) {
    ViSession rm = 0, instr = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, fake->meter->Settings().ResourceName().c_str(), 0, 0, &instr), VI_SUCCESS);
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(instr, reinterpret_cast<ViBuf>("*idn?\n"), 6, &count), VI_SUCCESS);
    ViByte buffer[100];
    EXPECT_EQ(viRead(instr, buffer, 10, &count), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(viRead(instr, buffer, 100, &count), VI_SUCCESS);
    EXPECT_EQ(count, fake->meter->Settings().NormalReply().size() - 10);

    ASSERT_EQ(viSetAttribute(instr, VI_ATTR_TMO_VALUE, 750), VI_SUCCESS);
    uint64_t before = clock.NowMs();
    EXPECT_EQ(viRead(instr, buffer, 100, &count), VI_ERROR_TMO);
    EXPECT_EQ(fake->lastTimeout, 750u);
    EXPECT_EQ(clock.NowMs() - before, 750u);
}

TEST_F(VisaLibraryBackendTest, ALostInstrumentIsNotAskedAgain) {
    ViSession rm = 0, instr = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, fake->meter->Settings().ResourceName().c_str(), 0, 0, &instr), VI_SUCCESS);
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(instr, reinterpret_cast<ViBuf>("syst:update\n"), 12, &count), VI_SUCCESS);
    ViByte buffer[100];
    EXPECT_EQ(viRead(instr, buffer, 100, &count), VI_ERROR_CONN_LOST);
    int calls = fake->calls;
    EXPECT_EQ(viWrite(instr, reinterpret_cast<ViBuf>("*idn?\n"), 6, &count), VI_ERROR_CONN_LOST);
    EXPECT_EQ(viRead(instr, buffer, 100, &count), VI_ERROR_CONN_LOST);
    EXPECT_EQ(fake->calls, calls);
    // The library's own words for a status reach the user.
    EXPECT_EQ(visa::ExplainStatus(VI_ERROR_CONN_LOST), "VISA library: fake VISA status 0xBFFF00A6");
}

// The library's exclusive lock, taken with the session, is what keeps a second program off a
// meter reached through it: the next open is refused in the words every backend uses before
// the meter hears of it, and gets the meter once the first has let go.
TEST_F(VisaLibraryBackendTest, TheLibrarysExclusiveLockKeepsTheNextOpenOff) {
    ViSession rm = 0, first = 0, second = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const std::string name = fake->meter->Settings().ResourceName();
    ASSERT_EQ(viOpen(rm, name.c_str(), 0, 0, &first), VI_SUCCESS);
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(first, reinterpret_cast<ViBuf>("*idn?\n"), 6, &count), VI_SUCCESS);

    EXPECT_EQ(viOpen(rm, name.c_str(), 0, 0, &second), VI_ERROR_RSRC_BUSY);
    EXPECT_EQ(visa::ExplainStatus(VI_ERROR_RSRC_BUSY),
              name + " is in use by another program. Close that program, then try again.");
    ViByte buffer[100];
    EXPECT_EQ(viRead(first, buffer, sizeof buffer, &count), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count),
              fake->meter->Settings().NormalReply());
    EXPECT_EQ(fake->meter->Traffic().size(), 1u);

    ASSERT_EQ(viClose(first), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, name.c_str(), 0, 0, &second), VI_SUCCESS);
}

TEST_F(VisaLibraryBackendTest, ALibraryThatCantBeUsedIsNamedInTheMessage) {
    struct Case {
        std::string config;
        std::string message;
    } cases[] = {
        {"visa:/nonexistent/libvisa.so", "VISA library: cannot load /nonexistent/libvisa.so"},
        {"visa:libm.so.6",
         "VISA library: libm.so.6 lacks viOpenDefaultRM, viFindRsrc, viFindNext, viOpen, viClose, "
         "viSetAttribute, viRead, viWrite"},
        {"visa", "VISA library: none found (tried libvisa.so: "},
    };
    for (const Case& c : cases) {
        Configure(c.config);
        ViSession rm = 123;
        EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_SYSTEM_ERROR);
        std::string message = visa::ExplainStatus(VI_ERROR_SYSTEM_ERROR);
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    }
    EXPECT_NE(visa::ExplainStatus(VI_ERROR_SYSTEM_ERROR).find("librsvisa.so"), std::string::npos);
    EXPECT_NE(visa::ExplainStatus(VI_ERROR_SYSTEM_ERROR).find("libiovisa.so"), std::string::npos);
}

}  // namespace
