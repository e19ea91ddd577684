// The USB path against its floor and its peer: one emulated meter (umockdev, the meter's
// USBTMC device model in front of a virtual meter in update mode that answers at once), three
// clients run on it one after the other, as separate processes, in interleaved rounds:
//   ours       the default backend (USBTMC framing over usbfs), ours_client
//   floor      a minimal C client issuing the same transfers straight as usbfs URBs
//   pyvisa-py  pyvisa with its pure-Python backend over pyusb
// Each client runs every operation twice, with a small and a large count, under a preloaded
// probe; the difference between the two runs, divided by the difference of the counts, is
// what one operation costs with start-up and exit taken out: CPU of the process outside its
// usbfs ioctls, the ioctls and the heap allocations. Printed as min and median over rounds.
// Beside the times, the instructions our own code executes per operation (outside the usbfs
// ioctls, which umockdev emulates), counted by valgrind (callgrind): unlike the times they do
// not depend on the load of the machine.
// Then the cost of a device that answers early: our client against a meter with a 1 ms and a
// 5 ms block time, once waiting for its answer and once answering every early request empty.
//
//   usb_bench --probe probe.so --ours ours_client --floor floor_client [--peer peer_client.py]
//             [--rounds N] [--valgrind]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/run_figures.h"
#include "sim/virtual_meter.h"
#include "tests/platform/usbtmc/usbfs_device.h"
#include "tests/support/usbtmc_device.h"

namespace {

constexpr const char* kDevNode = "/dev/bus/usb/001/002";
constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";

struct Run {
    double cpuUs = 0;    // whole process, user + system
    double ioctlUs = 0;  // inside usbfs ioctls
    double ioctls = 0;
    double allocations = 0;
    double wallUs = 0;
};

struct Options {
    std::string probe, ours, floor, peer, outFile;
    int rounds = 5;
    bool valgrind = false;
};

Run RunClient(const Options& options, const std::vector<std::string>& command) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0 &&
            std::strncmp(*variable, "TESSAL_PROBE_OUT=", 17) != 0)
            environment.emplace_back(*variable);
    environment.push_back("LD_PRELOAD=" + options.probe + " libumockdev-preload.so.0");
    environment.push_back("TESSAL_PROBE_OUT=" + options.outFile);
    std::vector<char*> envp, argv;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::remove(options.outFile.c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", command.front().c_str());
        std::exit(1);
    }
    Run run;
    run.wallUs = std::chrono::duration<double, std::micro>(end - start).count();
    run.cpuUs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    std::ifstream probe(options.outFile);
    unsigned long allocations = 0, ioctls = 0, ioctlNs = 0;
    probe >> allocations >> ioctls >> ioctlNs;
    run.allocations = static_cast<double>(allocations);
    run.ioctls = static_cast<double>(ioctls);
    run.ioctlUs = static_cast<double>(ioctlNs) / 1000.0;
    return run;
}

// What one operation costs: the large run minus the small one, per operation.
Run PerOperation(const Options& options, std::vector<std::string> command, long small, long large) {
    command.push_back(std::to_string(small));
    Run a = RunClient(options, command);
    command.back() = std::to_string(large);
    Run b = RunClient(options, command);
    double n = static_cast<double>(large - small);
    return {(b.cpuUs - a.cpuUs) / n, (b.ioctlUs - a.ioctlUs) / n, (b.ioctls - a.ioctls) / n,
            (b.allocations - a.allocations) / n, (b.wallUs - a.wallUs) / n};
}

