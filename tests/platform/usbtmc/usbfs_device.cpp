/*
 * Poses as a USB device for programs that use usbfs under umockdev. Add writes the device into the
 * testbed with its descriptors, makes its node a FIFO whose writability shows whether anything
 * waits to be reaped, and attaches Handle to the node's ioctls. Submitted URBs queue in urbs_;
 * Complete carries out their control, bulk-OUT and bulk-IN transfers on the UsbtmcDevice model.
 * That happens when a reap finds nothing finished, or on the bus_ thread, which finishes URBs
 * nobody looked for after kFinishesOnItsOwnMs and wakes when the model's bulk-IN answer is due.
 * mutex_ guards the URBs, the FIFO state, the driver and claim state and the events, and both
 * paths take it.
 */
#include "tests/platform/usbtmc/usbfs_device.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/clock.h"

namespace {

// Matches the DEVNAME and N: lines of the record in Add; the ioctl handler is attached to this
// path.
constexpr const char* kDevNode = "/dev/bus/usb/001/002";
// The string index that Descriptors names as the serial number and that Complete answers with
// serialString.
constexpr uint8_t kSerialIndex = 3;

// Low byte first: 0x1234 is pushed as 0x34, then 0x12.
void Put16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

// One submitted URB. It stays in urbs_ from Submit until a Handle call after its reap erases it.
// It is done once status and length are set, reaped once handed back, and a refused one is neither
// until a discard.
struct UsbfsDevice::Urb {
    UMockdevIoctlData* data = nullptr;    // the client's struct usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr;  // its transfer buffer
    std::chrono::steady_clock::time_point submitted;
    bool looked = false;  // the client looked for it once: the device is at it
    bool done = false;
    bool reaped = false;
    bool refused = false;  // an OUT transfer the model will never take
    // The umockdev copy of the client's URB; what is written here reaches the client when the URB
    // is reaped.
    usbdevfs_urb* Get() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

bool UsbfsDevice::InMockEnvironment() {
    return umockdev_in_mock_environment();
}

// The bus thread starts here and waits until a URB is submitted. Without plugged, the device
// appears only at PlugIn.
UsbfsDevice::UsbfsDevice(std::shared_ptr<UsbtmcDevice> model, Identity identity, bool plugged)
    : testbed_(umockdev_testbed_new()),
      model_(std::move(model)),
      identity_(std::move(identity)),
      bus_([this] { FinishOnItsOwn(); }) {
    if (plugged) Add();
}

// Unlike the constructor's Add, this also sends an add uevent, so a client watching for hotplug
// sees the device arrive.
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
    // The sysfs serial and the descriptor's serial string come from separate fields, so either can
    // be absent or differ.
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

    // The node umockdev made becomes a FIFO, so that it can signal as the kernel's does.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::string node = std::string(root) + kDevNode;
    g_free(root);
    // Opened O_RDWR, so the open does not wait for a reader and this side holds both ends;
    // non-blocking, so Signal's drain and fill loops end when the FIFO is empty or full.
    unlink(node.c_str());
    if (mkfifo(node.c_str(), 0666) != 0 ||
        (node_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0)
        std::fprintf(stderr, "umockdev: cannot make %s a FIFO\n", node.c_str());
    else
        fcntl(node_, F_SETPIPE_SZ, 4096);  // one page fills it; a larger FIFO works as well
    {
        // Signal reads the URB list and unplugged_, so it runs under mutex_ even here.
        std::lock_guard<std::mutex> lock(mutex_);
        Signal();
    }

    // From here each ioctl a client issues on the node reaches OnIoctl with this device as self.
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsDevice::OnIoctl), this);
    if (!umockdev_testbed_attach_ioctl(testbed_, kDevNode, handler_, &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "attach_ioctl failed");
        g_clear_error(&error);
    }
}

// The bus thread is stopped and joined before the handler is detached and the URBs freed, so
// neither it nor an ioctl can touch freed URBs.
UsbfsDevice::~UsbfsDevice() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    busWake_.notify_all();
    bus_.join();
    if (handler_) {
        umockdev_testbed_detach_ioctl(testbed_, kDevNode, nullptr);
        g_object_unref(handler_);
    }
    for (auto& urb : urbs_) {
        if (urb->buffer) g_object_unref(urb->buffer);
        g_object_unref(urb->data);
    }
    g_object_unref(testbed_);
    if (node_ >= 0) close(node_);
}

