/*
 * Tests the pack tool: the parsing of --image recipes, and the build and inspect commands through
 * RunPackTool, with exit status 0 for a package the updater takes, 1 for one it would refuse and 2
 * for usage or file errors. The PackToolRun fixture resets updater state and gives each test its
 * own TempDir. Its Run empties the captured out and err streams first, so each check sees one run
 * only. Built packages are compared byte for byte with BuildPackage and read back with
 * ReadPackageFacts.
 */
#include "tools/pack_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "package/package_reader.h"
#include "package/package_snapshot.h"
#include "state/updater_state.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builder.h"

namespace {

// Keys may come in any order. Without text=, mode 2 gets the main controller's name as its text.
TEST(PackTool, ImageOptions) {
    ImageOption option;
    std::string error;
    ASSERT_TRUE(ParseImageOption("mode=2,vid=0x5453,pid=0x4D31,version=01.25,firmware=main.bin",
                                 &option, &error))
        << error;
    EXPECT_EQ(option.recipe.targetMode, 2);
    EXPECT_EQ(option.recipe.vid, "0x5453");
    EXPECT_EQ(option.recipe.pid, "0x4D31");
    EXPECT_EQ(option.recipe.version, "01.25");
    EXPECT_EQ(option.firmwarePath, "main.bin");
    EXPECT_EQ(option.text, "main controller LPC2148");

    // The same option is parsed into again, and a given text= replaces the default name.
    ASSERT_TRUE(
        ParseImageOption("text=boot,firmware=b,version=1,pid=p,vid=v,mode=3", &option, &error));
    EXPECT_EQ(option.text, "boot");

    struct Case {
        const char* recipe;
        const char* error;
    };
    // Each malformed recipe must fail with exactly this message. The length limits are counted in
    // bytes: "0x12345678A" is 11 bytes against vid's 10, and "01.25.001" is 9 against version's 8.
    const Case cases[] = {
        {"vid=a,pid=b,version=1,firmware=f", "mode= missing"},
        {"mode=2,pid=b,version=1,firmware=f", "vid= missing"},
        {"mode=2,vid=a,pid=b,version=1", "firmware= missing"},
        {"mode=4,vid=a,pid=b,version=1,firmware=f", "mode must be 0, 1, 2 or 3"},
        {"mode=-1,vid=a,pid=b,version=1,firmware=f", "mode must be 0, 1, 2 or 3"},
        {"mode=2,mode=0,vid=a,pid=b,version=1,firmware=f", "mode given twice"},
        {"mode=2,vid=a,pid=b,version=1,firmware=f,size=3", "unknown key \"size\""},
        {"mode=2,vid,pid=b,version=1,firmware=f", "\"vid\" is not key=value"},
        {"mode=2,vid=0x12345678A,pid=b,version=1,firmware=f", "vid longer than 10 bytes"},
        {"mode=2,vid=a,pid=b,version=01.25.001,firmware=f", "version longer than 8 bytes"},
        {"mode=2,vid=a\xA7,pid=b,version=1,firmware=f",
         "vid holds the byte 0xA7, which a header can't carry"},
        {"mode=2,vid=a,pid=b,version=1,firmware=", "firmware= names no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        EXPECT_FALSE(ParseImageOption(c.recipe, &option, &error));
        EXPECT_EQ(error, c.error);
    }
}

class PackToolRun : public ::testing::Test {
  protected:
    // Resets the updater's state, which holds g_packageInfo, so package facts read in one test are
    // not seen in the next.
    void SetUp() override { ResetUpdaterState(); }

    int Run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return RunPackTool(args, out, err);
    }

    TempDir files;
    std::ostringstream out, err;
};

// The tool's file must equal what the builder makes from the same recipes, the second entry
// carrying its text= name. The updater must then read both entries, with versions at indexes 1 and
// 2.
TEST_F(PackToolRun, BuildsWhatTheBuilderBuildsAndTheUpdaterReads) {
    ImageRecipe main;
    main.targetMode = 2;
    main.version = "01.25";
    main.firmware.assign(1000, 0x42);
    ImageRecipe second;
    second.targetMode = 0;
    second.version = "05";
    second.firmware.assign(300, 0x17);
    std::string mainBin = files.Write("main.bin", main.firmware);
    std::string secondBin = files.Write("second.bin", second.firmware);
    std::string output = files.PathOf("out.pak");

    ASSERT_EQ(Run({"build", output, "--image",
                   "mode=2,vid=0x5453,pid=0x4D31,version=01.25,firmware=" + mainBin, "--image",
                   "mode=0,vid=0x5453,pid=0x4D31,version=05,text=second,firmware=" + secondBin}),
              0)
        << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("ok: the updater takes this package"), std::string::npos);

