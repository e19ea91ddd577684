// The command line of tessal-flash: what each form means, and every form it refuses.
#include "cli/flash_args.h"

#include <gtest/gtest.h>

namespace {

struct ArgsCase {
    std::vector<std::string> args;
    std::optional<FlashArgs> parsed;  // nullopt: refused
};

FlashArgs Update(std::string package, std::string meter = "", bool yes = false, bool json = false) {
    FlashArgs args;
    args.command = FlashArgs::Command::kUpdate;
    args.package = std::move(package);
    args.meter = std::move(meter);
    args.yes = yes;
    args.json = json;
    return args;
}

FlashArgs List(bool json) {
    FlashArgs args;
    args.command = FlashArgs::Command::kList;
    args.json = json;
    return args;
}

FlashArgs Recorded(FlashArgs args, std::string file) {
    args.record = std::move(file);
    return args;
}

std::string Describe(const std::optional<FlashArgs>& args) {
    if (!args) return "refused";
    return std::to_string(static_cast<int>(args->command)) + " package=" + args->package +
           " meter=" + args->meter + " yes=" + std::to_string(args->yes) +
           " json=" + std::to_string(args->json) + " record=" + args->record;
}

TEST(FlashArgs, EachFormMeansWhatItSaysAndEverythingElseIsRefused) {
    const std::vector<ArgsCase> cases = {
        {{"--help"}, FlashArgs{}},
        {{"-h"}, FlashArgs{}},
        {{"update", "--help"}, FlashArgs{}},
        {{"update", "fw.pak", "--yes", "-h"}, FlashArgs{}},
        {{"list", "--help"}, FlashArgs{}},
        {{"list"}, List(false)},
        {{"list", "--json"}, List(true)},
        {{"update", "fw.pak"}, Update("fw.pak")},
        {{"update", "fw.pak", "--yes"}, Update("fw.pak", "", true)},
        {{"update", "-y", "fw.pak"}, Update("fw.pak", "", true)},
        {{"update", "--json", "fw.pak", "--meter", "TS000002"},
         Update("fw.pak", "TS000002", false, true)},
        {{"update", "fw.pak", "--meter=TS000002", "--yes", "--json"},
         Update("fw.pak", "TS000002", true, true)},
        {{"update", "-"}, Update("-")},  // a file named "-" is a file
        {{"update", "fw.pak", "--record", "run.rec"}, Recorded(Update("fw.pak"), "run.rec")},
        {{"list", "--record=run.rec"}, Recorded(List(false), "run.rec")},
        // refused
        {{}, std::nullopt},
        {{"flash", "fw.pak"}, std::nullopt},
        {{"update"}, std::nullopt},
        {{"update", "--yes"}, std::nullopt},
        {{"update", "a.pak", "b.pak"}, std::nullopt},
        {{"update", "fw.pak", "--meter"}, std::nullopt},
        {{"update", "fw.pak", "--meter", "--yes"}, std::nullopt},
        {{"update", "fw.pak", "--meter="}, std::nullopt},
        {{"update", "fw.pak", "--meter", "A", "--meter", "B"}, std::nullopt},
        {{"update", "fw.pak", "--yes", "--yes"}, std::nullopt},
        {{"update", "fw.pak", "--force"}, std::nullopt},
        {{"list", "--yes"}, std::nullopt},
        {{"list", "--meter", "TS000001"}, std::nullopt},
        {{"list", "extra"}, std::nullopt},
        {{"update", "fw.pak", "--record"}, std::nullopt},
        {{"update", "fw.pak", "--record="}, std::nullopt},
        {{"update", "fw.pak", "--record", "--yes"}, std::nullopt},
        {{"list", "--record", "a.rec", "--record", "b.rec"}, std::nullopt},
        {{"--help", "list"}, std::nullopt},
    };
    for (const ArgsCase& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        std::string error;
        std::optional<FlashArgs> parsed = ParseFlashArgs(c.args, &error);
        EXPECT_EQ(Describe(parsed), Describe(c.parsed)) << joined;
        if (!c.parsed) {
            EXPECT_FALSE(error.empty()) << joined;
        }
    }
}

}  // namespace
