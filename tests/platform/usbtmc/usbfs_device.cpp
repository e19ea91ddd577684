#include "tests/platform/usbtmc/usbfs_device.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr const char* kDevNode = "/dev/bus/usb/001/002";
constexpr uint8_t kSerialIndex = 3;

void Put16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

struct UsbfsDevice::Urb {
    UMockdevIoctlData* data = nullptr;    // the client's struct usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr;  // its transfer buffer
    bool done = false;
    bool reaped = false;
    bool refused = false;  // an OUT transfer the model will never take
    usbdevfs_urb* Get() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

bool UsbfsDevice::InMockEnvironment() {
    return umockdev_in_mock_environment();
}

UsbfsDevice::UsbfsDevice(std::shared_ptr<UsbtmcDevice> model, Identity identity, bool plugged)
    : testbed_(umockdev_testbed_new()), model_(std::move(model)), identity_(std::move(identity)) {
    if (plugged) Add();
}

void UsbfsDevice::PlugIn() {
    Add();
    umockdev_testbed_uevent(testbed_, "/sys/devices/1-2", "add");
}

void UsbfsDevice::Add() {
    // In umockdev's record format, which also makes the device node.
    char ids[64];
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", identity_.vid,
                  identity_.pid);
    std::string record =
        std::string("P: /devices/1-2\nN: bus/usb/001/002\n") +
        "E: SUBSYSTEM=usb\nE: DEVNAME=/dev/bus/usb/001/002\nE: DEVTYPE=usb_device\n"
        "E: BUSNUM=001\nE: DEVNUM=002\n"
        "A: busnum=1\\n\nA: devnum=2\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n" +
        ids;
    if (!identity_.sysfsSerial.empty()) record += "A: serial=" + identity_.sysfsSerial + "\\n\n";
    record += "H: descriptors=";
    for (uint8_t byte : Descriptors()) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        record += hex;
    }
    record += "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "add_from_string failed");
        g_clear_error(&error);
    }

    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsDevice::OnIoctl), this);
    if (!umockdev_testbed_attach_ioctl(testbed_, kDevNode, handler_, &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "attach_ioctl failed");
        g_clear_error(&error);
    }
}

UsbfsDevice::~UsbfsDevice() {
    if (handler_) {
        umockdev_testbed_detach_ioctl(testbed_, kDevNode, nullptr);
        g_object_unref(handler_);
    }
    for (auto& urb : urbs_) {
        if (urb->buffer) g_object_unref(urb->buffer);
        g_object_unref(urb->data);
    }
    g_object_unref(testbed_);
}

std::vector<uint8_t> UsbfsDevice::Descriptors() const {
    const uint16_t packet = static_cast<uint16_t>(model_->PacketSize());
    std::vector<uint8_t> bytes = {18, 1, 0x00, 0x02, 0, 0, 0, 64};
    Put16(bytes, identity_.vid);
    Put16(bytes, identity_.pid);
    Put16(bytes, 0x0100);
    bytes.insert(
        bytes.end(),
        {1, 2, static_cast<uint8_t>(identity_.serialString.empty() ? 0 : kSerialIndex), 1});
    // Configuration 1: one USB488 interface with Bulk-OUT, Bulk-IN and Interrupt-IN.
    bytes.insert(bytes.end(), {9, 2, 39, 0, 1, 1, 0, 0x80, 50});
    bytes.insert(bytes.end(), {9, 4, 0, 0, 3, 0xFE, 0x03, 0x01, 0});
    bytes.insert(bytes.end(), {7, 5, UsbtmcDevice::kBulkOut, 2});
    Put16(bytes, packet);
    bytes.push_back(0);
    bytes.insert(bytes.end(), {7, 5, UsbtmcDevice::kBulkIn, 2});
    Put16(bytes, packet);
    bytes.push_back(0);
    bytes.insert(bytes.end(), {7, 5, 0x82, 3, 8, 0, 10});
    return bytes;
}

void UsbfsDevice::StallBulkOut(int later) {
    std::lock_guard<std::mutex> lock(mutex_);
    outsUntilStall_ = later;
}