// Runs `command` under callgrind with umockdev's preload only and answers the instructions
// the client executed itself: main's, less what the ioctls took inside umockdev.
double OwnInstructions(const Options& options, const std::vector<std::string>& command) {
    static int runs = 0;
    std::string out = options.outFile + ".callgrind." + std::to_string(++runs);
    std::string line =
        "LD_PRELOAD=libumockdev-preload.so.0 valgrind --tool=callgrind -q "
        "--callgrind-out-file=" +
        out;
    for (const std::string& arg : command) line += " '" + arg + "'";
    if (std::system(line.c_str()) != 0) {
        std::fprintf(stderr, "%s failed under valgrind\n", command.front().c_str());
        std::exit(1);
    }
    std::string annotate = "callgrind_annotate --inclusive=yes --threshold=100 " + out;
    FILE* report = popen(annotate.c_str(), "r");
    double mainIr = 0, ioctlIr = 0;
    char text[4096];
    while (report && std::fgets(text, sizeof text, report)) {
        std::string row = text;
        size_t digits = row.find_first_not_of(" ");
        if (digits == std::string::npos || !std::isdigit(static_cast<unsigned char>(row[digits])))
            continue;
        std::string number;
        size_t at = digits;
        for (; at < row.size() &&
               (std::isdigit(static_cast<unsigned char>(row[at])) || row[at] == ',');
             ++at)
            if (row[at] != ',') number += row[at];
        size_t object = row.find(" [");
        std::string where = row.substr(0, object);
        std::string function = where.substr(where.rfind(':') + 1);
        double ir = std::atof(number.c_str());
        if (function == "main") mainIr = std::max(mainIr, ir);
        if (function == "ioctl" && row.find("umockdev", object) != std::string::npos)
            ioctlIr = std::max(ioctlIr, ir);
    }
    if (report) pclose(report);
    // Kept on request, to see where the instructions go (callgrind_annotate FILE).
    if (std::getenv("TESSAL_BENCH_KEEP_CALLGRIND"))
        std::fprintf(stderr, "kept %s\n", out.c_str());
    else
        std::remove(out.c_str());
    if (mainIr == 0 || ioctlIr == 0) {
        std::fprintf(stderr, "callgrind_annotate shows no main or no ioctl for %s\n",
                     command.front().c_str());
        std::exit(1);
    }
    return mainIr - ioctlIr;
}

struct Client {
    std::string name;
    std::vector<std::string> command;  // without operation and count
    long small, large;
};

