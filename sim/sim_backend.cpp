/*
 * Serves the virtual meters of a MeterBus through the VISA-shaped backend interface.
 * RegisterSimBackend installs a factory named "sim", which builds the bus from a scenario file, or
 * from one default meter when no file is given. SimBackend lists and opens the meters present on
 * the bus. Each SimConnection passes writes to its meter and takes reads from the meter's outbox,
 * keeping to each reply's ready time. When the backend is destroyed, it writes each meter's flash
 * wherever the meter's settings ask.
 */
#include "sim/sim_backend.h"

#include <cstdio>

#include "platform/busy_text.h"
#include "platform/clock.h"
#include "platform/whole_file.h"
#include "sim/scenario.h"

namespace {

class SimConnection final : public InstrumentConnection {
  public:
    // Members initialize in declaration order, so the generation is read before Connect. A later
    // change of generation marks this connection lost, and the number from Connect identifies it
    // to Claim, Receive and Release.
    explicit SimConnection(std::shared_ptr<VirtualMeter> meter)
        : meter_(std::move(meter)), generation_(meter_->Generation()), number_(meter_->Connect()) {
        meter_->Claim(number_);
    }
    // Releasing here lets Open accept a new connection to this meter once this one is gone.
    ~SimConnection() override { meter_->Release(number_); }

    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written, ViUInt32) override {
        if (Lost()) return VI_ERROR_CONN_LOST;
        meter_->Receive(number_, bytes, count);
        *written = count;
        return VI_SUCCESS;
    }

    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received, ViUInt32 timeoutMs) override {
        if (Lost()) return VI_ERROR_CONN_LOST;
        Clock& clock = CurrentClock();
        auto& outbox = meter_->Outbox();
        // With nothing queued, the read waits out its whole time-out and then reports a loss that
        // happened during the wait ahead of a time-out.
        if (outbox.empty()) {
            clock.SleepMs(timeoutMs);
            return Lost() ? VI_ERROR_CONN_LOST : VI_ERROR_TMO;
        }
        VirtualMeter::Reply& reply = outbox.front();
        uint64_t now = clock.NowMs();
        // A reply not ready within the time-out leaves this read empty and stays queued for a
        // later read.
        if (reply.readyAtMs > now) {
            uint64_t wait = reply.readyAtMs - now;
            if (wait > timeoutMs) {
                clock.SleepMs(timeoutMs);
                return VI_ERROR_TMO;
            }
            // To the meter's own deadline: a span from now would add each read's overshoot
            // to every block and erase time.
            clock.SleepUntilMs(reply.readyAtMs);
            // Where other programs share the meter's time (tessal-virtual-meter), the meter
            // may have been switched off meanwhile, and its replies with it.
            if (Lost()) return VI_ERROR_CONN_LOST;
        }
        // A long reply is handed out over several reads through reply.taken, with
        // VI_SUCCESS_MAX_CNT until its last part.
        size_t left = reply.bytes.size() - reply.taken;
        size_t take = std::min<size_t>(left, count);
        std::copy_n(reply.bytes.data() + reply.taken, take, buffer);
        reply.taken += take;
        *received = static_cast<ViUInt32>(take);
        if (reply.taken < reply.bytes.size()) return VI_SUCCESS_MAX_CNT;
        outbox.pop_front();
        return VI_SUCCESS;
    }

  private:
    // Lost once the meter's generation differs from the one seen at connect, and also while the
    // meter is off the bus.
    bool Lost() const { return meter_->Generation() != generation_ || !meter_->Present(); }

    std::shared_ptr<VirtualMeter> meter_;
    uint64_t generation_;
    int number_;
};

}  // namespace

SimBackend::~SimBackend() {
    // Errors are only printed, so one meter's failed write does not stop the others.
    for (const auto& meter : bus_->Meters()) {
        const std::string& directory = meter->Settings().flashOutput;
        std::string error;
        if (!directory.empty() && !meter->WriteFlash(directory, &error))
            std::fprintf(stderr, "virtual meter: %s\n", error.c_str());
    }
}

std::vector<std::string> SimBackend::List() {
    return bus_->PresentNames();
}

ViStatus SimBackend::Open(const std::string& resourceName,
                          std::unique_ptr<InstrumentConnection>* connection) {
    // Remembered for Explain, which receives only a status.
    lastOpened_ = resourceName;
    std::shared_ptr<VirtualMeter> meter = bus_->Find(resourceName);
    if (!meter) return VI_ERROR_RSRC_NFOUND;
    // Refused before the meter hears of it: a new connection would drop the replies it owes
    // the program that holds it.
    if (meter->Claimed()) return VI_ERROR_RSRC_BUSY;
    *connection = std::make_unique<SimConnection>(meter);
    return VI_SUCCESS;
}

std::string SimBackend::Explain(ViStatus status) {
    // Only a busy status gets an explanation, naming the resource last opened; every other status
    // gets an empty text.
    return status == VI_ERROR_RSRC_BUSY ? InUseByAnotherProgram(lastOpened_) : std::string();
}

void RegisterSimBackend() {
    visa::RegisterBackend(
        "sim",
        [](const std::string& file, std::string* error) -> std::unique_ptr<InstrumentBackend> {
            // Without a scenario file, the bus holds one meter with default settings.
            std::vector<MeterSettings> meters = {MeterSettings{}};
            if (!file.empty()) {
                std::vector<uint8_t> bytes;
                std::string why;
                // The read is capped at kLargestScenarioBytes. A read failure and a parse failure
                // both return a null backend with error set and the file named.
                if (!ReadWholeFile(file, kLargestScenarioBytes, &bytes, &why)) {
                    *error = "virtual meter: cannot read scenario file \"" + file + "\": " + why;
                    return nullptr;
                }
                std::optional<std::vector<MeterSettings>> parsed =
                    ParseScenario(std::string(bytes.begin(), bytes.end()), &why);
                if (!parsed) {
                    *error = "virtual meter: " + file + ": " + why;
                    return nullptr;
                }
                meters = *parsed;
            }
            return std::make_unique<SimBackend>(MeterBus::FromSettings(meters));
        });
}
