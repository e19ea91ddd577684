/*
 * Tests for the scenario text reader: ParseScenario turns "key = value" lines, "#" comments and
 * optional [meter] sections into a list of MeterSettings, or returns nothing and sets the error
 * text, numbered by line for bad text and by meter for a repeated serial. The tests check that
 * each setting reaches its field and its derived replies and resource names, and that unknown or
 * malformed input is refused with an exact message. They also check that sections give meters in
 * file order, each starting from the defaults, and that every fault kind survives FaultToText
 * followed by ParseFault.
 */
#include "sim/scenario.h"

#include <gtest/gtest.h>

// One text covers the lenient paths together: spaces on either side of '=' or none, hex in either
// case, escapes in update_reply, and a comment after a fault. With no [meter] section, the whole
// text is one meter.
TEST(Scenario, ReadsEverySetting) {
    std::string error;
    auto meters = ParseScenario(
        "# a meter left in its boot loader\n"
        "vid = 0x1A2B\npid=0x00ff\nupdate_pid = 0x0100\nmanufacturer = Acme\nmodel = M1\nserial = "
        "S9\n"
        "version = 02.00-01-03\nmode = update\nupdate_reply = WDL\\x21\\n\n"
        "switch_ms = 1500\nerase_ms = 800\nblock_ms = 2\narrive_ms = 8000\n"
        "fault = idn-long\nfault = block-silent mode=2 block=7   # trailing comment\n"
        "flash_out = /tmp/flash\n",
        &error);
    ASSERT_TRUE(meters) << error;
    ASSERT_EQ(meters->size(), 1u);
    const MeterSettings* settings = &meters->front();
    // The resource name prints vid and pid as four upper-case hex digits, so pid=0x00ff shows as
    // 0x00FF. Passing true swaps in update_pid, 0x0100.
    EXPECT_EQ(settings->ResourceName(), "USB0::0x1A2B::0x00FF::S9::INSTR");
    EXPECT_EQ(settings->ResourceName(true), "USB0::0x1A2B::0x0100::S9::INSTR");
    // NormalReply joins manufacturer, model, serial and version with commas and ends with a
    // newline. UpdateReply decodes the escapes, so \x21 becomes '!' and \n a newline.
    EXPECT_EQ(settings->NormalReply(), "Acme,M1,S9,02.00-01-03\n");
    EXPECT_EQ(settings->UpdateReply(), "WDL!\n");
    EXPECT_TRUE(settings->startInUpdateMode);
    EXPECT_EQ(settings->switchMs, 1500u);
    EXPECT_EQ(settings->eraseMs, 800u);
    EXPECT_EQ(settings->blockMs, 2u);
    EXPECT_EQ(settings->arriveMs, 8000u);
    ASSERT_EQ(settings->faults.size(), 2u);
    // "mode=2 block=7" fill the Fault's second and third fields. The idn-long fault, read first,
    // is at index 0.
    EXPECT_EQ(settings->faults[1], (Fault{FaultKind::kBlockSilent, 2, 7}));
    EXPECT_EQ(settings->flashOutput, "/tmp/flash");
}

