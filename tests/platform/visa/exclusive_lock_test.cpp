// The meter lock against other users of the machine and against a folder it can't use. Every
// refusal goes the whole way: the connect stops before a byte reaches the meter, with its own
// reason under "Can not find USBTMC device!", and never waits as for a meter "in use".
#include "platform/visa/exclusive_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "link/instrument_session.h"
#include "platform/visa/lock_folder.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/other_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uid_t kSecondUser = 65534;  // "nobody": any account but ours will do
constexpr const char* kNeedsRoot = "acting as a second user needs root";
constexpr const char* kMeterName = "USB0::0x5453::0x4D31::TS000001::INSTR";

// Gives up root for good in this (child) process.
bool BecomeSecondUser() {
    return setgroups(0, nullptr) == 0 && setresgid(kSecondUser, kSecondUser, kSecondUser) == 0 &&
           setresuid(kSecondUser, kSecondUser, kSecondUser) == 0;
}

std::string Refusal(const std::string& problem) {
    return "Can not find USBTMC device!\n"
           "The lock that keeps other programs off the meter can not be made: " +
           problem + ".\nNothing was sent to the meter.\n";
}

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

class MeterLock : public MeterFixture {
  protected:
    // The shared temporary folder as /tmp is: anyone may add, nobody may remove others' files.
    void OpenToAll() { ASSERT_EQ(chmod(base.Path().c_str(), 01777), 0); }

    // Runs `body` as the second user in a process of its own; that process lives on,
    // holding whatever it made, until the test ends.
    void AsSecondUser(const std::function<bool()>& body) {
        attacker = std::make_unique<OtherProcess>([body](OtherProcess::Channel& channel) {
            channel.Ready(BecomeSecondUser() && body() ? 'Y' : 'N');
            channel.AwaitRelease();
            return 0;
        });
        ASSERT_EQ(attacker->WaitReady(), 'Y') << "the second user could not set up the attack";
    }

    // The tool's connect with its locks in `folder`: the box the user saw, or "" when none.
    std::string Connect(const std::string& folder) {
        visa::SetLockDirectory(folder);
        const uint64_t start = clock.NowMs();
        OpenUsbtmc();
        connectMs = clock.NowMs() - start;
        return windows.boxes.empty() ? "" : windows.boxes.back().text;
    }

    TempDir base;
    std::unique_ptr<OtherProcess> attacker;
    uint64_t connectMs = 0;
};

TEST_F(MeterLock, AFolderOrFileItCanNotTrustRefusesTheConnectWithItsReason) {
    const std::string victim = base.PathOf("victim");  // a file the attacker wants made
    const std::string locks = base.PathOf("locks");
    const std::string file = locks + "/" + ExclusiveLock::FileName(kMeterName);
    struct Row {
        const char* attack;
        bool secondUser;  // the attack needs another account
        std::function<void()> plant;
        std::string problem;
        std::string folder = "";  // the lock folder when not `locks`
    } rows[] = {
        {"another user made the folder and holds the lock in it", true,
         [&] {
             OpenToAll();
             AsSecondUser([&] {
                 if (mkdir(locks.c_str(), 0700) != 0) return false;
                 int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
                 return fd >= 0 && flock(fd, LOCK_EX) == 0;  // kept open until the test ends
             });
         },
         "the folder " + locks + " belongs to another user"},
        {"another user made the folder open to all and planted a link to our victim", true,
         [&] {
             OpenToAll();
             AsSecondUser([&] {
                 return mkdir(locks.c_str(), 0777) == 0 && chmod(locks.c_str(), 0777) == 0 &&
                        symlink(victim.c_str(), file.c_str()) == 0;
             });
         },
         "the folder " + locks + " belongs to another user"},
        {"a link planted as the lock file of our own folder", false,
         [&] {
             ASSERT_EQ(mkdir(locks.c_str(), 0700), 0);
             ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
         },
         "the lock file " + file + " is a symbolic link"},
        {"a FIFO as the lock file", false,
         [&] {
             ASSERT_EQ(mkdir(locks.c_str(), 0700), 0);
             ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
         },
         "the lock file " + file + " is not a regular file"},
        {"our own folder open to others", false,
         [&] {
             ASSERT_EQ(mkdir(locks.c_str(), 0700), 0);
             ASSERT_EQ(chmod(locks.c_str(), 0755), 0);
         },
         "the folder " + locks + " has mode 0755, not 0700"},
        {"a link to a private folder in place of the folder", false,
         [&] {
             ASSERT_EQ(mkdir(base.PathOf("elsewhere").c_str(), 0700), 0);
             ASSERT_EQ(symlink(base.PathOf("elsewhere").c_str(), locks.c_str()), 0);
         },
         locks + " is a symbolic link, not a folder"},
        {"a plain file where the folder belongs", false, [&] { base.Write("locks", Bytes{1}); },
         locks + " is not a folder"},
        {"a folder that can't be made", false,
         [&] { ASSERT_EQ(mkdir(base.PathOf("gone").c_str(), 0700), 0); },
         "the folder " + base.PathOf("gone/x/locks") +
             " can not be made (No such file or directory)",
         base.PathOf("gone/x/locks")},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.attack);
        if (row.secondUser && geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << row.attack << ": " << kNeedsRoot << "\n";
            continue;
        }
        std::filesystem::remove_all(locks);
        std::filesystem::remove_all(base.PathOf("elsewhere"));
        std::filesystem::remove_all(base.PathOf("gone"));
        windows.boxes.clear();
        UseMeter(MeterSettings{});
        row.plant();
        const std::string folder = row.folder.empty() ? locks : row.folder;

        // Two copies started one after the other: neither takes the lock, neither talks.
        for (int copy = 0; copy < 2; ++copy) {
            EXPECT_EQ(Connect(folder), Refusal(row.problem));
            EXPECT_LT(connectMs, kConnectWaitMs + kLockTimeoutMs) << "waited as for a meter in use";
        }
        EXPECT_TRUE(Meter().Traffic().empty());
        EXPECT_FALSE(Exists(victim)) << "the lock made a file at a planted link's target";
        if (attacker) attacker->Finish();
        attacker.reset();
    }
}

