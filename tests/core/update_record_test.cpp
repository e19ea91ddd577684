// The record of an update session: its name, what it holds in which order, that it is on disk
// as soon as each line is written, that only the newest records stay, and that a record that
// can't be written stops nothing.
#include "core/update_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "platform/console.h"
#include "platform/state_file.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/other_process.h"
#include "tests/support/temp_dir.h"

namespace {

// The fourth field, TS000001, is the serial that the record's file name is built from.
constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";
// 2026-12-12 20:15:03.250 as the desk's clock shows it (the tests run with TZ=UTC).
constexpr int64_t kStart = 1797106503250;

// Reads the whole file as raw bytes, so escaped control characters and newlines are compared
// exactly as they were written.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A meter fixture with UTC as the local zone, so that kStart always formats as 20:15:03 in file
// names and timestamps; each test gets a fresh TempDir and an empty complaints list.
class Record : public MeterFixture {
  protected:
    void SetUp() override {
        MeterFixture::SetUp();
        // The process reads TZ again only after tzset, so without it the local time used for names
        // could still be the host's zone.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // A fixed start time keeps names and stamps predictable, and warnings go into complaints
    // rather than to the console.
    UpdateRecord::Setup At(const std::string& folder) {
        UpdateRecord::Setup setup;
        setup.folder = folder;
        setup.startUnixMs = kStart;
        setup.complain = [this](const std::string& line) { complaints.push_back(line); };
        return setup;
    }

    TempDir dir;
    std::vector<std::string> complaints;
};

TEST_F(Record, HoldsTheSessionInOrderWithTheLogAndTheConsoleAsTheyHappened) {
    const std::string package = "/tmp/fw.pak";
    const uint8_t content[] = {'p', 'a', 'k'};
    g_logText = "devbice : start-up\n";  // what start-up logged stays out of the record
    std::string path;
    {
        UpdateRecord record(kResource, At(dir.Path()));
        path = record.Path();
        record.Meter("Tessal,TDM-3065,TS000001,01.20-05-01\n", kResource);
        record.Package(package.c_str(), content, sizeof content);
        record.ImageFacts(1, "01.20", "0x5453", "0x4D31");
        record.ImageFacts(2, "05", "0x5453", "0x4D31");
        record.Confirmation("The system version 01.20-05-01 will update to 01.20-05-01", true);
        record.Stage("switch the meter into its update mode");
        // These lines are stamped 20:15:04.750 (3.250 plus the 1500 ms sleep), not 03.250, so the
        // record takes log text in later than when it is appended, no earlier than the console
        // write that follows.
        g_logText += "<-- *idn?\n--> Tessal\x01,TDM\n";
        clock.SleepMs(1500);
        crt::printf("close usbtmc\n");
        // The log is replaced rather than grown here, and the record still takes in all of the new
        // text, starting with "devbice : again".
        g_logText = "devbice : again\n<-- *idn?\n";  // a connect starts the log anew
        // Of the carriage-return counter only the last piece, "0x200", reaches the record, and
        // only once the newline below ends the line.
        crt::printf("Erase OK!\nProgram Flash.....\n\r0x0\r0x100\r0x200");
        g_logText += "<-- Program Flash......\n";
        crt::printf("\n");
        record.Outcome("meter update finish.\nPlease restart the meter.");
    }
    // The name is the start time to the second, with hyphens for the colons, then an underscore
    // and the serial.
    EXPECT_EQ(path, dir.PathOf("2026-12-12T20-15-03_TS000001.log"));
    // Newlines and the 0x01 byte inside a value are written escaped, so each entry stays on one
    // line; the hash line is taken over the three package bytes, and a true confirmation is
    // written as "Yes".
    EXPECT_EQ(
        Read(path),
        "Tessal_update update record, started 2026-12-12 20:15:03\n"
        "20:15:03.250 meter: Tessal,TDM-3065,TS000001,01.20-05-01\\n\n"
        "20:15:03.250 resource: USB0::0x5453::0x4D31::TS000001::INSTR\n"
        "20:15:03.250 package: " +
            package +
            "\n"
            "20:15:03.250 package SHA-256: "
            "43729710aeaf3be1874292ea05bfa12ecc622373ed9fc2cdc08c93119faeca23\n"
            "20:15:03.250 image 1: version 01.20, VID 0x5453, PID 0x4D31\n"
            "20:15:03.250 image 2: version 05, VID 0x5453, PID 0x4D31\n"
            "20:15:03.250 question: The system version 01.20-05-01 will update to 01.20-05-01\n"
            "20:15:03.250 answer: Yes\n"
            "20:15:03.250 stage: switch the meter into its update mode\n"
            "20:15:04.750 log: <-- *idn?\n"
            "20:15:04.750 log: --> Tessal\\x01,TDM\n"
            "20:15:04.750 console: close usbtmc\n"
            "20:15:04.750 log: devbice : again\n"
            "20:15:04.750 log: <-- *idn?\n"
            "20:15:04.750 console: Erase OK!\n"
            "20:15:04.750 console: Program Flash.....\n"
            "20:15:04.750 log: <-- Program Flash......\n"
            "20:15:04.750 console: 0x200\n"
            "20:15:04.750 outcome: meter update finish.\\nPlease restart the meter.\n");
    EXPECT_TRUE(complaints.empty());
}

// A session killed halfway leaves every line it wrote; the console is its own again after a
// record ends.
TEST_F(Record, ASessionKilledHalfwayLeavesItsRecordUpToTheKill) {
    // SIGKILL ends the child without running the record's destructor, so whatever is in the file
    // must already have been written out as each line was made.
    OtherProcess child([&](OtherProcess::Channel&) {
        UpdateRecord record(kResource, At(dir.Path()));
        record.Stage("program image 1");
        crt::printf("Program Flash.....\n");
        raise(SIGKILL);
        return 0;
    });
    EXPECT_EQ(child.Finish(), -1);
    std::vector<std::string> files = FilesIn(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    std::string text = Read(dir.PathOf(files[0]));
    EXPECT_NE(text.find("stage: program image 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("console: Program Flash.....\n"), std::string::npos) << text;
    // Not even the placeholder outcome is written, because that comes only from a record that ends
    // normally.
    EXPECT_EQ(text.find("outcome:"), std::string::npos) << text;

    { UpdateRecord record(kResource, At(dir.Path())); }
    // After a record ends in this process, the console in use is the fixture's own again, even
    // though the record sees console writes while it lives.
    EXPECT_EQ(&CurrentConsole(), &console);
}

// A record destroyed without Outcome still closes with a placeholder outcome line.
TEST_F(Record, ASessionThatEndsWithoutOutcomeSaysSo) {
    std::string path;
    {
        UpdateRecord record(kResource, At(dir.Path()));
        path = record.Path();
    }
    EXPECT_NE(Read(path).find("outcome: (the session ended before its outcome)\n"),
              std::string::npos);
}

// The 105 old records plus the new one make 106 record-shaped names, and pruning to 100 removes
// the six oldest. Neither "notes.txt" nor "2025-01-01.log" has the time-and-serial form, so both
// stay, which leaves 102 files.
TEST_F(Record, OnlyTheNewestHundredRecordsStayAndOtherFilesAreLeftAlone) {
    for (int i = 0; i < 105; ++i) {
        char name[64];
        // Minutes and seconds come from i (i = 65 gives 00-01-05), so name order is also age
        // order.
        std::snprintf(name, sizeof name, "2025-01-01T00-%02d-%02d_TS000009.log", i / 60, i % 60);
        dir.Write(name, Bytes{'x'});
    }
    dir.Write("notes.txt", Bytes{'n'});
    dir.Write("2025-01-01.log", Bytes{'n'});
    { UpdateRecord record(kResource, At(dir.Path())); }
    std::vector<std::string> files = FilesIn(dir.Path());
    ASSERT_EQ(files.size(), 102u);
    EXPECT_EQ(files[0], "2025-01-01.log");
    EXPECT_EQ(files[1], "2025-01-01T00-00-06_TS000009.log");  // the six oldest went
    EXPECT_EQ(files[100], "2026-12-12T20-15-03_TS000001.log");
    EXPECT_EQ(files[101], "notes.txt");
}

// However many sessions of one meter start in one second (a test bench runs one after the
// other), each gets a record of its own, and the pruning still keeps the newest ones: the
// names a pruning frees are not handed out again.
TEST_F(Record, EverySessionInOneSecondKeepsARecordAndTheNewestStay) {
    // All 150 sessions share the frozen start second, so names after the first take -2 up to -150.
    // Name order would put -10 before -2, so the newest are taken by creation order instead.
    constexpr int kSessions = 150;
    std::vector<std::string> paths;
    for (int i = 0; i < kSessions; ++i) {
        UpdateRecord record(kResource, At(dir.Path()));
        paths.push_back(record.Path());
        record.Stage("program image 1");
    }
    EXPECT_TRUE(complaints.empty()) << complaints.front();
    EXPECT_EQ(paths[0], dir.PathOf("2026-12-12T20-15-03_TS000001.log"));
    EXPECT_EQ(paths[1], dir.PathOf("2026-12-12T20-15-03_TS000001-2.log"));
    EXPECT_EQ(paths[kSessions - 1], dir.PathOf("2026-12-12T20-15-03_TS000001-150.log"));
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());

    std::vector<std::string> kept;
    for (const std::string& name : FilesIn(dir.Path())) kept.push_back(dir.PathOf(name));
    std::sort(kept.begin(), kept.end());
    // Names freed by pruning are never handed out again: the kept files are exactly the last
    // kRecordsKept sessions, and each of them still holds its stage line.
    std::vector<std::string> newest(paths.end() - UpdateRecord::kRecordsKept, paths.end());
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(kept, newest);
    for (const std::string& path : newest)
        EXPECT_NE(Read(path).find("stage: program image 1\n"), std::string::npos) << path;
}

// Characters such as the space and the slash become underscores, and only the fourth field of the
// resource is used as the serial. An empty resource gives "no-serial".
TEST_F(Record, NamesTheMeterBySerialInCharactersEveryFileSystemTakes) {
    struct Case {
        const char* resource;
        const char* name;
    };
    const Case cases[] = {
        {"USB0::0x5453::0x4D31::TS 00/01::INSTR", "2026-12-12T20-15-03_TS_00_01.log"},
        {"USB0::0x5453::0x4D31::1-4.2::3::INSTR", "2026-12-12T20-15-03_1-4.2.log"},
        {"", "2026-12-12T20-15-03_no-serial.log"},
    };
    for (const Case& c : cases) {
        TempDir folder;
        UpdateRecord record(c.resource, At(folder.Path()));
        EXPECT_EQ(record.Path(), folder.PathOf(c.name)) << c.resource;
    }
}

// A regular file stands where the folder's parent should be, so the folder can't be made (Not a
// directory).
TEST_F(Record, FolderThatCannotBeMadeIsReportedOnceAndNothingElseChanges) {
    std::string blocker = dir.Write("not-a-folder", Bytes{'x'});
    {
        UpdateRecord record(kResource, At(blocker + "/tessal-update"));
        // With no file, Path is empty, Stage and Outcome write nothing, and console output passes
        // through unchanged. The failure is reported in a single complaint.
        EXPECT_EQ(record.Path(), "");
        record.Stage("program image 1");
        crt::printf("Program Flash.....\n");
        record.Outcome("meter update finish.\nPlease restart the meter.");
    }
    EXPECT_EQ(console.output, "Program Flash.....\n");
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_EQ(complaints[0],
              "Tessal_update: the update record is not written (cannot create the folder " +
                  blocker + "/tessal-update: Not a directory); the update goes on without it.");
}

// A records folder that is not the user's own may be someone else's to point anywhere: a
// session writes no record into it, deletes nothing in it and says why once. A link inside the
// user's own folder is neither written through nor pruned. The victim's folder holds more
// record-shaped files than are kept, so a pruning that reached it would delete some.
struct ForeignFolder {
    // Used as the test's parameter name.
    const char* name;
    // Puts something at `records` (not there yet) that leads to `victim`, or is it.
    std::function<void(const std::string& records, const std::string& victim)> make;
    const char* why;  // the reason in the warning, with <records> for the folder; "": written
    // Set when make must chown, which only root can do; the case is skipped otherwise.
    bool needsRoot = false;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const ForeignFolder& c, std::ostream* os) {
    *os << c.name;
}

class RecordsFolder : public Record, public ::testing::WithParamInterface<ForeignFolder> {};

// Builds the same record-shaped names as the pruning test, oldest first for small i.
std::string RecordName(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "2025-01-01T00-%02d-%02d_TS000009.log", i / 60, i % 60);
    return name;
}

// The chmod sets the exact mode afterwards, so the umask can't widen or narrow it.
void MakeFolder(const std::string& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void Link(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

std::vector<ForeignFolder> ForeignFolders() {
    // The victim folder itself becomes the records folder with a looser mode, and a link at the
    // victim's old path leads to it, so FilesIn(victim) still lists those files.
    auto foldersOwnMode = [](mode_t mode) {
        return [mode](const std::string& records, const std::string& victim) {
            ASSERT_EQ(rename(victim.c_str(), records.c_str()), 0);
            ASSERT_EQ(chmod(records.c_str(), mode), 0);
            ASSERT_EQ(symlink(records.c_str(), victim.c_str()), 0);
        };
    };
    return {
        {"symbolic_link_to_another_folder",
         [](const std::string& records, const std::string& victim) { Link(victim, records); },
         "the folder <records> is a symbolic link"},
        {"owned_by_another_user",
         [](const std::string& records, const std::string& victim) {
             ASSERT_EQ(rename(victim.c_str(), records.c_str()), 0);
             ASSERT_EQ(chown(records.c_str(), 65534, 65534), 0);
             Link(records, victim);
         },
         "the folder <records> belongs to another user", true},
        {"writable_by_its_group", foldersOwnMode(0770),
         "the folder <records> is writable by other users"},
        {"writable_by_everyone", foldersOwnMode(0707),
         "the folder <records> is writable by other users"},
        {"record_shaped_links_inside_the_users_own_folder",
         [](const std::string& records, const std::string& victim) {
             // A 0700 folder of the user's with 100 of the user's own records and two links into
             // the victim folder. One link is older than every record, and the other sits at the
             // plain name this session would take.
             MakeFolder(records, 0700);
             // Older than every record there, so first in line for the pruning, and the very
             // name the session's record takes.
             Link(victim + "/" + RecordName(0), records + "/2024-01-01T00-00-00_TS000009.log");
             Link(victim + "/2026-12-12T20-15-03_TS000001.log",
                  records + "/2026-12-12T20-15-03_TS000001.log");
             for (int i = 0; i < 100; ++i) std::ofstream(records + "/" + RecordName(i)) << "own";
         },
         ""},
    };
}

TEST_P(RecordsFolder, NotTheUsersOwnGetsNoRecordAndLosesNothing) {
    const ForeignFolder& c = GetParam();
    if (c.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const std::string records = dir.PathOf("tessal-update");
    const std::string victim = dir.PathOf("victim");
    MakeFolder(victim, 0700);
    // 105 files is more than the 100 kept, so any pruning that reached this folder would delete
    // some of them.
    for (int i = 0; i < 105; ++i) std::ofstream(victim + "/" + RecordName(i)) << "theirs";
    c.make(records, victim);
    const std::vector<std::string> before = FilesIn(victim);
    ASSERT_EQ(before.size(), 105u);

    std::string path;
    {
        UpdateRecord record(kResource, At(records));
        path = record.Path();
        record.Outcome("meter update finish.\nPlease restart the meter.");
    }

    // The victim's names and contents are unchanged in every case, whether or not a record was
    // written.
    EXPECT_EQ(FilesIn(victim), before);
    for (const std::string& name : before) EXPECT_EQ(Read(victim + "/" + name), "theirs") << name;
    if (*c.why) {
        EXPECT_EQ(path, "");
        std::string why = c.why;
        // 9 is the length of "<records>", which is replaced by the actual folder path.
        why.replace(why.find("<records>"), 9, records);
        EXPECT_EQ(complaints, std::vector<std::string>{"Tessal_update: the update record is not "
                                                       "written (" +
                                                       why + "); the update goes on without it."});
    } else {
        // The plain name is taken by a link, so the session moves on to the -2 suffix rather than
        // writing through the link.
        EXPECT_EQ(path, records + "/2026-12-12T20-15-03_TS000001-2.log");
        EXPECT_TRUE(complaints.empty());
        struct stat info {};
        for (const char* link :
             {"2024-01-01T00-00-00_TS000009.log", "2026-12-12T20-15-03_TS000001.log"}) {
            // lstat looks at the entry itself, so both links are shown to still be links and not
            // replaced by files.
            ASSERT_EQ(lstat((records + "/" + link).c_str(), &info), 0) << link;
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
        }
        // The pruning took the oldest of the user's own records instead.
        std::vector<std::string> left = FilesIn(records);
        ASSERT_EQ(left.size(), 100u);
        // Both links were skipped, and of the user's 100 records plus the new one only
        // RecordName(0) went, so the listing starts at RecordName(1).
        EXPECT_EQ(left.front(), RecordName(1));
    }
}

INSTANTIATE_TEST_SUITE_P(Record, RecordsFolder, ::testing::ValuesIn(ForeignFolders()),
                         [](const auto& row) { return std::string(row.param.name); });

// A folder that is missing is made for the user alone, whatever the umask lets through.
TEST_F(Record, AMissingFolderIsMadeForTheUserOnly) {
    const std::string records = dir.PathOf("state/tessal-update");
    // With the umask at 0, a folder made with wide default permissions would come out wider than
    // 0700, so the mode has to be set on purpose. The missing "state" parent is made too.
    mode_t umaskBefore = umask(0);
    { UpdateRecord record(kResource, At(records)); }
    umask(umaskBefore);
    struct stat info {};
    ASSERT_EQ(stat(records.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The only file is this session's new record.
    EXPECT_EQ(FilesIn(records).size(), 1u);
    EXPECT_TRUE(complaints.empty());
}

TEST_F(Record, FolderIsTheUsersStateFolder) {
    struct Case {
        const char* stateHome;  // nullptr: unset
        std::string folder;
    };
    // An absolute XDG_STATE_HOME is used, with any trailing slash dropped. Unset, empty or
    // relative values fall back to HOME/.local/state.
    const Case cases[] = {
        {"/srv/state", "/srv/state/tessal-update"},
        {"/srv/state/", "/srv/state/tessal-update"},
        {nullptr, "/home/desk/.local/state/tessal-update"},
        {"", "/home/desk/.local/state/tessal-update"},
        {"relative/state", "/home/desk/.local/state/tessal-update"},
    };
    // HOME is saved and restored, because the cases below depend on it being /home/desk.
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/home/desk", 1);
    for (const Case& c : cases) {
        if (c.stateHome)
            setenv("XDG_STATE_HOME", c.stateHome, 1);
        else
            unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(UpdateRecordFolder(), c.folder) << (c.stateHome ? c.stateHome : "unset");
    }
    unsetenv("XDG_STATE_HOME");
    // The shown form puts ~ in place of HOME.
    EXPECT_EQ(UpdateRecordFolderShown(), "~/.local/state/tessal-update");
    setenv("HOME", home.c_str(), 1);
}

}  // namespace
