/*
 * Checks the crt text and file calls: atof reads the leading decimal number whatever the process
 * locale, _mbscmp compares byte by byte, and _open gives a descriptor only for a regular file,
 * returning -1 without blocking for a directory, a FIFO with no writer, a device or a missing
 * path, while _lseek and _read then work on what it opened.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>

#include "platform/crt_file.h"
#include "platform/crt_text.h"
#include "tests/support/temp_dir.h"

TEST(Atof, ReadsTheLeadingDecimalNumber) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"1.05", 1.05}, {"01.20", 1.2}, {"  1.9", 1.9}, {"1.10abc", 1.1}, {"", 0.0},
        {"abc", 0.0},   {"-2.5", -2.5}, {"+3", 3.0},    {"05", 5.0},      {"1e2", 100.0},
        {".5", 0.5},    {"01.2", 1.2},  {"+-1", 0.0},   {"7-01", 7.0},
    };
    // Each failure names its text; "+-1" is expected to give 0, and "7-01" to stop at the dash and
    // give 7.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(crt::atof(c.text), c.value) << c.text;
}

TEST(Atof, IgnoresTheProcessLocale) {
    // A desktop locale with a decimal comma must not turn 1.05 into 1.
    const char* chosen = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_DOUBLE_EQ(crt::atof("1.05"), 1.05);
    // Reset only when the German locale was there to set; without it the check still runs, under
    // the locale already in force.
    if (chosen) std::setlocale(LC_NUMERIC, "C");
}

TEST(Mbscmp, IsBytewise) {
    EXPECT_EQ(crt::_mbscmp("update", "update"), 0);
    // A trailing space alone makes two texts differ, and the case of letters is never folded.
    EXPECT_NE(crt::_mbscmp("0x5453", "0x5453 "), 0);
    EXPECT_NE(crt::_mbscmp("0x4d31", "0x4D31"), 0);
}

TEST(OpenFile, OnlyRegularFilesOpenAndNothingBlocks) {
    TempDir folder;
    const std::filesystem::path dir = folder.Path();
    std::string regular = (dir / "package.pak").string();
    std::string fifo = (dir / "pipe").string();
    std::FILE* file = std::fopen(regular.c_str(), "wb");
    std::fputs("abcdef", file);
    std::fclose(file);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(crt::_open(dir.c_str(), crt::_O_RDONLY | crt::_O_BINARY), -1);
    EXPECT_EQ(crt::_open(fifo.c_str(), crt::_O_RDONLY | crt::_O_BINARY),
              -1);  // no writer: must not hang
    EXPECT_EQ(crt::_open("/dev/null", crt::_O_RDONLY | crt::_O_BINARY), -1);
    EXPECT_EQ(crt::_open((dir / "missing").c_str(), crt::_O_RDONLY | crt::_O_BINARY), -1);

    int fd = crt::_open(regular.c_str(), crt::_O_RDONLY | crt::_O_BINARY);
    ASSERT_GE(fd, 0);
    // Zeroed so that the four bytes read are followed by a NUL for EXPECT_STREQ.
    char buffer[16] = {};
    EXPECT_EQ(crt::_lseek(fd, 2, crt::SEEK_SET_), 2);
    EXPECT_EQ(crt::_read(fd, buffer, sizeof buffer), 4);  // short at the end of the file
    EXPECT_STREQ(buffer, "cdef");
    crt::_close(fd);
}
