// The logind lock against python-dbusmock's logind on a private system bus: taken with the
// program's name and reason, given back when released, and nothing at all (no lock, no word)
// when logind or the whole bus is missing; a bus that never answers is given up on in time.
#include "platform/logind/logind_inhibitor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/meter_write_guard.h"
#include "tests/support/mock_logind.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/temp_dir.h"

namespace {

const MockLogind::Inhibitor kOurLock{"sleep:shutdown:idle", "Tessal_update",
                                     "Updating the meter's firmware", "block"};

TEST(LogindInhibitor, TakesTheLockWithItsNameAndReasonAndGivesItBack) {
    MockLogind logind;
    ASSERT_TRUE(logind.BusUp());
    ASSERT_TRUE(logind.StartLogind());
    LogindInhibitor inhibitor;

    ASSERT_TRUE(inhibitor.Take(kMeterWriteReason));
    EXPECT_EQ(MockLogind::ListInhibitors(), std::vector<MockLogind::Inhibitor>{kOurLock});
    inhibitor.Release();
    EXPECT_TRUE(MockLogind::NoneHeldWithin());
    inhibitor.Release();  // harmless a second time

    // Taken again for the next update, and given back when the inhibitor goes.
    {
        LogindInhibitor second;
        ASSERT_TRUE(second.Take(kMeterWriteReason));
        EXPECT_EQ(MockLogind::ListInhibitors().size(), 1u);
    }
    EXPECT_TRUE(MockLogind::NoneHeldWithin());
}

TEST(LogindInhibitor, TheGuardHoldsTheLockForItsLifetime) {
    MockLogind logind;
    ASSERT_TRUE(logind.StartLogind());
    LogindInhibitor inhibitor;
    SetSleepInhibitor(&inhibitor);
    {
        MeterWriteGuard guard;
        EXPECT_EQ(MockLogind::ListInhibitors(), std::vector<MockLogind::Inhibitor>{kOurLock});
    }
    EXPECT_TRUE(MockLogind::NoneHeldWithin());
    SetSleepInhibitor(nullptr);
}

TEST(LogindInhibitor, WithoutLogindOnTheBusNothingIsTakenAndNothingSaid) {
    MockLogind bus;  // the bus only
    ASSERT_TRUE(bus.BusUp());
    LogindInhibitor inhibitor;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(inhibitor.Take(kMeterWriteReason));
    inhibitor.Release();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(LogindInhibitor, WithoutASystemBusNothingIsTakenAndNothingSaid) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessal-no-bus", 1);
    LogindInhibitor inhibitor;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(inhibitor.Take(kMeterWriteReason));
    inhibitor.Release();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A system bus that takes the connection and then never answers (a hung daemon, or a socket
// someone else listens on): the request gives up by its deadline, says so once, and the update
// goes on without the lock. Both where the bus is silent from the start and where it
// authenticates and then never answers the call.
TEST(LogindInhibitor, ABusThatNeverAnswersIsGivenUpOnByTheDeadlineAndNamedOnce) {
    for (bool authenticates : {false, true}) {
        SCOPED_TRACE(authenticates ? "answers the authentication only" : "silent");
        TempDir folder;
        const std::string path = folder.Path() + "/bus";
        int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        std::atomic<bool> done{false};
        std::thread server([&] {
            std::vector<int> peers;
            while (!done) {
                pollfd ready = {listener, POLLIN, 0};
                if (poll(&ready, 1, 20) <= 0) continue;
                int peer = accept(listener, nullptr, nullptr);
                peers.push_back(peer);
                if (!authenticates) continue;
                char buffer[256];
                (void)!read(peer, buffer, sizeof buffer);  // the AUTH line
                const char ok[] = "OK 0123456789abcdef0123456789abcdef\r\nAGREE_UNIX_FD\r\n";
                (void)!write(peer, ok, sizeof ok - 1);
            }
            for (int peer : peers) close(peer);
        });
        ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path);

        LogindInhibitor inhibitor(200);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(inhibitor.Take(kMeterWriteReason));
        EXPECT_FALSE(inhibitor.Take(kMeterWriteReason));  // the next update: not said again
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kSleepLockNoAnswer) + "\n");
        done = true;
        server.join();
        close(listener);
    }
}

}  // namespace