// The serial string index is 0, meaning none, when serialString is empty, else kSerialIndex. Both
// bulk endpoints take their packet size from the model, cut to 16 bits.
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

// With later = 1 the next bulk-OUT goes through (1 to 0) and the one after fails with EPIPE (0 to
// -1); from then on none stall. A negative value stalls none.
void UsbfsDevice::StallBulkOut(int later) {
    std::lock_guard<std::mutex> lock(mutex_);
    outsUntilStall_ = later;
}

// From then on every ioctl fails with ENODEV, the bus thread completes nothing, and Signal makes
// the node show ready so a waiting client wakes and finds out.
void UsbfsDevice::Unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugged_ = true;
    Signal();
}

// urbs_ is in submit order, so the oldest finished URB is reaped first.
UsbfsDevice::Urb* UsbfsDevice::FirstToReap() {
    for (auto& urb : urbs_)
        if (urb->done && !urb->reaped) return urb.get();
    return nullptr;
}

// Ready drains the FIFO so it polls writable; not ready fills it until a write would block, so it
// does not. ready_ keeps the last state so the loops run only on a change. Callers hold mutex_.
void UsbfsDevice::Signal() {
    if (node_ < 0) return;
    const bool ready = unplugged_ || FirstToReap();
    if (ready == ready_) return;
    static char page[4096];
    if (ready) {
        while (read(node_, page, sizeof page) > 0) {
        }
    } else {
        while (write(node_, page, sizeof page) > 0) {
        }
    }
    ready_ = ready;
}

// For a client that waits on the node before it looks: transfers finish a moment after they
// were handed over, and an answer that takes the meter time finishes once it is there.
void UsbfsDevice::FinishOnItsOwn() {
    using Steady = std::chrono::steady_clock;
    const auto onItsOwn = std::chrono::milliseconds(kFinishesOnItsOwnMs);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const Steady::time_point now = Steady::now();
        std::optional<Steady::time_point> next;
        auto wakeAt = [&](Steady::time_point at) { next = next ? std::min(*next, at) : at; };
        bool waitsForTheMeter = false;
        for (auto& urb : urbs_) {
            if (urb->done || urb->refused || urb->reaped) continue;
            // Nobody has looked for this URB yet and it is younger than kFinishesOnItsOwnMs: it is
            // left until that age. Older ones, or ones already looked for, are completed now.
            if (!urb->looked && now - urb->submitted < onItsOwn) {
                wakeAt(urb->submitted + onItsOwn);
                continue;
            }
            if (!unplugged_) Complete(*urb);
            waitsForTheMeter =
                waitsForTheMeter || (!urb->done && urb->Get()->endpoint == UsbtmcDevice::kBulkIn);
        }
        Signal();
        if (waitsForTheMeter && !unplugged_) {
            // On the meter's clock, which may be a test's that stands still while nobody
            // sleeps on it: then this looks again after as long, for as long as it waits.
            if (std::optional<uint64_t> readyAt = model_->BulkInReadyAt()) {
                uint64_t nowMs = CurrentClock().NowMs();
                // At least 1 ms: with the answer due at 1500 and the meter's clock at 1200 this
                // waits 300 ms, and with the time already past it waits 1 ms.
                uint64_t waitMs = *readyAt > nowMs ? *readyAt - nowMs : 1;
                wakeAt(now + std::chrono::milliseconds(waitMs));
            }
        }
        // With no young URB and no answer due, it sleeps until Submit, a reap or the destructor
        // notifies busWake_.
        if (next)
            busWake_.wait_until(lock, *next);
        else
            busWake_.wait(lock);
    }
}

