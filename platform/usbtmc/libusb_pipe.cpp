#include "platform/usbtmc/libusb_pipe.h"

#include "platform/usbtmc/libusb_status.h"
#include "platform/usbtmc/usbtmc_message.h"

namespace {

// libusb counts 0 as "no time-out"; a caller's 0 means "only what is there now".
unsigned LibusbTimeout(uint32_t timeoutMs) {
    if (timeoutMs == BulkPipe::kNoTimeout) return 0;
    return timeoutMs == 0 ? 1 : timeoutMs;
}

struct Endpoints {
    int alternateSetting = -1;
    uint8_t out = 0;
    uint8_t in = 0;
    size_t inPacketSize = 0;
};

// The USBTMC alternate setting of the interface and its bulk endpoints.
Endpoints FindEndpoints(const libusb_config_descriptor* config, uint8_t interfaceNumber) {
    Endpoints found;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            if (setting.bInterfaceNumber != interfaceNumber ||
                setting.bInterfaceClass != usbtmc::kInterfaceClass ||
                setting.bInterfaceSubClass != usbtmc::kInterfaceSubClass ||
                !usbtmc::IsUsbtmcProtocol(setting.bInterfaceProtocol))
                continue;
            Endpoints endpoints;
            endpoints.alternateSetting = setting.bAlternateSetting;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) !=
                    LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                bool in =
                    (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
                if (in && !endpoints.in) {
                    endpoints.in = endpoint.bEndpointAddress;
                    endpoints.inPacketSize = endpoint.wMaxPacketSize & 0x7FF;
                } else if (!in && !endpoints.out) {
                    endpoints.out = endpoint.bEndpointAddress;
                }
            }
            if (endpoints.in && endpoints.out && endpoints.inPacketSize) return endpoints;
        }
    }
    return found;
}

}  // namespace

std::shared_ptr<LibusbContext> LibusbContext::Create(int* libusbError) {
    libusb_context* context = nullptr;
    *libusbError = libusb_init(&context);
    if (*libusbError != LIBUSB_SUCCESS) return nullptr;
    return std::shared_ptr<LibusbContext>(new LibusbContext(context));
}

LibusbContext::~LibusbContext() {
    libusb_exit(context_);
}

ViStatus LibusbPipe::Open(std::shared_ptr<LibusbContext> context, libusb_device* device,
                          uint8_t interfaceNumber, std::unique_ptr<LibusbPipe>* pipe) {
    libusb_config_descriptor* config = nullptr;
    int error = libusb_get_active_config_descriptor(device, &config);
    if (error != LIBUSB_SUCCESS) return ViStatusFromLibusb(error);
    Endpoints endpoints = FindEndpoints(config, interfaceNumber);
    libusb_free_config_descriptor(config);
    if (endpoints.alternateSetting < 0) return VI_ERROR_RSRC_NFOUND;

    libusb_device_handle* handle = nullptr;
    error = libusb_open(device, &handle);
    if (error != LIBUSB_SUCCESS) return ViStatusFromLibusb(error);
    // From here on the destructor undoes whatever was done.
    std::unique_ptr<LibusbPipe> opened(new LibusbPipe(std::move(context), handle, interfaceNumber));
    opened->outAddress_ = endpoints.out;
    opened->inAddress_ = endpoints.in;
    opened->inPacketSize_ = endpoints.inPacketSize;

    if (libusb_kernel_driver_active(handle, interfaceNumber) == 1) {
        error = libusb_detach_kernel_driver(handle, interfaceNumber);
        if (error != LIBUSB_SUCCESS && error != LIBUSB_ERROR_NOT_FOUND)
            return ViStatusFromLibusb(error);
        opened->driverDetached_ = error == LIBUSB_SUCCESS;
    }
    error = libusb_claim_interface(handle, interfaceNumber);
    if (error != LIBUSB_SUCCESS) return ViStatusFromLibusb(error);
    opened->claimed_ = true;
    if (endpoints.alternateSetting != 0) {
        error =
            libusb_set_interface_alt_setting(handle, interfaceNumber, endpoints.alternateSetting);
        if (error != LIBUSB_SUCCESS) return ViStatusFromLibusb(error);
    }
    *pipe = std::move(opened);
    return VI_SUCCESS;
}

LibusbPipe::~LibusbPipe() {
    // On a device that has left the bus these fail, which is fine: there is nothing to give back.
    if (claimed_) libusb_release_interface(handle_, interface_);
    if (driverDetached_) libusb_attach_kernel_driver(handle_, interface_);
    libusb_close(handle_);
}

ViStatus LibusbPipe::Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) {
    int transferred = 0;
    // libusb takes a non-const buffer for both directions; it only reads it for OUT.
    int error =
        libusb_bulk_transfer(handle_, outAddress_, const_cast<uint8_t*>(bytes),
                             static_cast<int>(count), &transferred, LibusbTimeout(timeoutMs));
    *sent = static_cast<size_t>(transferred);
    return ViStatusFromLibusb(error);
}

ViStatus LibusbPipe::In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) {
    int transferred = 0;
    int error = libusb_bulk_transfer(handle_, inAddress_, buffer, static_cast<int>(capacity),
                                     &transferred, LibusbTimeout(timeoutMs));
    *received = static_cast<size_t>(transferred);
    return ViStatusFromLibusb(error);
}

ViStatus LibusbPipe::ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                               uint8_t* data, uint16_t length, size_t* received,
                               uint32_t timeoutMs) {
    *received = 0;
    int result = libusb_control_transfer(handle_, requestType, request, value, index, data, length,
                                         LibusbTimeout(timeoutMs));
    if (result < 0) return ViStatusFromLibusb(result);
    *received = static_cast<size_t>(result);
    return VI_SUCCESS;
}

ViStatus LibusbPipe::ClearHalt(Endpoint endpoint) {
    return ViStatusFromLibusb(
        libusb_clear_halt(handle_, endpoint == Endpoint::kBulkIn ? inAddress_ : outAddress_));
}
