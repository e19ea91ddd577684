// tessal-virtual-meter: the virtual meter of a scenario in a process of its own, so that runs
// of the real program can reach it (TESSAL_VISA=sim-socket:PATH), end, be ended, and find the
// meter as they left it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sim_socket/frame_socket.h"
#include "platform/visa/backend.h"
#include "sim/meter_server.h"
#include "sim/sim_backend.h"

namespace {

constexpr const char* kUsage =
    "usage: tessal-virtual-meter SCENARIO --socket PATH [--kill-client-after K]\n"
    "\n"
    "Serves the virtual meter described by the scenario file SCENARIO (\"-\" for the default\n"
    "meter) on the Unix socket PATH, until it is ended (SIGINT, SIGTERM). The meter keeps its\n"
    "flash and mode across the connections of its clients; the scenario's flash_out is\n"
    "written when it ends.\n"
    "\n"
    "  --kill-client-after K   ends the client (SIGKILL) right after the K-th exchange\n"
    "                          (write or read) has reached the meter, before it is answered\n"
    "\n"
    "Clients: TESSAL_VISA=sim-socket:PATH Tessal_update\n";

volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

int Usage(const char* why) {
    std::fprintf(stderr, "tessal-virtual-meter: %s\n\n%s", why, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario, socketPath;
    unsigned long long killAfter = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((arg == "--socket" || arg == "--kill-client-after") && i + 1 >= argc)
            return Usage((arg + " needs a value").c_str());
        if (arg == "--socket") {
            socketPath = argv[++i];
        } else if (arg == "--kill-client-after") {
            char* end = nullptr;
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

    RegisterSimBackend();
    std::string error;
    std::unique_ptr<InstrumentBackend> made =
        visa::MakeBackend(scenario == "-" ? "sim" : "sim:" + scenario, &error);
    if (!made) {
        std::fprintf(stderr, "tessal-virtual-meter: %s\n", error.c_str());
        return 2;
    }
    std::shared_ptr<SimBackend> meters(static_cast<SimBackend*>(made.release()));
    MeterServer server(meters, {&meters->Meter()});

    std::unique_ptr<FrameListener> listener = FrameListener::Listen(socketPath, &error);
    if (!listener) {
        std::fprintf(stderr, "tessal-virtual-meter: %s\n", error.c_str());
        return 1;
    }
    int current = 0;
    if (killAfter)
        server.Tap().ActAfter(killAfter, [&] { KillProcess(listener->PeerPid(current)); });

    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    std::printf("tessal-virtual-meter: serving %s on %s\n",
                meters->Meter().Settings().ResourceName().c_str(), socketPath.c_str());
    std::fflush(stdout);
    listener->Serve(
        [&](int client, const std::string& request) {
            current = client;
            return server.Handle(client, request);
        },
        [&](int client) { server.Drop(client); }, [] { return stopRequested != 0; });
    return 0;
}
