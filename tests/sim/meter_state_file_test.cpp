// The state file of tessal-virtual-meter: a meter's flash and mode survive the round trip
// exactly, and a damaged file is refused instead of restoring a meter that never was.
#include "sim/meter_state_file.h"

#include <gtest/gtest.h>

namespace {

// A meter part-way through an update: switched, main controller erased and partly programmed.
VirtualMeter::Stored PartlyProgrammed() {
    VirtualMeter meter{MeterSettings{}};
    VirtualMeter::Stored stored = meter.Store();
    stored.updateMode = true;
    VirtualMeter::Stored::Target& main = stored.targets[2];
    std::fill(main.flash.begin(), main.flash.end(), 0xFF);
    for (size_t i = 256; i < 768; ++i) main.flash[i] = static_cast<uint8_t>(i * 7);
    main.whole = false;
    main.received = 2;
    main.nextAddress = 0x10300;
    main.highWater = 768;
    return stored;
}

TEST(MeterStateFile, AMeterComesBackAsItWasStored) {
    VirtualMeter::Stored stored = PartlyProgrammed();
    std::string error;
    std::optional<VirtualMeter::Stored> back = DecodeMeterState(EncodeMeterState(stored), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, stored);

    VirtualMeter meter{MeterSettings{}};
    ASSERT_TRUE(meter.Restore(*back));
    EXPECT_TRUE(meter.InUpdateMode());
    EXPECT_FALSE(meter.FirmwareWhole());
    EXPECT_EQ(meter.ProgrammedFlash(2),
              std::vector<uint8_t>(stored.targets[2].flash.begin(),
                                   stored.targets[2].flash.begin() + 768));
    EXPECT_EQ(meter.Store(), stored);
}

TEST(MeterStateFile, DamagedFilesAreRefused) {
    const std::string good = EncodeMeterState(PartlyProgrammed());
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    std::string badMode = good, shortRun = good, longer = good + "x";
    badMode[29] = 2;
    shortRun.resize(good.size() - 3);
    const Case cases[] = {
        {"empty", "", "not a virtual meter state file"},
        {"another file", "#!/bin/sh\n", "not a virtual meter state file"},
        {"mode byte not 0 or 1", badMode, "damaged state file: header"},
        {"cut inside the last run", shortRun, "damaged state file: flash"},
        {"bytes after the end", longer, "damaged state file: bytes after the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(DecodeMeterState(c.bytes, &error));
        EXPECT_EQ(error, c.error);
    }

    // A stored flash of another size does not fit the meter: nothing is changed.
    VirtualMeter::Stored other = PartlyProgrammed();
    other.targets[0].flash.resize(10);
    VirtualMeter meter{MeterSettings{}};
    EXPECT_FALSE(meter.Restore(other));
    EXPECT_FALSE(meter.InUpdateMode());
}

TEST(MeterStateFile, ABenchKeepsEachMeterByItsSerialNumber) {
    VirtualMeter untouched{MeterSettings{}};
    const BenchState bench = {{"TS000001", PartlyProgrammed()}, {"TS000002", untouched.Store()}};
    std::string error;
    std::optional<BenchState> back = DecodeBenchState(EncodeBenchState(bench), "", &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, bench);

    // A file of one meter, as kept before several were: that meter's, under the serial given.
    back = DecodeBenchState(EncodeMeterState(PartlyProgrammed()), "TS000009", &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, (BenchState{{"TS000009", PartlyProgrammed()}}));

    const std::string good = EncodeBenchState(bench);
    BenchState twice = {bench[0], bench[0]};
    const std::pair<std::string, const char*> damaged[] = {
        {good.substr(0, good.size() - 1), "damaged state file: meter"},
        {good + "x", "damaged state file: bytes after the end"},
        {EncodeBenchState(twice), "damaged state file: a meter twice"},
    };
    for (const auto& [bytes, why] : damaged) {
        EXPECT_FALSE(DecodeBenchState(bytes, "", &error)) << why;
        EXPECT_EQ(error, why);
    }
}

}  // namespace
