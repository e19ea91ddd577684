#pragma once
// The VISA-shaped layer's backend for real instruments on USB: USBTMC on Linux USB devices,
// found through libusb and driven through usbfs.
// Configuration: TESSAL_VISA="usb".
#include <memory>
#include <string>

#include "platform/usbtmc/usbtmc_connection.h"
#include "platform/visa/backend.h"

// libusb stays behind this header: the program that registers the backend never sees it.
class LibusbContext;

class UsbtmcBackend final : public InstrumentBackend {
  public:
    // nullptr with a sentence in `error` when libusb can't start.
    static std::unique_ptr<UsbtmcBackend> Create(std::string* error, UsbtmcOptions options = {});

    std::vector<std::string> List() override;
    // Opens the instrument, takes its interface from the kernel driver and clears the
    // device. kUsbNoPermission (VI_ERROR_INV_SETUP) when this user may not use the device.
    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override;
    std::string Explain(ViStatus status) override;

  private:
    UsbtmcBackend(std::shared_ptr<LibusbContext> context, UsbtmcOptions options)
        : context_(std::move(context)), options_(options) {}

    std::shared_ptr<LibusbContext> context_;
    UsbtmcOptions options_;
    std::string lastRefused_;  // the instrument of the last Open(), for Explain()
};

// The udev rule that gives the user at the desk access to USBTMC instruments.
constexpr const char* kUdevRuleName = "70-tessal-usbtmc.rules";

// Registers the kind "usb" with the VISA-shaped layer.
void RegisterUsbtmcBackend();
