#include "link/identity.h"

#include <gtest/gtest.h>

TEST(SplitDescriptor, TakesVidAndPidAsWritten) {
    struct Case {
        const char* descriptor;
        const char* vid;
        const char* pid;
    } cases[] = {
        {"USB0::0x5453::0x4D31::TS000001::INSTR", "0x5453", "0x4D31"},
        {"USB0::0x0AB1::0x004D::SN::INSTR", "0x0AB1", "0x004D"},
        {"USB0::0x5453::0x4D31", "0x5453", ""},  // no "::" after the pid field
        {"USB0::0x5453::0x4D31::", "0x5453", "0x4D31"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        UsbIds ids = SplitDescriptor(c.descriptor);
        EXPECT_EQ(ids.vid, c.vid) << c.descriptor;
        EXPECT_EQ(ids.pid, c.pid) << c.descriptor;
    }
}

// Serials differing only in digits are different meters, and the name of a library that adds
// an interface number still has its serial in the fourth field.
TEST(SerialOf, TakesTheFourthFieldExactly) {
    struct Case {
        const char* descriptor;
        const char* serial;
    } cases[] = {
        {"USB0::0x5453::0x4D31::TS000001::INSTR", "TS000001"},
        {"USB0::0x5453::0x4D32::TS000002::INSTR", "TS000002"},
        {"USB0::0x5453::0x4D31::TS000001::0::INSTR", "TS000001"},
        {"USB0::0x5453::0x4D31::::INSTR", ""},
        {"USB0::0x5453::0x4D31::TS000001", ""},  // no field behind it: not a whole name
        {"USB0::0x5453::0x4D31", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SerialOf(c.descriptor), c.serial) << c.descriptor;
}

TEST(SplitVersion, SplitsTheLastFieldPerTargetMode) {
    struct Case {
        CString reply;
        const char* second;  // [0] CC
        const char* panel;   // [1] DD
        const char* main;    // [2] and [3] AA.BB
    } cases[] = {
        {"Tessal,TDM-3065,TS1,01.20-05-01", "05", "01", "01.20"},
        {"Tessal,TDM-3065,TS1,01.20-05-01\n", "05", "01", "01.20"},  // line feed is the 12th char
        {"01.29-07-02", "07", "02", "01.29"},                        // no comma: from the start
        {"a,01.2", "", "", "01.2"},                                  // short field
        {"a,01.20-0", "0", "", "01.20"},
        {"", "", "", ""},
        {"update,x,y,02.00-03-04", "03", "04", "02.00"},
        {"WDL,1,2,03.10-09-08", "09", "08", "03.10"},
    };
    for (const Case& c : cases) {
        CString versions[4];
        SplitVersion(c.reply, versions);
        EXPECT_EQ(versions[0], c.second) << c.reply.GetString();
        EXPECT_EQ(versions[1], c.panel) << c.reply.GetString();
        EXPECT_EQ(versions[2], c.main) << c.reply.GetString();
        EXPECT_EQ(versions[3], c.main) << c.reply.GetString();
    }
}
