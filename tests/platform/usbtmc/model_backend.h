#pragma once
// A backend of the VISA-shaped layer whose instrument is a USBTMC device model in front of
// a virtual meter, reached through the real USBTMC framing: what the program does over USB,
// minus libusb. Each Open() enumerates a fresh device, as replugging does.
#include <memory>
#include <string>
#include <vector>

#include "platform/usbtmc/usbtmc_connection.h"
#include "platform/visa/backend.h"
#include "tests/support/usbtmc_device.h"

class ModelBackend final : public InstrumentBackend {
  public:
    explicit ModelBackend(std::shared_ptr<VirtualMeter> meter, UsbtmcQuirks quirks = {})
        : meter_(std::move(meter)), quirks_(quirks) {}

    std::vector<std::string> List() override {
        if (!meter_->Present()) return {};
        return {meter_->Settings().ResourceName()};
    }

    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override {
        if (!meter_->Present() || resourceName != meter_->Settings().ResourceName())
            return VI_ERROR_RSRC_NFOUND;
        devices_.push_back(std::make_shared<UsbtmcDevice>(meter_, quirks_));
        auto usbtmc =
            std::make_unique<UsbtmcConnection>(std::make_unique<ModelPipe>(devices_.back()));
        ViStatus status = usbtmc->Clear();
        if (status != VI_SUCCESS) return status;
        *connection = std::move(usbtmc);
        return VI_SUCCESS;
    }

    const std::vector<std::shared_ptr<UsbtmcDevice>>& Devices() const { return devices_; }

  private:
    std::shared_ptr<VirtualMeter> meter_;
    UsbtmcQuirks quirks_;
    std::vector<std::shared_ptr<UsbtmcDevice>> devices_;
};
