// The update session with the real logind lock against python-dbusmock's logind on a private
// system bus: held while the meter is written, given back when the writes end, on success and
// on failure alike.
#include <gtest/gtest.h>

#include "platform/logind/logind_inhibitor.h"
#include "tests/support/mock_logind.h"
#include "tests/ui/dialog_fixture.h"

namespace {

const MockLogind::Inhibitor kOurLock{"sleep:shutdown:idle", "Tessal_update",
                                     "Updating the meter's firmware", "block"};

class MeterWriteLock : public DialogFixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        DialogFixture::SetUp();
        ASSERT_TRUE(logind_.StartLogind());
        SetSleepInhibitor(&inhibitor_);
    }
    void TearDown() override {
        SetSleepInhibitor(nullptr);
        DialogFixture::TearDown();
    }

    MockLogind logind_;
    LogindInhibitor inhibitor_;
};

TEST_P(MeterWriteLock, HeldDuringTheWritesAndGivenBackAtTheEnd) {
    bool fails = GetParam();
    MeterSettings meter;
    if (fails) meter.faults = {{FaultKind::kBlockBitClear, 2, 2}};
    UseMeter(meter);
    std::vector<std::vector<MockLogind::Inhibitor>> seen;
    dialogs.fileAnswers = {WritePackage(BuildStandardPackage(MainImage(), SecondImage()))};
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {[&](ScriptedDialogHost& host) {
        seen.push_back(MockLogind::ListInhibitors());  // before "Select"
        host.Click(IDOK);
    }};
    // While the first image is programmed.
    dialogs.duringAside = {
        {0, [&](ScriptedDialogHost&) { seen.push_back(MockLogind::ListInhibitors()); }}};
    RunApp();

    EXPECT_EQ(Status().ends_with("Please update again.\n"), fails) << Status();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].empty());
    EXPECT_EQ(seen[1], std::vector<MockLogind::Inhibitor>{kOurLock});
    EXPECT_TRUE(MockLogind::NoneHeldWithin());
}

INSTANTIATE_TEST_SUITE_P(UpdateSession, MeterWriteLock, ::testing::Values(false, true),
                         [](const auto& row) {
                             return std::string(row.param ? "Failure" : "Success");
                         });

}  // namespace