void UsbfsDevice::Unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugged_ = true;
}

std::vector<std::string> UsbfsDevice::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

int UsbfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<UsbfsDevice*>(self)->Handle(client);
    return TRUE;
}

void UsbfsDevice::Handle(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> lock(mutex_);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // URBs reaped by an earlier call are back with their client: their memory can go, so that
    // a long run keeps the list short.
    std::erase_if(urbs_, [](const std::unique_ptr<Urb>& urb) {
        if (!urb->reaped) return false;
        if (urb->buffer) g_object_unref(urb->buffer);
        g_object_unref(urb->data);
        return true;
    });
    if (unplugged_) return umockdev_ioctl_client_complete(client, -1, ENODEV);

    auto resolve = [&](size_t size) {
        return reinterpret_cast<void*>(umockdev_ioctl_data_resolve(arg, 0, size, nullptr)->data);
    };
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES:
            *static_cast<uint32_t*>(resolve(4)) =
                USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            return umockdev_ioctl_client_complete(client, 0, 0);
        case USBDEVFS_GETDRIVER: {
            auto* query = static_cast<usbdevfs_getdriver*>(resolve(sizeof(usbdevfs_getdriver)));
            if (!driverBound_ || query->interface != 0)
                return umockdev_ioctl_client_complete(client, -1, ENODATA);
            std::snprintf(query->driver, sizeof query->driver, "usbtmc");
            return umockdev_ioctl_client_complete(client, 0, 0);
        }
        case USBDEVFS_IOCTL: {
            auto* command = static_cast<usbdevfs_ioctl*>(resolve(sizeof(usbdevfs_ioctl)));
            std::string number = std::to_string(command->ifno);
            if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT) && driverBound_) {
                driverBound_ = false;
                events_.push_back("detach " + number);
                return umockdev_ioctl_client_complete(client, 0, 0);
            }
            if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT) && !driverBound_) {
                driverBound_ = true;
                events_.push_back("attach " + number);
                return umockdev_ioctl_client_complete(client, 0, 0);
            }
            return umockdev_ioctl_client_complete(client, -1, ENODATA);
        }
        case USBDEVFS_CLAIMINTERFACE: {
            unsigned number = *static_cast<unsigned*>(resolve(sizeof(unsigned)));
            // The kernel refuses an interface its driver still holds.
            if (driverBound_ || (claimant_ && claimant_ != client))
                return umockdev_ioctl_client_complete(client, -1, EBUSY);
            claimant_ = client;
            events_.push_back("claim " + std::to_string(number));
            return umockdev_ioctl_client_complete(client, 0, 0);
        }
        case USBDEVFS_RELEASEINTERFACE:
            if (client == claimant_) claimant_ = nullptr;
            events_.push_back("release " +
                              std::to_string(*static_cast<unsigned*>(resolve(sizeof(unsigned)))));
            return umockdev_ioctl_client_complete(client, 0, 0);
        case USBDEVFS_CLEAR_HALT: {
            unsigned endpoint = *static_cast<unsigned*>(resolve(sizeof(unsigned)));
            char text[32];
            std::snprintf(text, sizeof text, "clear-halt 0x%02x", endpoint);
            events_.push_back(text);
            model_->ClearHalt(static_cast<uint8_t>(endpoint));
            return umockdev_ioctl_client_complete(client, 0, 0);
        }
        case USBDEVFS_SETINTERFACE:
            return umockdev_ioctl_client_complete(client, 0, 0);
        case USBDEVFS_RESET:  // pyusb resets the device on open; the model has no state to lose
            return umockdev_ioctl_client_complete(client, 0, 0);
        case USBDEVFS_SETCONFIGURATION:  // the one configuration there is (pyusb sets it)
            return umockdev_ioctl_client_complete(
                client, *static_cast<unsigned*>(resolve(sizeof(unsigned))) == 1 ? 0 : -1, EINVAL);
        case USBDEVFS_SUBMITURB:
            return Submit(client, arg);
        case USBDEVFS_DISCARDURB: {
            gulong address = *reinterpret_cast<gulong*>(arg->data);
            for (auto& urb : urbs_)
                if (!urb->reaped && urb->data->client_addr == address) {
                    if (!urb->done) {
                        urb->Get()->status = -ENOENT;
                        urb->done = true;
                    }
                    return umockdev_ioctl_client_complete(client, 0, 0);
                }
            return umockdev_ioctl_client_complete(client, -1, EINVAL);
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            for (auto& urb : urbs_) {
                if (urb->reaped) continue;
                Complete(*urb);
                if (!urb->done) continue;
                urb->reaped = true;
                UMockdevIoctlData* pointer =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
                umockdev_ioctl_data_set_ptr(pointer, 0, urb->data);
                g_object_unref(pointer);
                return umockdev_ioctl_client_complete(client, 0, 0);
            }
            return umockdev_ioctl_client_complete(client, -1, EAGAIN);
        default:
            return umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

void UsbfsDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto urb = std::make_unique<Urb>();
    urb->data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb* raw = urb->Get();
    if (raw->buffer_length > 0)
        urb->buffer = umockdev_ioctl_data_resolve(urb->data, offsetof(usbdevfs_urb, buffer),
                                                  static_cast<size_t>(raw->buffer_length), nullptr);
    raw = urb->Get();
    raw->status = 0;
    raw->actual_length = 0;
    Complete(*urb);
    urbs_.push_back(std::move(urb));
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsDevice::Complete(Urb& urb) {
    if (urb.done || urb.refused) return;
    usbdevfs_urb* raw = urb.Get();
    // An endpoint runs its URBs in the order they came: one waits behind any before it.
    for (const auto& earlier : urbs_) {
        if (earlier.get() == &urb) break;
        if (!earlier->done && earlier->Get()->endpoint == raw->endpoint) return;
    }
    auto* buffer = static_cast<uint8_t*>(raw->buffer);
    size_t length = static_cast<size_t>(raw->buffer_length);
    if (raw->type == USBDEVFS_URB_TYPE_CONTROL) {
        uint8_t type = buffer[0], request = buffer[1];
        uint16_t value = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
        uint16_t index = static_cast<uint16_t>(buffer[4] | buffer[5] << 8);
        uint16_t wanted = static_cast<uint16_t>(buffer[6] | buffer[7] << 8);
        std::optional<std::vector<uint8_t>> reply;
        if (type == 0x80 && request == 6 && value == 0x0300) {
            reply = std::vector<uint8_t>{4, 3, 0x09, 0x04};  // US English
        } else if (type == 0x80 && request == 6 && value == (0x0300 | kSerialIndex) &&
                   !identity_.serialString.empty()) {
            reply = std::vector<uint8_t>{
                static_cast<uint8_t>(2 + 2 * identity_.serialString.size()), 3};
            for (char c : identity_.serialString)
                reply->insert(reply->end(), {static_cast<uint8_t>(c), 0});
        } else if ((type & 0x60) == 0x20) {
            reply = model_->Control(type, request, value, index, wanted);
        }
        if (!reply) {
            raw->status = -EPIPE;
        } else {
            size_t n = std::min({reply->size(), static_cast<size_t>(wanted), length - 8});
            if (n > 0) std::memcpy(buffer + 8, reply->data(), n);
            raw->actual_length = static_cast<int>(n);
        }
    } else if (raw->endpoint == UsbtmcDevice::kBulkOut) {
        if (outsUntilStall_ >= 0 && outsUntilStall_-- == 0) {
            raw->status = -EPIPE;
        } else if (model_->BulkOut(buffer, length)) {
            raw->actual_length = raw->buffer_length;
        } else {
            urb.refused = true;  // stays until discarded
            return;
        }
    } else if (raw->endpoint == UsbtmcDevice::kBulkIn) {
        std::optional<std::vector<uint8_t>> transfer = model_->BulkIn(length);
        if (!transfer) return;  // the device has nothing yet
        if (!transfer->empty()) std::memcpy(buffer, transfer->data(), transfer->size());
        raw->actual_length = static_cast<int>(transfer->size());
    } else {
        raw->status = -EPIPE;
    }
    urb.done = true;
}
