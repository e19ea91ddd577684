#include "platform/usbtmc/usbfs_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/little_endian.h"
#include "platform/usbtmc/usbfs_status.h"
#include "platform/usbtmc/usbtmc_message.h"

namespace {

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

ViStatus UsbfsPipe::Open(libusb_device* device, uint8_t interfaceNumber,
                         std::unique_ptr<UsbfsPipe>* pipe) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS)
        return VI_ERROR_CONN_LOST;  // libusb reads them from sysfs: the device is gone
    Endpoints endpoints = FindEndpoints(config, interfaceNumber);
    libusb_free_config_descriptor(config);
    if (endpoints.alternateSetting < 0) return VI_ERROR_RSRC_NFOUND;

    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) return ViStatusFromErrno(errno);
    // From here on the destructor undoes whatever was done.
    std::unique_ptr<UsbfsPipe> opened(new UsbfsPipe(fd, interfaceNumber));
    opened->outAddress_ = endpoints.out;
    opened->inAddress_ = endpoints.in;
    opened->inPacketSize_ = endpoints.inPacketSize;

    // A driver bound to the interface (the kernel's usbtmc driver) must let go of it first;
    // "usbfs" there means another program holds it, and the claim below says so.
    usbdevfs_getdriver driver{};
    driver.interface = interfaceNumber;
    if (ioctl(fd, USBDEVFS_GETDRIVER, &driver) == 0 && std::strcmp(driver.driver, "usbfs") != 0) {
        usbdevfs_ioctl command{};
        command.ifno = interfaceNumber;
        command.ioctl_code = USBDEVFS_DISCONNECT;
        if (ioctl(fd, USBDEVFS_IOCTL, &command) == 0)
            opened->driverDetached_ = true;
        else if (errno != ENODATA)  // let go of it meanwhile
            return ViStatusFromErrno(errno);
    }
    unsigned number = interfaceNumber;
    if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &number) != 0) return ViStatusFromErrno(errno);
    opened->claimed_ = true;
    if (endpoints.alternateSetting != 0) {
        usbdevfs_setinterface setting{};
        setting.interface = interfaceNumber;
        setting.altsetting = static_cast<unsigned>(endpoints.alternateSetting);
        if (ioctl(fd, USBDEVFS_SETINTERFACE, &setting) != 0) return ViStatusFromErrno(errno);
    }
    *pipe = std::move(opened);
    return VI_SUCCESS;
}

UsbfsPipe::~UsbfsPipe() {
    // On a device that has left the bus these fail, which is fine: there is nothing to give back.
    unsigned number = interface_;
    if (claimed_) ioctl(fd_, USBDEVFS_RELEASEINTERFACE, &number);
    if (driverDetached_) {
        usbdevfs_ioctl command{};
        command.ifno = interface_;
        command.ioctl_code = USBDEVFS_CONNECT;
        ioctl(fd_, USBDEVFS_IOCTL, &command);
    }
    close(fd_);  // no URB is in flight: every call reaps what it submitted
}

ViStatus UsbfsPipe::Run(usbdevfs_urb* const* urbs, size_t count, uint32_t timeoutMs) {
    constexpr size_t kMost = kMaxOuts + 1;
    bool running[kMost] = {};
    size_t stillRunning = 0;
    int error = 0;  // of a call on the node: it wins over the URBs' own statuses
    for (size_t i = 0; i < count; ++i) {
        urbs[i]->status = 0;
        urbs[i]->actual_length = 0;
        if (ioctl(fd_, USBDEVFS_SUBMITURB, urbs[i]) != 0) {
            error = errno;
            break;
        }
        running[i] = true;
        ++stillRunning;
    }
    auto withdrawFrom = [&](size_t first) {
        for (size_t i = first; i < count; ++i)
            if (running[i]) ioctl(fd_, USBDEVFS_DISCARDURB, urbs[i]);  // EINVAL: it just ended
    };
    if (error != 0) withdrawFrom(0);
    using Steady = std::chrono::steady_clock;
    const bool bounded = timeoutMs != kNoTimeout;
    // The clock is read only once the URBs have to be waited for: most exchanges are reaped
    // whole right away. The time counts from then, which the few microseconds of the reaps
    // before it do not change.
    Steady::time_point deadline{};
    bool waited = false;
    bool timedOut = false;
    while (stillRunning > 0) {
        void* done = nullptr;
        if (ioctl(fd_, USBDEVFS_REAPURBNDELAY, &done) == 0) {
            size_t i = 0;
            while (i < count && urbs[i] != done) ++i;
            if (i == count || !running[i]) continue;  // not ours; cannot happen while we own it
            running[i] = false;
            --stillRunning;
            // What follows a transfer that did not go through whole is never answered.
            if (urbs[i]->status != 0 || urbs[i]->actual_length != urbs[i]->buffer_length)
                withdrawFrom(i + 1);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            // The device left the bus (or the node broke): it took the URBs with it.
            if (error == 0) error = errno;
            break;
        }
        if (bounded && !timedOut) {
            const Steady::time_point now = Steady::now();
            if (!waited) {
                waited = true;
                // As usual for USB time-outs, 0 means "what is there now": one millisecond.
                deadline = now + std::chrono::milliseconds(timeoutMs == 0 ? 1 : timeoutMs);
            }
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
            if (left.count() <= 0) {
                timedOut = true;
                withdrawFrom(0);
                continue;
            }
            timespec wait{static_cast<time_t>(left.count() / 1000000000),
                          static_cast<long>(left.count() % 1000000000)};
            pollfd ready{fd_, POLLOUT, 0};
            ppoll(&ready, 1, &wait, nullptr);
        } else {
            pollfd ready{fd_, POLLOUT, 0};
            poll(&ready, 1, -1);
        }
    }
    if (error != 0) return ViStatusFromErrno(error);
    for (size_t i = 0; i < count; ++i) {
        if (urbs[i]->status != 0) return ViStatusFromUrb(urbs[i]->status);
        if (i + 1 < count && urbs[i]->actual_length != urbs[i]->buffer_length) return VI_ERROR_IO;
    }
    return VI_SUCCESS;
}

