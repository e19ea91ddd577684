// Two programs on one meter on the emulated USB bus: this test program updates the meter, and
// while it writes image 1 a second program starts (the window, tessal-flash update or list), a
// process of its own, as the same user with or without a runtime folder, or as another user.
// What keeps the second off is the claim of the meter's interface, which the bus gives to one
// open device node, whoever opened it: the second is refused at the open with the reason, no
// byte of it reaches the meter, and the first ends byte-exact.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/flash_command.h"
#include "platform/usbtmc/usbtmc_backend.h"
#include "sim/exchange_tap.h"
#include "tests/platform/usbtmc/usbfs_device.h"
#include "tests/support/standard_images.h"
#include "tests/support/two_programs.h"
#include "tests/ui/dialog_fixture.h"

namespace {

constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";
const std::string kInUse =
    std::string(kResource) + " is in use by another program. Close that program, then try again.";
// The second program's run: what it is, and the package it is given.
constexpr const char* kSecondVariable = "TESSAL_USBFS_SECOND";
constexpr const char* kPackageVariable = "TESSAL_USBFS_PACKAGE";
constexpr const char* kOtherUserVariable = "TESSAL_USBFS_AS_NOBODY";
// Well inside the first image: its second block has gone to the meter, its answer is owed.
constexpr uint64_t kPauseAfterExchange = 13;

using namespace two_programs;

std::shared_ptr<InstrumentBackend> UsbBackend() {
    std::string error;
    std::shared_ptr<InstrumentBackend> backend = UsbtmcBackend::Create(&error);
    EXPECT_TRUE(backend) << error;
    return backend;
}

// The second program, in the process this test binary is run anew as: true when it was
// refused with the reason and found nothing else to do.
class SecondProgram final : public DialogFixture {
  public:
    bool IsRefused(const std::string& second, const std::string& package) {
        SetUp();
        visa::UseBackend(UsbBackend());
        bool refused = false;
        if (second == "window") {
            RunApp();
            const BoxCall box{"Can not find USBTMC device!\n" + kInUse + "\n", "VuzErorad",
                              MB_ICONWARNING};
            refused = windows.boxes == std::vector<BoxCall>{box} && !Main().Enabled(IDOK);
        } else {
            std::ostringstream out, err;
            FlashTerminal terminal{out, err, false, {}, false, nullptr};
            if (second == "update") {
                refused = RunFlashTool({"update", package, "--yes"}, terminal) == kExitNoMeter &&
                          err.str() == "Can not find USBTMC device!\n" + kInUse + "\n";
            } else {
                refused = RunFlashTool({"list"}, terminal) == kExitUpdated &&
                          out.str().find("unavailable") != std::string::npos;
            }
            std::printf("%s%s", out.str().c_str(), err.str().c_str());
        }
        TearDown();
        return refused;
    }
    void TestBody() override {}
};

// Run anew as the second program, this binary does only that, before any test runs, and ends
// with 0 when it was refused as it should be.
class RunsAsTheSecondProgram final : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* second = std::getenv(kSecondVariable);
        if (!second) return;
        if (std::getenv(kOtherUserVariable) &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
        const char* package = std::getenv(kPackageVariable);
        const bool refused = SecondProgram().IsRefused(second, package ? package : "");
        // No exit handlers: the leak check of a sanitizer build can't look at a process that
        // changed its user, and everything was given back above.
        std::fflush(nullptr);
        _exit(refused ? 0 : 1);
    }
};
::testing::Environment* const kSecondProgram =
    ::testing::AddGlobalTestEnvironment(new RunsAsTheSecondProgram);

class TwoProgramsOnUsb : public DialogFixture, public ::testing::WithParamInterface<Row> {
  protected:
    void TearDown() override {
        DialogFixture::TearDown();  // the interface goes back before the bus goes
        usb_.reset();
    }

    // The meter on the emulated bus, in its update mode, as an interrupted update left it: the
    // update that recovers it writes both images without leaving the bus.
    void Plug() {
        MeterSettings settings;
        settings.startInUpdateMode = true;
        usbMeter = std::make_shared<VirtualMeter>(settings);
        usb_ = std::make_unique<UsbfsDevice>(std::make_shared<UsbtmcDevice>(usbMeter),
                                             UsbfsDevice::Identity{});
        ASSERT_TRUE(UsbfsDevice::InMockEnvironment()) << "run this test through umockdev-wrapper";
    }

