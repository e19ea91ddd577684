#pragma once
// The virtual meters of a scenario, served to other processes (tessal-virtual-meter). It
// answers the requests of sim_wire.h from its clients by passing them to the backend that
// holds the meters; the meters, their flash and mode outlive every client and connection.
//
// The person at the bench, by text ('B' requests):
//   "power-cycle"     switches every meter off and on
//   "report"          one line per meter: "<resource> mode=normal|update whole=0|1
//                     sealed=0|1", then "exchanges=<N>" (writes and reads served so far)
//   "flash DIR"       writes each meter's programmed flash to DIR/target<M>.bin
// Anything else is refused with VI_ERROR_INV_EXPR and the reason.
//
// One request at a time: a read that waits for a late answer holds up every client, as one
// bench with one meter would.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/visa/backend.h"
#include "sim/exchange_tap.h"
#include "sim/virtual_meter.h"

class MeterServer {
  public:
    // `meters` serve the bus (through an exchange tap); `bench` is what the person reaches.
    MeterServer(std::shared_ptr<InstrumentBackend> meters, std::vector<VirtualMeter*> bench);

    // One request of client `client`; the answer to send back.
    std::string Handle(int client, const std::string& request);
    // The client left: its connections close.
    void Drop(int client);

    ExchangeTap& Tap() { return *tap_; }

  private:
    std::string Bench(const std::string& text);

    std::shared_ptr<ExchangeTap> tap_;
    std::vector<VirtualMeter*> bench_;
    struct Open {
        int client;
        std::unique_ptr<InstrumentConnection> connection;
    };
    std::map<uint32_t, Open> connections_;
    uint32_t nextConnection_ = 1;
};