void UsbfsPipe::FillBulk(usbdevfs_urb* urb, uint8_t endpoint, const uint8_t* buffer,
                         size_t length) {
    urb->type = USBDEVFS_URB_TYPE_BULK;
    urb->endpoint = endpoint;
    // usbfs takes a non-const buffer for both directions; it only reads it for OUT.
    urb->buffer = const_cast<uint8_t*>(buffer);
    urb->buffer_length = static_cast<int>(length);
}

ViStatus UsbfsPipe::Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) {
    usbdevfs_urb* out = outs_[0].get();
    FillBulk(out, outAddress_, bytes, count);
    ViStatus status = Run(&out, 1, timeoutMs);
    *sent = static_cast<size_t>(out->actual_length);
    return status;
}

ViStatus UsbfsPipe::In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) {
    usbdevfs_urb* in = in_.get();
    FillBulk(in, inAddress_, buffer, capacity);
    ViStatus status = Run(&in, 1, timeoutMs);
    *received = static_cast<size_t>(in->actual_length);
    return status;
}

ViStatus UsbfsPipe::OutsThenIn(OutTransfer* outs, size_t outCount, uint8_t* buffer, size_t capacity,
                               size_t* received, uint32_t timeoutMs) {
    *received = 0;
    if (outCount > kMaxOuts) return VI_ERROR_SYSTEM_ERROR;
    usbdevfs_urb* urbs[kMaxOuts + 1];
    size_t count = 0;
    for (; count < outCount; ++count) {
        urbs[count] = outs_[count].get();
        FillBulk(urbs[count], outAddress_, outs[count].bytes, outs[count].count);
    }
    urbs[count] = in_.get();
    FillBulk(urbs[count], inAddress_, buffer, capacity);
    ViStatus status = Run(urbs, count + 1, timeoutMs);
    for (size_t i = 0; i < count; ++i) outs[i].sent = static_cast<size_t>(urbs[i]->actual_length);
    *received = static_cast<size_t>(in_->actual_length);
    return status;
}

ViStatus UsbfsPipe::ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                              uint8_t* data, uint16_t length, size_t* received,
                              uint32_t timeoutMs) {
    *received = 0;
    constexpr size_t kSetupSize = 8;
    if (controlBuffer_.size() < kSetupSize + length) controlBuffer_.resize(kSetupSize + length);
    uint8_t* setup = controlBuffer_.data();
    setup[0] = requestType;
    setup[1] = request;
    little_endian::Write(setup + 2, value, 2);
    little_endian::Write(setup + 4, index, 2);
    little_endian::Write(setup + 6, length, 2);
    control_->type = USBDEVFS_URB_TYPE_CONTROL;
    control_->endpoint = 0;
    control_->buffer = controlBuffer_.data();
    control_->buffer_length = static_cast<int>(kSetupSize + length);
    usbdevfs_urb* control = control_.get();
    ViStatus status = Run(&control, 1, timeoutMs);
    if (status != VI_SUCCESS) return status;
    *received = std::min<size_t>(static_cast<size_t>(control_->actual_length), length);
    if (*received > 0) std::memcpy(data, controlBuffer_.data() + kSetupSize, *received);
    return VI_SUCCESS;
}

ViStatus UsbfsPipe::ClearHalt(Endpoint endpoint) {
    unsigned address = endpoint == Endpoint::kBulkIn ? inAddress_ : outAddress_;
    return ioctl(fd_, USBDEVFS_CLEAR_HALT, &address) == 0 ? VI_SUCCESS : ViStatusFromErrno(errno);
}