    Bytes written;
    std::string error;
    ASSERT_TRUE(ReadFile(output, &written, &error));
    EXPECT_EQ(written, BuildPackage({{BuildImage(main), "main controller LPC2148"},
                                     {BuildImage(second), "second"}}));
    ASSERT_EQ(ReadPackageFacts(output.c_str(), 1), 0);
    ASSERT_EQ(ReadPackageFacts(output.c_str(), 2), 0);
    EXPECT_EQ(g_packageInfo[1], "01.25");
    EXPECT_EQ(g_packageInfo[2], "05");

    EXPECT_EQ(Run({"inspect", output}), 0);
    EXPECT_NE(out.str().find("entry 2 \"second\": "), std::string::npos) << out.str();
}

// The images are listed second controller first, so entry 1 is built for target 0. The tool
// refuses with status 1 and names the output as not written.
TEST_F(PackToolRun, RefusesToBuildAPackageTheUpdaterWouldRefuse) {
    std::string firmware = files.Write("fw.bin", Bytes(300, 1));
    std::string output = files.PathOf("out.pak");
    EXPECT_EQ(Run({"build", output, "--image",
                   "mode=0,vid=0x5453,pid=0x4D31,version=05,firmware=" + firmware, "--image",
                   "mode=2,vid=0x5453,pid=0x4D31,version=01.25,firmware=" + firmware}),
              1);
    EXPECT_NE(err.str().find("entry 1: built for target 0"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(output + " not written\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(output));
}

// The second controller is an LPC2103 with 0x6000 bytes behind its boot loader: a larger image
// would be refused by the meter a block past the end, after the controller was erased.
TEST_F(PackToolRun, BuildsNoImageLargerThanTheSecondControllersFlash) {
    // Each block carries 256 bytes of firmware in 264 bytes. 1000 bytes need 4 blocks (1024 bytes
    // of flash), and each entry is 70 bytes more than its blocks: 4×264+70 = 1126.
    const std::string main = files.Write("main.bin", Bytes(1000, 0x42));
    const std::string head =
        "entry 1 \"main controller LPC2148\": offset 1556, 1126 bytes\n"
        "  magic 0xAE, target 2 (main controller LPC2148), vid \"0x5453\", pid \"0x4D31\", "
        "version \"01.25\", blank \"\"\n"
        "  4 blocks of 264 bytes for target 2\n";
    const std::string second =
        "  magic 0xAE, target 0 (second controller LPC2103), vid \"0x5453\", pid \"0x4D31\", "
        "version \"05\", blank \"\"\n";
    const std::string mainNote =
        "notes:\n"
        "  entry 1: 1024 bytes of flash for target 2 (main controller LPC2148); the meter decides "
        "whether they fit\n";
    struct Case {
        const char* name;
        size_t secondBytes;
        int status;
        std::string out, err;
    };
    // 0x6000 is 24576 bytes, which is 96 blocks: 96×264+70 = 25414, and the package ends at
    // 2682+25414 = 28096. This case is accepted and its report goes to out.
    const Case cases[] = {
        {"exactly the controller's flash", 0x6000, 0,
         "package of 28096 bytes, entry count 2\n" + head +
             "entry 2 \"second controller LPC2103\": offset 2682, 25414 bytes\n" + second +
             "  96 blocks of 264 bytes for target 0\n" + mainNote +
             "ok: the updater takes this package if the meter's VID, PID and versions match\n",
         ""},
        {"the 25600 bytes that left a meter half-written", 25600, 1, "",
         "package of 29152 bytes, entry count 2\n" + head +
             "entry 2 \"second controller LPC2103\": offset 2682, 26470 bytes\n" + second +
             "  100 blocks of 264 bytes for target 0\n"
             "problems:\n"
             "  entry 2: needs 25600 bytes of flash, but target 0 (second controller LPC2103) has "
             "24576\n" +
             mainNote +
             "refused: the updater would not program this package\n"
             "tessal-pack build: " +
             files.PathOf("out.pak") + " not written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = files.PathOf("out.pak");
        // Removes the previous case's package so the existence check below speaks for this case
        // alone.
        std::filesystem::remove(output);
        const std::string firmware = files.Write("second.bin", Bytes(c.secondBytes, 0x17));
        EXPECT_EQ(Run({"build", output, "--image",
                       "mode=2,vid=0x5453,pid=0x4D31,version=01.25,firmware=" + main, "--image",
                       "mode=0,vid=0x5453,pid=0x4D31,version=05,firmware=" + firmware}),
                  c.status);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(std::filesystem::exists(output), c.status == 0);
    }
}

// Status 0 for a whole package, 1 when the same package loses its last byte, and 2 for a file that
// cannot be read at all.
TEST_F(PackToolRun, InspectExitStatus) {
    ImageRecipe main, second;
    main.targetMode = 2;
    second.targetMode = 0;
    main.firmware = second.firmware = Bytes(300, 9);
    Bytes good = BuildStandardPackage(main, second);
    Bytes cut(good.begin(), good.end() - 1);
    EXPECT_EQ(Run({"inspect", files.Write("good.pak", good)}), 0);
    EXPECT_EQ(Run({"inspect", files.Write("cut.pak", cut)}), 1);
    EXPECT_NE(out.str().find("refused: "), std::string::npos);
    EXPECT_EQ(Run({"inspect", files.PathOf("missing.pak")}), 2);
}

// Only a regular file no larger than the largest usable package is read, as a package or as
// firmware: a FIFO would hang the tool, /dev/zero exhaust its memory, a folder is no file.
TEST_F(PackToolRun, RefusesInputsThatAreNoFilesOrTooLarge) {
    const std::string fifo = files.PathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = files.PathOf("huge.pak");
    // Truncate makes a file one byte over the limit without writing any data.
    ASSERT_EQ(
        truncate(files.Write("huge.pak", {}).c_str(), static_cast<off_t>(kLargestPackageBytes) + 1),
        0);
    const std::string tooLarge = "larger than " + std::to_string(kLargestPackageBytes) + " bytes";
    struct Case {
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {files.Path(), "not a regular file"},
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {huge, tooLarge},
        {files.PathOf("missing"), "No such file or directory"},
    };
    // Each bad input is tried both as the package to inspect and as the firmware of a build, with
    // the same reason in both messages. The missing file's reason is the system's error text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Run({"inspect", c.path}), 2);
        EXPECT_EQ(err.str(), "tessal-pack inspect: cannot read " + c.path + ": " + c.why + "\n");
        EXPECT_EQ(Run({"build", files.PathOf("out.pak"), "--image",
                       "mode=2,vid=0x5453,pid=0x4D31,version=01.25,firmware=" + c.path}),
                  2);
        EXPECT_EQ(err.str(), "tessal-pack build: cannot read " + c.path + ": " + c.why + "\n");
        EXPECT_FALSE(std::filesystem::exists(files.PathOf("out.pak")));
    }
}

// The package is written beside its place and renamed into it: whoever reads it never sees
// half a package, and nothing else is left behind.
TEST_F(PackToolRun, WritesThePackageWholeAndLeavesNothingBeside) {
    ImageRecipe main, second;
    main.targetMode = 2;
    second.targetMode = 0;
    main.firmware = second.firmware = Bytes(300, 9);
    const std::string firmware = files.Write("fw.bin", main.firmware);
    // An older package, reached through a link: the file is replaced, the link stays, and the
    // file keeps the mode it had, whatever the umask would make of a new one.
    const std::string real = files.Write("real.pak", Bytes(10, 0));
    // Under umask 022 a new file would get 0644, so a kept 0664 shows the old file's mode carried
    // over.
    ASSERT_EQ(chmod(real.c_str(), 0664), 0);
    const mode_t umaskBefore = umask(022);
    const std::string link = files.PathOf("link.pak");
    // The link target is relative and resolves inside the temp folder.
    ASSERT_EQ(symlink("real.pak", link.c_str()), 0);

    ASSERT_EQ(Run({"build", link, "--image",
                   "mode=2,vid=0x5453,pid=0x4D31,version=01.20,firmware=" + firmware, "--image",
                   "mode=0,vid=0x5453,pid=0x4D31,version=01.20,firmware=" + firmware}),
              0)
        << err.str();
    // The umask is process-wide, so it is restored right after the run.
    umask(umaskBefore);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    Bytes written;
    std::string error;
    ASSERT_TRUE(ReadFile(real, &written, &error)) << error;
    EXPECT_EQ(written, BuildPackage({{BuildImage(main), "main controller LPC2148"},
                                     {BuildImage(second), "second controller LPC2103"}}));
    struct stat kept {};
    ASSERT_EQ(stat(real.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0664u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files.Path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // Only these three names may remain, which means no temporary file is left beside the output.
    EXPECT_EQ(names, (std::vector<std::string>{"fw.bin", "link.pak", "real.pak"}));
}

// Anything but a regular file in the output's place is refused at once and left as it is: a
// FIFO would hold the tool until someone reads it, a folder is no package.
TEST_F(PackToolRun, RefusesAnOutputThatIsNoRegularFile) {
    const std::string firmware = files.Write("fw.bin", Bytes(300, 1));
    const std::string fifo = files.PathOf("fifo.pak");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = files.PathOf("folder.pak");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string toFifo = files.PathOf("to-fifo.pak");
    ASSERT_EQ(symlink("fifo.pak", toFifo.c_str()), 0);
    const std::string toNothing = files.PathOf("to-nothing.pak");
    ASSERT_EQ(symlink("missing.pak", toNothing.c_str()), 0);
    // No device here: a tool that wrote over one would replace it for the whole machine.
    for (const std::string& output : {fifo, folder, toFifo, toNothing}) {
        SCOPED_TRACE(output);
        // symlink_status does not follow the links, so the check below sees that each link itself
        // stayed what it was.
        const auto before = std::filesystem::symlink_status(output).type();
        EXPECT_EQ(Run({"build", output, "--image",
                       "mode=2,vid=0x5453,pid=0x4D31,version=01.25,firmware=" + firmware, "--image",
                       "mode=0,vid=0x5453,pid=0x4D31,version=05,firmware=" + firmware}),
                  2);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(),
                  "tessal-pack build: cannot write " + output + ": not a regular file\n");
        EXPECT_EQ(std::filesystem::symlink_status(output).type(), before);
    }
    // The dangling link must not have been followed to create its target.
    EXPECT_FALSE(std::filesystem::exists(files.PathOf("missing.pak")));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.Path()),
                            std::filesystem::directory_iterator()),
              5);  // fw.bin and the four outputs, nothing beside them
}

TEST_F(PackToolRun, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A missing command or argument, an unknown command or an unreadable firmware file gives 2.
    // Only --help succeeds.
    const Case cases[] = {
        {{}, 2},
        {{"--help"}, 0},
        {{"pack"}, 2},
        {{"build"}, 2},
        {{"build", "x.pak"}, 2},
        {{"build", "x.pak", "--image"}, 2},
        {{"build", "x.pak", "--image", "mode=2,vid=a,pid=b,version=1,firmware=/nonexistent"}, 2},
        {{"inspect"}, 2},
        {{"inspect", "a.pak", "b.pak"}, 2},
    };
    for (const Case& c : cases) {
        // Names each case by its command and argument count, since the cases differ in little
        // else.
        SCOPED_TRACE(c.args.empty() ? "(none)"
                                    : c.args[0] + " ... " + std::to_string(c.args.size()));
        EXPECT_EQ(Run(c.args), c.status);
    }
    // --help must print exactly kPackToolUsage on out.
    Run({"--help"});
    EXPECT_EQ(out.str(), kPackToolUsage);
}

}  // namespace
