#pragma once
// The virtual meter in a process of its own (tessal-virtual-meter), reached over a Unix socket.
// Configuration: "sim-socket:PATH", PATH the socket the meter's server listens on.
//
// Contract, beyond InstrumentBackend's: the instruments are the server's, as it lists them, and
// the server gives each to one client at a time: opening a meter that another program holds is
// VI_ERROR_RSRC_BUSY (Explain() says so). The socket is opened on first use and again after it
// broke. What the socket does wrong is turned into VISA statuses here and nowhere else: no
// server to reach makes List() empty (WhyNotListed() says why) and Open() VI_ERROR_RSRC_NFOUND
// (Explain() says why); a
// server that goes away makes every call of a connection answer VI_ERROR_CONN_LOST, as a meter
// that left the bus.
//
// Every request ends by its time-out, however the server behaves: a write or a read by the
// session's, List(), Open() and closing by kServerAnswerMs. A request whose time ran out
// answers VI_ERROR_TMO, as a USB read does, and the socket stays: its late answer is dropped
// when it comes, so the next request gets its own answer, and the meter stays held.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/visa/backend.h"

class FrameSocket;

// How long the server may take over a request that does not wait for a meter: VISA's own
// default time-out.
constexpr uint32_t kServerAnswerMs = 2000;

class SimSocketBackend final : public InstrumentBackend {
  public:
    explicit SimSocketBackend(std::string path);
    ~SimSocketBackend() override;

    std::vector<std::string> List() override;
    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override;
    std::string Explain(ViStatus status) override;
    std::string WhyNotListed() override { return notListed_; }

    // The link to the server, shared with the connections made through it.
    struct Link;

  private:
    bool Reach();
    // The server was reached but did not answer in time.
    void Unanswered();
    std::string path_;
    std::shared_ptr<Link> link_;
    std::string unreachable_;  // why the server could not be reached, the last time
    std::string lastOpened_;   // for Explain()
    std::string notListed_;    // why the last List() could not ask the server, or empty
};

// Registers the kind "sim-socket" with the VISA-shaped layer.
void RegisterSimSocketBackend();
