#pragma once
// The virtual meters of a scenario, served to other processes (tessal-virtual-meter). It
// answers the requests of sim_wire.h from its clients by passing them to the backend that
// holds the meters; the meters, their flash and mode outlive every client and connection.
//
// The person at the bench, by text ('B' requests):
//   "power-cycle"     switches every meter off and on
//   "power-cycle S"   switches the meter with serial number S off and on
//   "report"          one line per meter: "<resource> mode=normal|update whole=0|1
//                     sealed=0|1", then "exchanges=<N>" (writes and reads served so far)
//   "flash DIR"       writes each meter's programmed flash to DIR/target<M>.bin, or with
//                     several meters to DIR/<serial>/target<M>.bin
// Anything else is refused with VI_ERROR_INV_EXPR and the reason.
//
// Each client is served on a thread of its own. The meters take one request at a time, but a
// request that waits for its meter's answer lets the others be served meanwhile, as a bus with
// several meters and a person beside it would. A meter is had by one connection at a time
// (SimBackend): opening a meter that another client holds is VI_ERROR_RSRC_BUSY. A client that
// left is dropped at once, and what it held is free for whoever opens next: a request of its
// own that is still waiting for a meter stops waiting, and its meters close when it returns.
//
// While a server exists, the program's clock (CurrentClock()) is its own: the system's time,
// on which a wait inside a request lets go of the meters.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/visa/backend.h"
#include "sim/exchange_tap.h"
#include "sim/virtual_meter.h"

class MeterServer {
  public:
    // `meters` serve the bus (through an exchange tap); `bench` is what the person reaches.
    MeterServer(std::shared_ptr<InstrumentBackend> meters, std::vector<VirtualMeter*> bench);
    ~MeterServer();
    MeterServer(const MeterServer&) = delete;
    MeterServer& operator=(const MeterServer&) = delete;

    // One request of client `client`; the answer to send back. A client that was dropped is
    // answered VI_ERROR_CONN_LOST and reaches no meter.
    std::string Handle(int client, const std::string& request);
    // The client left: its connections close.
    void Drop(int client);
    // Runs `visit` while no request is at the meters (to store what they hold).
    void Visit(const std::function<void()>& visit);
    // The program ends: every wait of a request for its meter ends now.
    void Stop();

    // Its actions run on the thread of the client whose exchange it is, inside Handle().
    ExchangeTap& Tap() { return *tap_; }

  private:
    class BenchClock;
    std::string Serve(int client, const std::string& request);
    std::string Bench(const std::string& text);
    void Close(int client);
    bool DroppedClientBusy() const;

    std::shared_ptr<ExchangeTap> tap_;
    std::vector<VirtualMeter*> bench_;
    struct Open {
        int client;
        std::unique_ptr<InstrumentConnection> connection;
    };
    std::map<uint32_t, Open> connections_;
    uint32_t nextConnection_ = 1;

    std::mutex meters_;  // held by the request at the meters
    std::condition_variable wake_;
    std::set<int> busy_;     // clients with a request under way
    std::set<int> dropped_;  // clients that left
    bool stopping_ = false;
    std::unique_ptr<BenchClock> clock_;
    Clock* previousClock_;
};