std::vector<std::string> UsbfsDevice::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Returns TRUE for every request; Handle completes the client itself, with a result or an errno.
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
    // Once unplugged, every request fails with ENODEV, whatever it is.
    if (unplugged_) return umockdev_ioctl_client_complete(client, -1, ENODEV);

    auto resolve = [&](size_t size) {
        return reinterpret_cast<void*>(umockdev_ioctl_data_resolve(arg, 0, size, nullptr)->data);
    };
    switch (request) {
        // Bulk continuation and no packet-size limit let the client send a bulk transfer of any
        // length as one URB.
        case USBDEVFS_GET_CAPABILITIES:
            *static_cast<uint32_t*>(resolve(4)) =
                USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            return umockdev_ioctl_client_complete(client, 0, 0);
        case USBDEVFS_GETDRIVER: {
            auto* query = static_cast<usbdevfs_getdriver*>(resolve(sizeof(usbdevfs_getdriver)));
            // A driver is reported only on interface 0, and only while bound; otherwise ENODATA.
            if (!driverBound_ || query->interface != 0)
                return umockdev_ioctl_client_complete(client, -1, ENODATA);
            std::snprintf(query->driver, sizeof query->driver, "usbtmc");
            return umockdev_ioctl_client_complete(client, 0, 0);
        }
        case USBDEVFS_IOCTL: {
            auto* command = static_cast<usbdevfs_ioctl*>(resolve(sizeof(usbdevfs_ioctl)));
            std::string number = std::to_string(command->ifno);
            // Only a disconnect while bound and a connect while unbound succeed; a repeat of
            // either, or any other code, fails with ENODATA.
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
            // The release succeeds and is logged even for a client that holds no claim.
            if (client == claimant_) claimant_ = nullptr;
            events_.push_back("release " +
                              std::to_string(*static_cast<unsigned*>(resolve(sizeof(unsigned)))));
            return umockdev_ioctl_client_complete(client, 0, 0);
        case USBDEVFS_CLEAR_HALT: {
            unsigned endpoint = *static_cast<unsigned*>(resolve(sizeof(unsigned)));
            char text[32];
            // Endpoint 2, for example, is logged as "clear-halt 0x02".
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
            // Only configuration 1 succeeds; any other fails with EINVAL.
            return umockdev_ioctl_client_complete(
                client, *static_cast<unsigned*>(resolve(sizeof(unsigned))) == 1 ? 0 : -1, EINVAL);
        case USBDEVFS_SUBMITURB:
            return Submit(client, arg);
        case USBDEVFS_DISCARDURB: {
            // The client's address of its URB identifies it. One not yet done ends with -ENOENT
            // and no data; one already done is left as it is. Either way it is reaped next. An
            // unknown or reaped address gets EINVAL.
            gulong address = *reinterpret_cast<gulong*>(arg->data);
            for (auto& urb : urbs_)
                if (!urb->reaped && urb->data->client_addr == address) {
                    if (!urb->done) {
                        urb->Get()->status = -ENOENT;
                        urb->Get()->actual_length = 0;
                        urb->done = true;
                    }
                    Signal();
                    return umockdev_ioctl_client_complete(client, 0, 0);
                }
            return umockdev_ioctl_client_complete(client, -1, EINVAL);
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            Urb* urb = FirstToReap();
            if (!urb) {
                // The client found nothing finished: the device goes on with what it has, and
                // what it finishes is there at the next look. A reap that would wait sees it
                // finish meanwhile.
                for (auto& pending : urbs_) {
                    // looked is set on every URB, so the bus thread no longer waits out their
                    // delay.
                    pending->looked = true;
                    if (!pending->reaped) Complete(*pending);
                }
                busWake_.notify_all();  // to finish what waits for the meter once it is there
                // Only the waiting reap looks again; REAPURBNDELAY returns EAGAIN now and gets
                // what this finished at its next call.
                if (request == USBDEVFS_REAPURB) urb = FirstToReap();
            }
            if (!urb) {
                Signal();
                return umockdev_ioctl_client_complete(client, -1, EAGAIN);
            }
            urb->reaped = true;
            Signal();
            UMockdevIoctlData* pointer =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
            // The client gets back a pointer to its own URB, now carrying status and length.
            umockdev_ioctl_data_set_ptr(pointer, 0, urb->data);
            g_object_unref(pointer);
            return umockdev_ioctl_client_complete(client, 0, 0);
        }
        default:
            return umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

// Nothing finishes here: completion comes at a later reap or on the bus thread, which this wakes
// to start the URB's delay.
void UsbfsDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto urb = std::make_unique<Urb>();
    urb->data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb* raw = urb->Get();
    // Resolving the buffer field makes raw->buffer point at a local copy, which Complete reads and
    // fills.
    if (raw->buffer_length > 0)
        urb->buffer = umockdev_ioctl_data_resolve(urb->data, offsetof(usbdevfs_urb, buffer),
                                                  static_cast<size_t>(raw->buffer_length), nullptr);
    // The client's URB is written back when it is reaped, not before: umockdev writes back
    // only what differs from what it read at the submit, so a field set here would be written
    // now and an equal value at the reap would be lost.
    urb->submitted = std::chrono::steady_clock::now();
    urbs_.push_back(std::move(urb));
    busWake_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsDevice::Complete(Urb& urb) {
    // Done and refused URBs are never run twice.
    if (urb.done || urb.refused) return;
    usbdevfs_urb* raw = urb.Get();
    // An endpoint runs its URBs in the order they came: one waits behind any before it.
    for (const auto& earlier : urbs_) {
        if (earlier.get() == &urb) break;
        if (!earlier->done && earlier->Get()->endpoint == raw->endpoint) return;
    }
    auto* buffer = static_cast<uint8_t*>(raw->buffer);
    size_t length = static_cast<size_t>(raw->buffer_length);
    int status = 0, actual = 0;
    if (raw->type == USBDEVFS_URB_TYPE_CONTROL) {
        // An 8-byte setup packet, followed by the data.
        uint8_t type = buffer[0], request = buffer[1];
        uint16_t value = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
        uint16_t index = static_cast<uint16_t>(buffer[4] | buffer[5] << 8);
        uint16_t wanted = static_cast<uint16_t>(buffer[6] | buffer[7] << 8);
        std::optional<std::vector<uint8_t>> reply;
        if (type == 0x80 && request == 6 && value == 0x0300) {
            reply = std::vector<uint8_t>{4, 3, 0x09, 0x04};  // US English
        } else if (type == 0x80 && request == 6 && value == (0x0300 | kSerialIndex) &&
                   !identity_.serialString.empty()) {
            // Each character becomes two bytes, its code then 0: "TS000001" gives a descriptor of
            // 2 + 16 = 18 bytes.
            reply = std::vector<uint8_t>{
                static_cast<uint8_t>(2 + 2 * identity_.serialString.size()), 3};
            for (char c : identity_.serialString)
                reply->insert(reply->end(), {static_cast<uint8_t>(c), 0});
        } else if ((type & 0x60) == 0x20) {
            // Class requests go to the model; any other request gets no reply and stalls with
            // -EPIPE.
            reply = model_->Control(type, request, value, index, wanted);
        }
        if (!reply) {
            status = -EPIPE;
        } else {
            // Capped by the reply, by wanted and by the buffer after the setup: an 18-byte reply
            // with wanted 255 copies 18.
            size_t n = std::min({reply->size(), static_cast<size_t>(wanted), length - 8});
            if (n > 0) std::memcpy(buffer + 8, reply->data(), n);
            actual = static_cast<int>(n);
        }
    } else if (raw->endpoint == UsbtmcDevice::kBulkOut) {
        if (outsUntilStall_ >= 0 && outsUntilStall_-- == 0) {
            status = -EPIPE;
        } else if (model_->BulkOut(buffer, length)) {
            actual = raw->buffer_length;
        } else {
            // Refused bulk-OUTs stay pending, never done; the bus thread skips them and only a
            // discard ends them.
            urb.refused = true;  // stays until discarded
            return;
        }
    } else if (raw->endpoint == UsbtmcDevice::kBulkIn) {
        std::optional<std::vector<uint8_t>> transfer = model_->BulkIn(length);
        // Tried again at the next reap, or by the bus thread once BulkInReadyAt is due. An empty
        // transfer completes with length 0.
        if (!transfer) return;  // the device has nothing yet
        if (!transfer->empty()) std::memcpy(buffer, transfer->data(), transfer->size());
        actual = static_cast<int>(transfer->size());
    } else {
        status = -EPIPE;
    }
    // Written into the client's URB only now, at completion; see the comment in Submit.
    raw->status = status;
    raw->actual_length = actual;
    urb.done = true;
}