// Each case is a whole text and the exact error it must give. The fault cases show which options a
// fault accepts: block faults need block=K, faults not tied to a target refuse mode=, in= is taken
// only by faults that can be tied to a meter mode and only with a known value, and a bare "in" is
// refused. Two empty sections both keep the default serial, so the second meter is refused as a
// repeat of the first.
TEST(Scenario, RefusesWhatItDoesNotKnow) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"colour = red\n", "line 1: unknown setting \"colour\""},
        {"\nfault = melt\n",
         "line 2: unknown fault \"melt\" (known: no-instrument, idn-silent, idn-long, idn-short, "
         "idn-drop, "
         "stays-normal, no-return, erase-silent, erase-short, erase-bit-clear, erase-drop, "
         "block-silent, "
         "block-short, block-bit-clear, drop-at-block)"},
        {"fault = block-silent\n", "line 1: fault \"block-silent\" needs block=K"},
        {"fault = idn-silent block=2\n", "line 1: fault \"idn-silent\": unexpected \"block=2\""},
        {"fault = erase-silent mode=7\n", "line 1: fault \"erase-silent\": unexpected \"mode=7\""},
        {"fault = erase-silent block=1\n",
         "line 1: fault \"erase-silent\": unexpected \"block=1\""},
        {"fault = erase-drop in=update\n",
         "line 1: fault \"erase-drop\": unexpected \"in=update\""},
        {"fault = idn-short in=boot\n", "line 1: fault \"idn-short\": unexpected \"in=boot\""},
        {"fault = idn-drop in\n", "line 1: fault \"idn-drop\": unexpected \"in\""},
        {"fault = idn-drop mode=2\n", "line 1: fault \"idn-drop\": unexpected \"mode=2\""},
        {"vid = 0x12345\n", "line 1: vid must be a 16-bit hex number"},
        {"mode = sleepy\n", "line 1: mode must be normal or update"},
        {"serial = a::b\n", "line 1: serial must not hold ':'"},
        {"version = 1,2\n", "line 1: version must be a non-empty text without commas"},
        {"normal_reply = bad\\q\n", "line 1: bad escape in normal_reply"},
        {"switch_ms = -1\n", "line 1: switch_ms must be 0..600000"},
        {"just words\n", "line 1: expected \"key = value\""},
        {"[meters]\n", "line 1: unknown section \"[meters]\""},
        {"serial = A\n[meter]\nserial = B\n",
         "line 2: settings above the first [meter] belong to no meter"},
        {"[meter]\n[meter]\n", "meter 2: serial TS000001 is already meter 1's"},
        {"[meter]\nserial = A\n[meter]\nserial = B\n[meter]\nserial = A\n",
         "meter 3: serial A is already meter 1's"},
    };
    for (const Case& c : cases) {
        std::string error;
        // The text is streamed on failure so that a failing case names itself.
        EXPECT_FALSE(ParseScenario(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// A comment may follow a section header. Settings after each [meter] go to that meter only, and
// meters keep the order of their sections.
TEST(Scenario, SectionsDescribeSeveralMetersInTheirOrder) {
    std::string error;
    auto meters = ParseScenario(
        "[meter]   # meter A, the one a first-found search takes\n"
        "serial = A1\nswitch_ms = 4500\nfault = no-return\n"
        "[meter]\n"
        "serial = B2\nmode = update\n",
        &error);
    ASSERT_TRUE(meters) << error;
    ASSERT_EQ(meters->size(), 2u);
    EXPECT_EQ((*meters)[0].serial, "A1");
    EXPECT_EQ((*meters)[0].switchMs, 4500u);
    EXPECT_TRUE((*meters)[0].Has(FaultKind::kNoReturn));
    EXPECT_FALSE((*meters)[0].startInUpdateMode);
    // Each section starts from the defaults, never from the meter above it.
    EXPECT_EQ((*meters)[1].serial, "B2");
    EXPECT_EQ((*meters)[1].switchMs, MeterSettings{}.switchMs);
    EXPECT_TRUE((*meters)[1].faults.empty());
    EXPECT_TRUE((*meters)[1].startInUpdateMode);

    // No text at all is one meter with the default settings.
    meters = ParseScenario("# nothing set\n", &error);
    ASSERT_TRUE(meters) << error;
    EXPECT_EQ(meters->size(), 1u);
}

// Every named fault is tried with each meter-mode tie it allows. The target field is 1 for kinds
// from kEraseSilent on in the enum's order and -1 (no target) before it, and the block is 3 only
// for faults that take one. Each fault must read back equal to itself.
TEST(Scenario, FaultsRoundTripThroughText) {
    for (const FaultName& name : FaultNames()) {
        for (FaultWhen when :
             {FaultWhen::kAnyMode, FaultWhen::kNormalMode, FaultWhen::kUpdateMode}) {
            // Faults that cannot be tied to a meter mode are tried only with kAnyMode, since their
            // text has no in= to carry it.
            if (when != FaultWhen::kAnyMode && !name.takesMeterMode) continue;
            Fault fault{name.kind, name.kind >= FaultKind::kEraseSilent ? 1 : -1,
                        name.takesBlock ? 3 : -1, when};
            std::string error;
            auto parsed = ParseFault(FaultToText(fault), &error);
            ASSERT_TRUE(parsed) << error;
            EXPECT_EQ(*parsed, fault);
        }
    }
    std::string error;
    // A mode tie read from text is written back in the same form.
    EXPECT_EQ(FaultToText(*ParseFault("idn-silent in=update", &error)), "idn-silent in=update");
}