    // Starts the second program (this binary run anew; a fork would inherit umockdev's
    // threads) and waits for its end: its exit status, what it said in `said`.
    int RunSecond(const Row& row, const std::string& package, std::string* said) {
        std::vector<std::string> environment = {
            std::string(kSecondVariable) + "=" + kSecondNames[static_cast<int>(row.second)],
            std::string(kPackageVariable) + "=" + package};
        if (row.who == Who::kOtherUser)
            environment.push_back(std::string(kOtherUserVariable) + "=1");
        if (row.who == Who::kRuntimeFolder)
            environment.push_back("XDG_RUNTIME_DIR=" + Folder() + "/runtime");
        for (char** variable = environ; *variable; ++variable)
            if (std::string(*variable).rfind("XDG_RUNTIME_DIR=", 0) != 0)
                environment.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=Usb/TwoProgramsOnUsb.*";
        char* argv[] = {const_cast<char*>("usbtmc_two_programs_tests"), filter.data(), nullptr};
        const std::string output = Folder() + "/second.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t child = 0;
        int started = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) return -1;
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        std::ifstream in(output);
        *said = std::string(std::istreambuf_iterator<char>(in), {});
        return WEXITSTATUS(status);
    }

    // What another user needs to reach the bus and the package, as on a shared bench where
    // both may use the meter: the emulated bus's files, the test's folder.
    void OpenToEveryone() {
        namespace fs = std::filesystem;
        const char* bus = std::getenv("UMOCKDEV_DIR");
        ASSERT_TRUE(bus);
        for (const std::string& root : {std::string(bus), Folder()}) {
            fs::permissions(root, fs::perms::all, fs::perm_options::add);
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (entry.is_symlink()) continue;
                fs::permissions(entry.path(),
                                entry.is_directory()
                                    ? fs::perms::all
                                    : fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::group_write |
                                          fs::perms::others_read | fs::perms::others_write,
                                fs::perm_options::add);
            }
        }
    }

    std::shared_ptr<VirtualMeter> usbMeter;

  private:
    std::unique_ptr<UsbfsDevice> usb_;
};

TEST_P(TwoProgramsOnUsb, TheSecondIsRefusedAtTheOpenAndTheFirstEndsByteExact) {
    const Row row = GetParam();
    if (row.who == Who::kOtherUser && geteuid() != 0)
        GTEST_SKIP() << "only root can start the second program as another user";
    Plug();
    const std::string package = WritePackage(BuildStandardPackage(MainImage(), SecondImage()));
    if (row.who == Who::kOtherUser) OpenToEveryone();

    auto tap = std::make_shared<ExchangeTap>(UsbBackend());
    int second = -1;
    std::string said;
    size_t heardBefore = 0, heardAfter = 0;
    bool writingImage1 = false;
    tap->ActAfter(kPauseAfterExchange, [&] {
        const std::vector<VirtualMeter::Received>& heard = usbMeter->Traffic();
        auto erased = [&](const std::string& command) {
            for (const VirtualMeter::Received& received : heard)
                if (received.bytes == command) return true;
            return false;
        };
        writingImage1 = erased("erase_m0917\n") && !erased("erase_am");
        heardBefore = heard.size();
        second = RunSecond(row, package, &said);
        heardAfter = usbMeter->Traffic().size();
    });
    visa::UseBackend(tap);
    std::ostringstream out, err;
    FlashTerminal terminal{out, err, false, {}, false, nullptr};
    EXPECT_EQ(RunFlashTool({"update", package, "--yes"}, terminal), kExitUpdated) << err.str();

    EXPECT_TRUE(writingImage1) << "the second program did not start while image 1 was written";
    EXPECT_EQ(second, 0) << NameOf(row) << ":\n" << said;
    EXPECT_EQ(heardAfter, heardBefore) << "a byte of the second program reached the meter";
    EXPECT_EQ(usbMeter->ProgrammedFlash(2), ExpectedFlash(MainImage()));
    EXPECT_EQ(usbMeter->ProgrammedFlash(0), ExpectedFlash(SecondImage()));
}

INSTANTIATE_TEST_SUITE_P(Usb, TwoProgramsOnUsb, ::testing::ValuesIn(Rows()),
                         [](const auto& row) { return NameOf(row.param); });

}  // namespace
