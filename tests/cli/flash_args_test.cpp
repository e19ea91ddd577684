// The command line of tessal-flash: what each form means, and every form it refuses.
#include "cli/flash_args.h"

#include <gtest/gtest.h>

namespace {

struct ArgsCase {
    std::vector<std::string> args;
    std::optional<FlashArgs> parsed;  // nullopt: refused
};

FlashArgs Update(std::string package, std::vector<std::string> meters = {}, bool yes = false,
                 bool json = false, bool all = false) {
    FlashArgs args;
    args.command = FlashArgs::Command::kUpdate;
    args.package = std::move(package);
    args.meters = std::move(meters);
    args.all = all;
    args.yes = yes;
    args.json = json;
    return args;
}

FlashArgs Watch(std::string package, bool yes, bool json) {
    FlashArgs args;
    args.command = FlashArgs::Command::kWatch;
    args.package = std::move(package);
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
    std::string meters;
    for (const std::string& serial : args->meters) meters += serial + ",";
    return std::to_string(static_cast<int>(args->command)) + " package=" + args->package +
           " meters=" + meters + " all=" + std::to_string(args->all) +
           " yes=" + std::to_string(args->yes) + " json=" + std::to_string(args->json) +
           " record=" + args->record;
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
        {{"update", "fw.pak", "--yes"}, Update("fw.pak", {}, true)},
        {{"update", "-y", "fw.pak"}, Update("fw.pak", {}, true)},
        {{"update", "--json", "fw.pak", "--meter", "TS000002"},
         Update("fw.pak", {"TS000002"}, false, true)},
        {{"update", "fw.pak", "--meter=TS000002", "--yes", "--json"},
         Update("fw.pak", {"TS000002"}, true, true)},
        {{"update", "fw.pak", "--meter", "A", "--meter=B", "--meter", "C"},
         Update("fw.pak", {"A", "B", "C"})},
        {{"update", "--all", "fw.pak", "--yes"}, Update("fw.pak", {}, true, false, true)},
        {{"watch", "fw.pak"}, Watch("fw.pak", false, false)},
        {{"watch", "-y", "--json", "fw.pak"}, Watch("fw.pak", true, true)},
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
        {{"update", "fw.pak", "--meter", "A", "--meter", "A"}, std::nullopt},
        {{"update", "fw.pak", "--all", "--meter", "A"}, std::nullopt},
        {{"update", "fw.pak", "--all", "--all"}, std::nullopt},
        {{"watch"}, std::nullopt},
        {{"watch", "fw.pak", "--all"}, std::nullopt},
        {{"watch", "fw.pak", "--meter", "A"}, std::nullopt},
        {{"list", "--all"}, std::nullopt},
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