std::unique_ptr<UsbfsDevice> Plug(const MeterSettings& settings, UsbtmcQuirks quirks) {
    auto meter = std::make_shared<VirtualMeter>(settings);
    auto model = std::make_shared<UsbtmcDevice>(meter, quirks);
    return std::make_unique<UsbfsDevice>(model, UsbfsDevice::Identity{});
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--probe")
            options.probe = argv[i + 1];
        else if (flag == "--ours")
            options.ours = argv[i + 1];
        else if (flag == "--floor")
            options.floor = argv[i + 1];
        else if (flag == "--peer")
            options.peer = argv[i + 1];
        else if (flag == "--rounds")
            options.rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--valgrind")
            options.valgrind = std::atoi(argv[i + 1]) != 0;
        else
            return std::fprintf(stderr, "unknown option %s\n", argv[i]), 2;
    }
    if (options.probe.empty() || options.ours.empty() || options.floor.empty())
        return std::fprintf(stderr,
                            "usage: usb_bench --probe P --ours P --floor P [--peer P] "
                            "[--rounds N]\n"),
               2;
    options.outFile = "/tmp/tessal-usb-bench-" + std::to_string(getpid());

    MeterSettings settings;
    settings.startInUpdateMode = true;
    std::unique_ptr<UsbfsDevice> usb = Plug(settings, {});

    std::vector<Client> clients = {
        {"ours", {options.ours, kResource}, 200, 2200},
        {"floor", {options.floor, kDevNode}, 200, 2200},
    };
    if (!options.peer.empty())
        clients.push_back({"pyvisa-py", {"/usr/bin/python3", options.peer, kResource}, 50, 550});
    const std::vector<std::string> operations = {"idn", "block"};

    // samples[operation][client] = one Run per round
    std::map<std::string, std::map<std::string, std::vector<Run>>> samples;
    for (int round = 0; round < options.rounds; ++round) {
        // Interleaved: every round runs every client, starting with a different one.
        for (size_t k = 0; k < clients.size(); ++k) {
            const Client& client = clients[(k + static_cast<size_t>(round)) % clients.size()];
            for (const std::string& operation : operations) {
                std::vector<std::string> command = client.command;
                command.push_back(operation);
                samples[operation][client.name].push_back(
                    PerOperation(options, command, client.small, client.large));
            }
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, options.rounds);
    }

    std::printf("Per operation, over %d interleaved rounds (min / median):\n", options.rounds);
    std::printf("%-20s %-10s %22s %14s %14s %17s\n", "operation", "client", "own CPU us (outside",
                "usbfs ioctls", "allocations", "wall us");
    std::printf("%-20s %-10s %22s\n", "", "", "ioctls)");
    std::map<std::string, std::map<std::string, std::pair<double, double>>> own;
    for (const std::string& operation : operations) {
        const char* label = operation == "idn" ? "\"*idn?\" query" : "264-byte block+answer";
        for (const Client& client : clients) {
            std::vector<double> cpu, ioctls, allocations, wall;
            for (const Run& run : samples[operation][client.name]) {
                wall.push_back(run.wallUs);
                cpu.push_back(run.cpuUs - run.ioctlUs);
                ioctls.push_back(run.ioctls);
                allocations.push_back(run.allocations);
            }
            own[operation][client.name] = {Min(cpu), Median(cpu)};
            std::printf("%-20s %-10s %10.2f / %8.2f %6.1f / %5.1f %6.1f / %5.1f %8.1f / %6.1f\n",
                        label, client.name.c_str(), Min(cpu), Median(cpu), Min(ioctls),
                        Median(ioctls), Min(allocations), Median(allocations), Min(wall),
                        Median(wall));
        }
    }
    if (options.valgrind) {
        // The instruction counts are the same in every round: one run of each size will do.
        // The floor is counted twice: as it is, waiting in a blocking reap that no time-out
        // ends, and bounding each exchange by a deadline as our client does.
        std::printf("\nOwn instructions per operation (callgrind, outside the usbfs ioctls):\n");
        auto perOperation = [&](std::vector<std::string> command, const std::string& operation,
                                const char* mode) {
            command.push_back(operation);
            command.push_back("20");
            if (mode) command.push_back(mode);
            double small = OwnInstructions(options, command);
            command[command.size() - (mode ? 2 : 1)] = "220";
            return (OwnInstructions(options, command) - small) / 200.0;
        };
        for (const std::string& operation : operations) {
            double ours = perOperation(clients[0].command, operation, nullptr);
            double floor = perOperation(clients[1].command, operation, nullptr);
            double bounded = perOperation(clients[1].command, operation, "deadline");
            std::printf("%-6s ours %8.0f   floor %8.0f   ours / floor %5.2f\n", operation.c_str(),
                        ours, floor, ours / floor);
            std::printf("%-6s ours %8.0f   floor with a deadline %8.0f   ours / it %5.2f\n",
                        operation.c_str(), ours, bounded, ours / bounded);
        }
    }

    std::printf("\nOwn CPU ratios (min / median):\n");
    for (const std::string& operation : operations) {
        auto& o = own[operation];
        std::printf("%-6s ours / floor     %6.2f / %6.2f\n", operation.c_str(),
                    o["ours"].first / o["floor"].first, o["ours"].second / o["floor"].second);
        if (o.count("pyvisa-py"))
            std::printf("%-6s ours / pyvisa-py %6.3f / %6.3f  (pyvisa-py needs %.0fx / %.0fx)\n",
                        operation.c_str(), o["ours"].first / o["pyvisa-py"].first,
                        o["ours"].second / o["pyvisa-py"].second,
                        o["pyvisa-py"].first / o["ours"].first,
                        o["pyvisa-py"].second / o["ours"].second);
    }

    // A device that answers too early with empty transfers, against one that waits: at 1 ms a
    // block, where a request's round trip on the emulated bus is as long as the block, and at
    // 5 ms, where it is small beside it.
    for (uint32_t blockMs : {1u, 5u}) {
        settings.blockMs = blockMs;
        std::vector<double> waits, early;
        for (int round = 0; round < options.rounds; ++round) {
            for (bool answersEarly : {round % 2 == 0, round % 2 != 0}) {
                UsbtmcQuirks quirks;
                quirks.answersEarly = answersEarly;
                usb.reset();
                usb = Plug(settings, quirks);
                Run run = PerOperation(options, {options.ours, kResource, "block"}, 50, 550);
                (answersEarly ? early : waits).push_back(run.wallUs / 1000.0);
            }
        }
        std::printf("\nWall time per block with a %u ms block time, ms (min / median):\n", blockMs);
        std::printf("device waits for its answer      %6.3f / %6.3f\n", Min(waits), Median(waits));
        std::printf("device answers early, empty      %6.3f / %6.3f\n", Min(early), Median(early));
        std::printf("early / waits                    %6.2f / %6.2f\n", Min(early) / Min(waits),
                    Median(early) / Median(waits));
    }
    std::remove(options.outFile.c_str());
    return 0;
}