// The folder of a user for whom nothing can be made there (read-only runtime folder). Root may
// write anywhere, so as root the tool runs as the second user for this.
TEST_F(MeterLock, AReadOnlyRuntimeFolderRefusesTheConnectWithItsReason) {
    const std::string runtime = base.PathOf("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0500), 0);
    const std::string expected =
        Refusal("the folder " + runtime + "/tessal-visa-locks can not be made (Permission denied)");
    auto connect = [&] {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::string box = Connect("");
        unsetenv("XDG_RUNTIME_DIR");
        if (box != expected) std::cerr << "the box said:\n" << box;
        return box == expected && Meter().Traffic().empty();
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(connect());
        return;
    }
    ASSERT_EQ(chmod(base.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(runtime.c_str(), kSecondUser, kSecondUser), 0);
    OtherProcess tool([&](OtherProcess::Channel& channel) {
        const int result = BecomeSecondUser() && connect() ? 0 : 1;
        channel.AwaitRelease();  // the test lets it go, so Finish() never writes to a gone child
        return result;
    });
    EXPECT_EQ(tool.Finish(), 0);
}

TEST(LockFolder, TheRuntimeFolderServesOnlyWhenItIsOursAndClosed) {
    TempDir base;
    const std::string fallback = "/tmp/tessal-visa-locks-" + std::to_string(geteuid());
    const std::string own = base.PathOf("own");
    struct Row {
        const char* runtime;
        std::string value;  // "" leaves it unset
        mode_t mode;
        std::string folder;
    } rows[] = {
        {"private", own, 0700, own + "/tessal-visa-locks"},
        {"private and read-only", own, 0500, own + "/tessal-visa-locks"},
        {"unset, as under sudo", "", 0700, fallback},
        {"open to all", own, 0777, fallback},
        {"readable by the group", own, 0750, fallback},
        {"relative", "own", 0700, fallback},
        {"someone else's", "/", 0755, fallback},
    };
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.runtime);
        ASSERT_EQ(chmod(own.c_str(), row.mode), 0);
        if (row.value.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", row.value.c_str(), 1);
        if (row.value == "/" && geteuid() == 0) continue;  // root owns "/"
        EXPECT_EQ(DefaultLockFolder(), row.folder);
    }
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(LockFolder, AFolderItMakesIsPrivateWhateverTheUmask) {
    TempDir base;
    const std::string locks = base.PathOf("locks");
    const mode_t before = umask(0277);  // would leave the owner without write and search
    std::string problem;
    const int fd = OpenLockFolder(locks, &problem);
    umask(before);
    EXPECT_GE(fd, 0) << problem;
    struct stat info;
    ASSERT_EQ(stat(locks.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    if (fd >= 0) close(fd);
}

TEST(LockFile, MetersWhoseNamesDifferOnlyInDigitsHaveLocksOfTheirOwn) {
    TempDir base;
    const std::string first = "USB0::0x5453::0x4D31::TS000001::INSTR";
    const std::string second = "USB0::0x5453::0x4D31::TS000002::INSTR";
    EXPECT_NE(ExclusiveLock::FileName(first), ExclusiveLock::FileName(second));

    ExclusiveLock held(base.Path(), first);
    ASSERT_TRUE(held.TryAcquire()) << held.Problem();
    ExclusiveLock other(base.Path(), second);
    EXPECT_TRUE(other.TryAcquire()) << "one meter's lock kept the other meter off";
    ExclusiveLock same(base.Path(), first);
    EXPECT_FALSE(same.TryAcquire());
    EXPECT_TRUE(same.HeldElsewhere());
}

}  // namespace
