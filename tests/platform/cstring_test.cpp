/*
 * Checks CString: an embedded NUL counts in the length and in searches, equality is
 * case-sensitive, Find and ReverseFind give zero-based indices or -1, Left, Right and Mid clip to
 * the text, and Format and + build text.
 */
#include "platform/cstring.h"

#include <gtest/gtest.h>

TEST(CString, KeepsNulBytesAndComparesBytewise) {
    CString withNul("ab\0cd", 5);
    EXPECT_EQ(withNul.GetLength(), 5);
    // Find looks past the NUL at index 2, so "cd" is found at 3.
    EXPECT_EQ(withNul.Find("cd"), 3);
    EXPECT_FALSE(withNul == CString("ab"));
    EXPECT_FALSE(CString("Vid") == CString("vid"));
    EXPECT_TRUE(CString("NO") == "NO");
}

TEST(CString, FindReturnsZeroBasedIndexOrMinusOne) {
    CString text("USB0::0x5453::0x4D31::SN::INSTR");
    EXPECT_EQ(text.Find("::"), 4);
    // Starting at 7 skips the "::" at 4 and lands inside "0x5453", so the next one, at 12, is
    // found.
    EXPECT_EQ(text.Find("::", 7), 12);
    EXPECT_EQ(text.Find("::", 100), -1);
    EXPECT_EQ(text.Find("zz"), -1);
    EXPECT_EQ(text.ReverseFind(':'), 25);
    EXPECT_EQ(CString("abc").ReverseFind(','), -1);
}

TEST(CString, ExtractionIsClippedToTheText) {
    CString text("01.20-05-01");
    EXPECT_EQ(text.Left(5), "01.20");
    EXPECT_EQ(text.Left(50), "01.20-05-01");
    EXPECT_EQ(text.Right(2), "01");
    EXPECT_EQ(text.Right(-1), "");
    EXPECT_EQ(text.Mid(6, 2), "05");
    EXPECT_EQ(text.Mid(9, 5), "01");
    EXPECT_EQ(text.Mid(20, 2), "");
    EXPECT_EQ(text.Mid(3, -4), "");
    // A start of -2 is taken as 0 here, so the first two characters, "01", come back.
    EXPECT_EQ(text.Mid(-2, 2), "01");
}

TEST(CString, FormatAndConcatenation) {
    CString line;
    // The literal "0x0" is followed by 0x202 printed as "202", giving "0x0202".
    line.Format("--> 0x0%x\n", 0x202u);
    EXPECT_EQ(line, "--> 0x0202\n");
    CString joined = CString("a") + "b" + CString("c");
    joined += 'd';
    EXPECT_EQ(joined, "abcd");
    EXPECT_EQ("x" + joined, "xabcd");
}
