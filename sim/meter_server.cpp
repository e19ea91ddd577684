/*
 * Serves virtual meters to client threads under one mutex, meters_. Handle takes the mutex, marks
 * the client busy and stores the held lock in thread-local slots, so that BenchClock can release
 * it while a request sleeps and let other clients in. Serve decodes the request and passes it
 * through the ExchangeTap. Drop, Stop and sleeping requests meet on the condition variable wake_:
 * dropping or stopping wakes the sleepers, and a dropped client's connections close either at once
 * or when its request returns.
 */
#include "sim/meter_server.h"

#include <chrono>

#include "platform/sim_socket/frame_socket.h"
#include "platform/sim_socket/sim_wire.h"

namespace {

// The request this thread serves, with its hold on the meters.
thread_local std::unique_lock<std::mutex>* t_held = nullptr;
thread_local int t_client = 0;

}  // namespace

// The system's time; a request that waits on it lets go of the meters until its time has come,
// its client has left or the server ends.
class MeterServer::BenchClock final : public Clock {
  public:
    explicit BenchClock(MeterServer& server) : server_(server) {}
    uint64_t NowMs() override { return SystemClock().NowMs(); }
    void SleepMs(uint32_t ms) override { SleepUntilMs(NowMs() + ms); }
    void SleepUntilMs(uint64_t deadlineMs) override {
        // Outside Handle no lock is held, so the system clock sleeps; inside Handle, waiting on
        // wake_ releases meters_ so other clients can be served meanwhile.
        if (!t_held) return SystemClock().SleepUntilMs(deadlineMs);
        // The loop rechecks after every wakeup, so a spurious or unrelated notify only resumes the
        // wait. It returns before the deadline once the server stops or this thread's client has
        // been dropped.
        while (!server_.stopping_ && !server_.dropped_.count(t_client)) {
            const uint64_t now = NowMs();
            if (now >= deadlineMs) return;
            server_.wake_.wait_for(*t_held, std::chrono::milliseconds(deadlineMs - now));
        }
    }

  private:
    MeterServer& server_;
};

MeterServer::MeterServer(std::shared_ptr<InstrumentBackend> meters,
                         std::vector<VirtualMeter*> bench)
    : tap_(std::make_shared<ExchangeTap>(std::move(meters))),
      bench_(std::move(bench)),
      clock_(std::make_unique<BenchClock>(*this)),
      previousClock_(&CurrentClock()) {
    SetClock(clock_.get());
}

MeterServer::~MeterServer() {
    connections_.clear();
    // Connections close first, while the tap and the meters still exist; a previous clock that was
    // the system's own is handed back as nullptr rather than as its address.
    SetClock(previousClock_ == &SystemClock() ? nullptr : previousClock_);
}

void MeterServer::Close(int client) {
    std::erase_if(connections_,
                  [client](const auto& entry) { return entry.second.client == client; });
}

bool MeterServer::DroppedClientBusy() const {
    for (int client : busy_)
        if (dropped_.count(client)) return true;
    return false;
}

void MeterServer::Drop(int client) {
    std::lock_guard<std::mutex> held(meters_);
    dropped_.insert(client);
    // A request of its own still under way closes them when it returns.
    if (busy_.count(client))
        wake_.notify_all();
    else
        Close(client);
}

void MeterServer::Visit(const std::function<void()>& visit) {
    std::lock_guard<std::mutex> held(meters_);
    visit();
}

void MeterServer::Stop() {
    std::lock_guard<std::mutex> held(meters_);
    stopping_ = true;
    wake_.notify_all();
}

std::string MeterServer::Handle(int client, const std::string& request) {
    std::unique_lock<std::mutex> held(meters_);
    if (dropped_.count(client)) return sim_wire::Answer(VI_ERROR_CONN_LOST);
    // What a client that left still holds is given back before anyone opens.
    if (!request.empty() && request[0] == sim_wire::kOpen)
        wake_.wait(held, [this] { return !DroppedClientBusy(); });
    busy_.insert(client);
    // BenchClock finds the lock to release here; the pointer is cleared right after Serve because
    // held lives only in this call.
    t_held = &held;
    t_client = client;
    std::string answer = Serve(client, request);
    t_held = nullptr;
    busy_.erase(client);
    // Drop came while Serve ran, so the close it put off happens here, and the notify lets a
    // waiting open go on.
    if (dropped_.count(client)) {
        Close(client);
        wake_.notify_all();
    }
    return answer;
}

