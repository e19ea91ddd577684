/*
 * Exposes USBTMC instruments to the VISA layer as the "usb" backend. Create starts a shared libusb
 * context. List and Open both rescan the bus through FindUsbtmcInterfaces, and Open turns the
 * interface whose resource name matches into a UsbtmcConnection over a UsbfsPipe. Explain words
 * advice for the statuses it knows, naming the last resource Open was asked for.
 */
#include "platform/usbtmc/usbtmc_backend.h"

#include <strings.h>

#include "platform/busy_text.h"
#include "platform/usbtmc/libusb_context.h"
#include "platform/usbtmc/usbfs_pipe.h"
#include "platform/usbtmc/usbfs_status.h"
#include "platform/usbtmc/usbtmc_finder.h"

std::unique_ptr<UsbtmcBackend> UsbtmcBackend::Create(std::string* error, UsbtmcOptions options) {
    int libusbError = 0;
    std::shared_ptr<LibusbContext> context = LibusbContext::Create(&libusbError);
    if (!context) {
        *error =
            std::string("USB: libusb could not start (") + libusb_error_name(libusbError) + ")";
        return nullptr;
    }
    return std::unique_ptr<UsbtmcBackend>(new UsbtmcBackend(std::move(context), options));
}

std::vector<std::string> UsbtmcBackend::List() {
    std::vector<std::string> names;
    for (const FoundInterface& found : FindUsbtmcInterfaces(context_->Get()))
        names.push_back(found.resourceName);
    return names;
}

ViStatus UsbtmcBackend::Open(const std::string& resourceName,
                             std::unique_ptr<InstrumentConnection>* connection) {
    // Recorded before the search, so Explain() can name the resource even when the open fails; it
    // stays set after a success too.
    lastRefused_ = resourceName;
    // The bus is scanned afresh on each open, so an instrument plugged in after List() is still
    // found.
    for (const FoundInterface& found : FindUsbtmcInterfaces(context_->Get())) {
        // VISA resource names are not case-sensitive.
        if (strcasecmp(found.resourceName.c_str(), resourceName.c_str()) != 0) continue;
        std::unique_ptr<UsbfsPipe> pipe;
        ViStatus status = UsbfsPipe::Open(found.device.get(), found.interfaceNumber, &pipe);
        // The pipe's own errors (busy, no permission, gone) come back unchanged, for Explain() to
        // word.
        if (status != VI_SUCCESS) return status;
        auto usbtmc = std::make_unique<UsbtmcConnection>(std::move(pipe), options_);
        // Whatever an earlier program left half-done in the device goes; a device that can't
        // be cleared may still talk, so only its absence fails the open.
        if (usbtmc->Clear() == VI_ERROR_CONN_LOST) return VI_ERROR_CONN_LOST;
        *connection = std::move(usbtmc);
        return VI_SUCCESS;
    }
    // No interface's name matched, which includes an instrument that is unplugged.
    return VI_ERROR_RSRC_NFOUND;
}

std::string UsbtmcBackend::Explain(ViStatus status) {
    std::string name = lastRefused_.empty() ? "the USB instrument" : lastRefused_;
    switch (status) {
        case kUsbNoPermission:
            return "This user has no permission to use " + name + ". Install packaging/udev/" +
                   kUdevRuleName + " as /etc/udev/rules.d/" + kUdevRuleName +
                   ", run \"udevadm control --reload-rules\" as root, then unplug the meter and "
                   "plug it in again.";
        case VI_ERROR_RSRC_BUSY:
            return InUseByAnotherProgram(name);
        case VI_ERROR_CONN_LOST:
            return name + " left the USB bus. Check the cable, then try again.";
        default:
            // Other statuses have no advice and give an empty string.
            return {};
    }
}

void RegisterUsbtmcBackend() {
    visa::RegisterBackend(
        "usb", [](const std::string&, std::string* error) -> std::unique_ptr<InstrumentBackend> {
            // Options stay at their defaults; the string the factory is given is not used.
            return UsbtmcBackend::Create(error);
        });
}
