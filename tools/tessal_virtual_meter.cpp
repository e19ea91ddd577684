// tessal-virtual-meter: the virtual meter of a scenario in a process of its own, so that runs
// of the real program can reach it (TESSAL_VISA=sim-socket:PATH), end, be ended, and find the
// meter as they left it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim_socket/frame_socket.h"
#include "platform/visa/backend.h"
#include "platform/whole_file.h"
#include "sim/meter_server.h"
#include "sim/meter_state_file.h"
#include "sim/sim_backend.h"
#include "tools/package_builder.h"

namespace {

constexpr const char* kUsage =
    "usage: tessal-virtual-meter SCENARIO --socket PATH [--state FILE] [--kill-client-after K]\n"
    "\n"
    "Serves the virtual meter described by the scenario file SCENARIO (\"-\" for the default\n"
    "meter) on the Unix socket PATH, until it is ended (SIGINT, SIGTERM). The meter keeps its\n"
    "flash and mode across the connections of its clients; the scenario's flash_out is\n"
    "written when it ends.\n"
    "\n"
    "Each client is served on its own, so a client that stalls holds up no other. A meter is\n"
    "had by one client at a time, as on a USB bus: while one holds it, another's open is\n"
    "refused at once (\"in use by another program\"); it is free again once its holder closes\n"
    "it or goes away (ends, is killed). PATH must be free or hold a socket nobody answers on\n"
    "any more (left by a server that ended; it is replaced). Where a server answers, or\n"
    "anything but a socket is there, the meter is not served and PATH is left as it is.\n"
    "\n"
    "  --state FILE            keeps each meter's flash and mode in FILE across restarts of\n"
    "                          this program, by serial number: read at the start when it\n"
    "                          exists, written whenever a client leaves and at the end\n"
    "  --kill-client-after K   ends the client (SIGKILL) right after the K-th exchange\n"
    "                          (write or read) has reached the meter, before it is answered\n"
    "\n"
    "Exit status: 0 ended by a signal; 1 the socket could not be made; 2 a wrong command\n"
    "line, scenario or state file, or PATH taken (a server answers there, or it is no socket).\n"
    "\n"
    "Clients: TESSAL_VISA=sim-socket:PATH Tessal_update\n";

// Written only by RequestStop from a signal handler and polled by the stop callback given to
// Serve; volatile sig_atomic_t is the type a handler may safely write.
volatile sig_atomic_t stopRequested = 0;

// Only raises the flag, so SIGINT and SIGTERM end the program through the serving loop's own stop
// check rather than inside the handler.
void RequestStop(int) {
    stopRequested = 1;
}

// The largest state file of one meter: four targets' flash as runs, each byte its own run at
// worst.
constexpr uintmax_t kLargestStateFile = 5 * 0x400000 + 4096;

// Restores each meter of the bench from the file at `path`. Files larger than kLargestStateFile
// per meter are refused before reading: two meters allow 2 × (5 × 0x400000 + 4096) bytes. It stops
// at the first mismatch, and meters restored before that keep their restored state.
bool LoadState(const std::string& path, const std::vector<VirtualMeter*>& bench,
               std::string* error) {
    std::error_code failed;
    // With an error_code, is_regular_file gives false on failure and file_size gives
    // uintmax_t(-1), which exceeds the limit, so an unreadable path is refused here too.
    if (!std::filesystem::is_regular_file(path, failed) ||
        std::filesystem::file_size(path, failed) > kLargestStateFile * bench.size()) {
        *error = "not a state file (not a regular file, or too large)";
        return false;
    }
    Bytes bytes;
    if (!ReadFile(path, &bytes, error)) return false;
    // A file of one meter's state (as this program wrote before it kept several) is that
    // meter's only when the scenario has one.
    std::optional<BenchState> stored = DecodeBenchState(
        std::string(bytes.begin(), bytes.end()),
        bench.size() == 1 ? bench.front()->Settings().serial : std::string(), error);
    if (!stored) return false;
    for (const auto& [serial, state] : *stored) {
        VirtualMeter* meter = nullptr;
        // If two meters share a serial, the later one in the bench is restored.
        for (VirtualMeter* candidate : bench)
            if (candidate->Settings().serial == serial) meter = candidate;
        if (!meter) {
            // A file of one meter names none: it can't say which of several it belongs to.
            *error = serial.empty()
                         ? "it keeps one meter, and the scenario describes several"
                         : "it keeps a meter " + serial + " the scenario does not describe";
            return false;
        }
        if (!meter->Restore(state)) {
            *error = "the stored flash of " + serial + " does not fit that meter";
            return false;
        }
    }
    return true;
}

// Written whole, so that an end at any moment leaves the old state or the new.
bool SaveState(const std::string& path, const std::vector<VirtualMeter*>& bench,
               std::string* error) {
    // One meter keeps the file of one meter, as it always has; a bench keeps each by serial.
    BenchState meters;
    // Pairs each meter's stored state with its serial, in bench order.
    for (const VirtualMeter* meter : bench)
        meters.emplace_back(meter->Settings().serial, meter->Store());
    // A single meter is written in the one-meter format, which LoadState reads back when the
    // scenario again has one meter.
    std::string text =
        bench.size() == 1 ? EncodeMeterState(meters.front().second) : EncodeBenchState(meters);
    std::string why;
    if (ReplaceWholeFile(path, Bytes(text.begin(), text.end()), &why)) return true;
    *error = "cannot write " + path + ": " + why;
    return false;
}

// The client whose request this thread serves: the one --kill-client-after ends.
thread_local int servingClient = 0;

// The returned 2 becomes main's exit status for every command-line error.
int Usage(const char* why) {
    std::fprintf(stderr, "tessal-virtual-meter: %s\n\n%s", why, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario, socketPath, statePath;
    unsigned long long killAfter = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The value check comes before any argv[++i], so an option given last without its value
        // never reads past argv.
        if ((arg == "--socket" || arg == "--state" || arg == "--kill-client-after") &&
            i + 1 >= argc)
            return Usage((arg + " needs a value").c_str());
        if (arg == "--socket") {
            socketPath = argv[++i];
        } else if (arg == "--state") {
            statePath = argv[++i];
        } else if (arg == "--kill-client-after") {
            char* end = nullptr;
            // Requiring *end to be NUL refuses trailing text such as "3x". An empty value leaves
            // killAfter at 0 and is refused by the zero test.
            killAfter = std::strtoull(argv[++i], &end, 10);
            if (!end || *end || killAfter == 0)
                return Usage("--kill-client-after needs a number from 1 on");
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage(("unknown option " + arg).c_str());
        } else if (scenario.empty()) {
            scenario = arg;
        } else {
            return Usage("one scenario only");
        }
    }
    if (scenario.empty() || socketPath.empty()) return Usage("a scenario and --socket are needed");

    // Registers the sim backend before MakeBackend is asked for "sim" (the default meter for "-")
    // or "sim:SCENARIO".
    RegisterSimBackend();
    std::string error;
    std::unique_ptr<InstrumentBackend> made =
        visa::MakeBackend(scenario == "-" ? "sim" : "sim:" + scenario, &error);
    if (!made) {
        std::fprintf(stderr, "tessal-virtual-meter: %s\n", error.c_str());
        return 2;
    }
    // The backend built from a sim name is taken as a SimBackend. release() moves ownership into
    // the shared_ptr that the server shares.
    std::shared_ptr<SimBackend> meters(static_cast<SimBackend*>(made.release()));
    std::vector<VirtualMeter*> bench;
    for (const std::shared_ptr<VirtualMeter>& meter : meters->Bus().Meters())
        bench.push_back(meter.get());
    MeterServer server(meters, bench);
    // A state file that does not exist yet is not an error: the meters start from the scenario,
    // and keep writes the file later.
    if (!statePath.empty() && std::filesystem::exists(statePath) &&
        !LoadState(statePath, bench, &error)) {
        std::fprintf(stderr, "tessal-virtual-meter: %s: %s\n", statePath.c_str(), error.c_str());
        return 2;
    }
    // Saves through server.Visit. It does nothing without --state, and a failed save is only
    // reported; serving goes on.
    auto keep = [&] {
        if (statePath.empty()) return;
        server.Visit([&] {
            std::string why;
            if (!SaveState(statePath, bench, &why))
                std::fprintf(stderr, "tessal-virtual-meter: %s\n", why.c_str());
        });
    };

    bool taken = false;
    // Listen sets `taken` when PATH holds an answering server or is no socket, giving exit 2; any
    // other failure to make the socket gives 1, as the usage text states.
    std::unique_ptr<FrameListener> listener = FrameListener::Listen(socketPath, &error, &taken);
    if (!listener) {
        std::fprintf(stderr, "tessal-virtual-meter: %s\n", error.c_str());
        return taken ? 2 : 1;
    }
    // The action reads servingClient, which the request callback sets just before Handle, so the
    // client killed is the one whose K-th exchange reached the meter.
    if (killAfter)
        server.Tap().ActAfter(killAfter, [&] { KillProcess(listener->PeerPid(servingClient)); });

    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    for (const VirtualMeter* meter : bench)
        std::printf("tessal-virtual-meter: serving %s on %s\n", meter->ResourceName().c_str(),
                    socketPath.c_str());
    std::fflush(stdout);
    // The first callback answers a request and records its client for the kill action. The second
    // drops a departed client and saves state. The third is polled for the signal flag; once the
    // flag is set it stops the server and returns true so that Serve ends.
    listener->Serve(
        [&](int client, const std::string& request) {
            servingClient = client;
            return server.Handle(client, request);
        },
        [&](int client) {
            server.Drop(client);
            keep();
        },
        [&] {
            if (!stopRequested) return false;
            server.Stop();
            return true;
        });
    // A last save after Serve returns, so that the state on disk matches the meters at the end of
    // the program.
    keep();
    return 0;
}