std::string MeterServer::Serve(int client, const std::string& request) {
    using sim_wire::Answer;
    if (request.empty()) return Answer(VI_ERROR_INV_EXPR);
    const char op = request[0];
    const std::string body = request.substr(1);
    size_t at = 0;
    if (op == sim_wire::kList) {
        std::string names;
        for (const std::string& name : tap_->List()) names += name + "\n";
        return Answer(VI_SUCCESS, names);
    }
    if (op == sim_wire::kOpen) {
        std::unique_ptr<InstrumentConnection> connection;
        ViStatus status = tap_->Open(body, &connection);
        if (status != VI_SUCCESS) return Answer(status);
        // Numbers start at 1 and only grow, so a closed number is not handed out again until the
        // 32-bit counter wraps.
        uint32_t number = nextConnection_++;
        connections_[number] = {client, std::move(connection)};
        std::string rest;
        sim_wire::PutU32(&rest, number);
        return Answer(VI_SUCCESS, rest);
    }
    if (op == sim_wire::kBench) return Bench(body);

    uint32_t number = 0;
    if (!sim_wire::GetU32(body, &at, &number)) return Answer(VI_ERROR_INV_EXPR);
    auto it = connections_.find(number);
    // Another client's connection number is answered the same as an unknown one.
    if (it == connections_.end() || it->second.client != client) return Answer(VI_ERROR_INV_OBJECT);
    InstrumentConnection& connection = *it->second.connection;
    if (op == sim_wire::kClose) {
        connections_.erase(it);
        return Answer(VI_SUCCESS);
    }
    if (op == sim_wire::kWrite) {
        uint32_t timeoutMs = 0;
        if (!sim_wire::GetU32(body, &at, &timeoutMs)) return Answer(VI_ERROR_INV_EXPR);
        ViUInt32 written = 0;
        ViStatus status =
            connection.Write(reinterpret_cast<const ViByte*>(body.data() + at),
                             static_cast<ViUInt32>(body.size() - at), &written, timeoutMs);
        std::string rest;
        sim_wire::PutU32(&rest, written);
        return Answer(status, rest);
    }
    if (op == sim_wire::kRead) {
        uint32_t count = 0, timeoutMs = 0;
        if (!sim_wire::GetU32(body, &at, &count) || !sim_wire::GetU32(body, &at, &timeoutMs))
            return Answer(VI_ERROR_INV_EXPR);
        // The meter is asked for at most kMaxFrame - 4 bytes however many the client wanted, and
        // only the bytes received are sent back.
        std::string bytes(std::min<uint32_t>(count, FrameSocket::kMaxFrame - 4), '\0');
        ViUInt32 received = 0;
        ViStatus status =
            connection.Read(reinterpret_cast<ViByte*>(bytes.data()),
                            static_cast<ViUInt32>(bytes.size()), &received, timeoutMs);
        bytes.resize(received);
        return Answer(status, bytes);
    }
    return Answer(VI_ERROR_INV_EXPR);
}

std::string MeterServer::Bench(const std::string& text) {
    using sim_wire::Answer;
    if (text == "power-cycle" || text.rfind("power-cycle ", 0) == 0) {
        // "power-cycle " is 12 characters long, so the rest is the serial; plain "power-cycle"
        // leaves it empty, which matches every meter.
        const std::string serial = text.size() > 12 ? text.substr(12) : std::string();
        bool found = false;
        for (VirtualMeter* meter : bench_) {
            if (!serial.empty() && meter->Settings().serial != serial) continue;
            meter->PowerCycle();
            found = true;
        }
        if (!found) return Answer(VI_ERROR_INV_EXPR, "no meter " + serial + " on this bench");
        return Answer(VI_SUCCESS);
    }
    if (text == "report") {
        std::string report;
        for (const VirtualMeter* meter : bench_)
            report += meter->Settings().ResourceName() +
                      " mode=" + (meter->InUpdateMode() ? "update" : "normal") +
                      " whole=" + (meter->FirmwareWhole() ? "1" : "0") +
                      " sealed=" + (meter->Sealed(2) ? "1" : "0") + "\n";
        return Answer(VI_SUCCESS, report + "exchanges=" + std::to_string(tap_->Exchanges()) + "\n");
    }
    if (text.rfind("flash ", 0) == 0) {
        std::string error;
        // Several meters: a folder each, named by its serial number.
        for (const VirtualMeter* meter : bench_) {
            std::string folder = text.substr(6);
            // With one meter the flash goes straight into DIR. The first meter that fails ends the
            // loop with its error, and flash already written for earlier meters stays.
            if (bench_.size() > 1) folder += "/" + meter->Settings().serial;
            if (!meter->WriteFlash(folder, &error)) return Answer(VI_ERROR_IO, error);
        }
        return Answer(VI_SUCCESS);
    }
    return Answer(VI_ERROR_INV_EXPR, "unknown bench request \"" + text + "\"");
}
