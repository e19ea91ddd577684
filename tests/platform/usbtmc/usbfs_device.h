#pragma once
// A USBTMC device model on an emulated USB bus: umockdev puts a device into a sysfs/dev
// testbed, and this class answers the usbfs ioctls made on its device node (by the backend,
// libusb or pyusb: capabilities, kernel driver, claiming, URBs, halts) from the model. The test
// program must run under umockdev's preload library (umockdev-wrapper).
//
// The bus as a client of the kernel's usbfs sees it:
//  - A transfer is never finished within the SUBMITURB that hands it over. The device finishes
//    what it can when the client next looks for finished transfers and finds none (REAPURB,
//    REAPURBNDELAY), or on its own kFinishesOnItsOwnMs after the transfer was handed over, for
//    a client that waits for the signal before it looks (libusb). What it finishes shows at
//    the next look.
//  - The device node is writable (POLLOUT) exactly while a finished transfer waits to be
//    reaped, and after the device left the bus; a client waiting in poll() for that is woken
//    when it happens, also when an answer comes later by the meter's clock. The node is a FIFO
//    that the device keeps full while there is nothing to reap (it then polls readable, which
//    the kernel's node never does) and empty while there is.
//
// The ioctls arrive on umockdev's worker thread, the device finishes transfers on its own on a
// thread of its own; the model is only touched there, under the device's lock, and by the test
// between calls, while no transfer is in flight. The device has a testbed of its own; GLib
// stays out of this header, its TRUE and FALSE would clash with the platform's.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/usbtmc_device.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

class UsbfsDevice {
  public:
    static constexpr int kFinishesOnItsOwnMs = 2;

    // True when the program runs under umockdev's preload library (asked once a device exists).
    static bool InMockEnvironment();

    struct Identity {
        uint16_t vid = 0x5453;
        uint16_t pid = 0x4D31;
        std::string serialString = "TS000001";  // empty: the device has none
        std::string sysfsSerial;                // the kernel's copy; empty: none
    };

    // A testbed with the device as bus 1, device 2, port 2, with the kernel's usbtmc driver
    // bound to its interface 0; without `plugged`, an empty bus until PlugIn(). Only one may
    // exist at a time.
    UsbfsDevice(std::shared_ptr<UsbtmcDevice> model, Identity identity, bool plugged = true);
    // Puts the device on the bus and tells the programs that watch it (a udev "add" event),
    // as the kernel does when a device is plugged in.
    void PlugIn();
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    // From now on every ioctl fails as on a device that left the bus.
    void Unplug();
    // Bulk-OUT transfer `later` from now (0: the next) is stalled by the device, before the
    // model sees it.
    void StallBulkOut(int later);
    // What the client did to the device besides transfers, in order: "detach 0", "claim 0",
    // "release 0", "attach 0", "clear-halt 0x01".
    std::vector<std::string> Events();

  private:
    struct Urb;
    void Add();
    static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    void Handle(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Complete(Urb& urb);  // tries to finish an URB from the model
    Urb* FirstToReap();
    void Signal();  // the node's readiness as the URBs' state is now
    void FinishOnItsOwn();
    std::vector<uint8_t> Descriptors() const;

    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::shared_ptr<UsbtmcDevice> model_;
    Identity identity_;
    std::mutex mutex_;
    bool unplugged_ = false;
    int outsUntilStall_ = -1;
    bool driverBound_ = true;
    // The device node's open file that holds the interface: the kernel gives it to one only.
    UMockdevIoctlClient* claimant_ = nullptr;
    std::vector<std::string> events_;
    std::vector<std::unique_ptr<Urb>>
        urbs_;           // submitted, in order; reaped ones go at the next call
    int node_ = -1;      // the FIFO that is the device node, held open to fill and drain it
    bool ready_ = true;  // the node polls writable (the FIFO is empty)
    std::condition_variable busWake_;
    bool stopping_ = false;
    std::thread bus_;  // last: it starts once everything above is there
};
