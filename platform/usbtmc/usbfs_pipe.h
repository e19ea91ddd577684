#pragma once
// A USBTMC interface of a device, as a BulkPipe driven straight through Linux's usbfs: the
// device's node under /dev/bus/usb is opened and fed URBs of our own. libusb has found the
// device and gives its descriptors; its transfer API is not used, because it allocates the
// URBs of every transfer and runs its event loop and timers around each, which costs several
// times the exchange itself on a 264-byte block. usbfs errors are translated by
// usbfs_status.h only.
//
// While the pipe lives it holds the interface: the kernel's usbtmc driver is detached from
// it and gets it back when the pipe is destroyed (on close, and at process exit when the
// VISA layer's sessions are torn down).
//
// The URBs are made once per pipe (two Bulk-OUT, Bulk-IN, control): a call allocates
// nothing. OutsThenIn() submits its bulk URBs at once, so the host controller runs them back
// to back and the read is already queued when the device answers. Each call reaps every URB it
// submitted (completed, or withdrawn when its time ran out) before it returns, so nothing stays in
// flight between calls; only a device that left the bus takes its URBs with it.
#include <libusb.h>
#include <linux/usbdevice_fs.h>

#include <memory>
#include <vector>

#include "platform/usbtmc/bulk_pipe.h"

class UsbfsPipe final : public BulkPipe {
  public:
    // Opens `device`'s node and claims interface `interfaceNumber` with its bulk endpoints.
    static ViStatus Open(libusb_device* device, uint8_t interfaceNumber,
                         std::unique_ptr<UsbfsPipe>* pipe);
    ~UsbfsPipe() override;
    UsbfsPipe(const UsbfsPipe&) = delete;
    UsbfsPipe& operator=(const UsbfsPipe&) = delete;

    ViStatus Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) override;
    ViStatus In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) override;
    ViStatus OutsThenIn(OutTransfer* outs, size_t outCount, uint8_t* buffer, size_t capacity,
                        size_t* received, uint32_t timeoutMs) override;
    ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                       uint8_t* data, uint16_t length, size_t* received,
                       uint32_t timeoutMs) override;
    ViStatus ClearHalt(Endpoint endpoint) override;

    uint8_t InterfaceNumber() const override { return interface_; }
    uint8_t BulkOutAddress() const override { return outAddress_; }
    uint8_t BulkInAddress() const override { return inAddress_; }
    size_t InPacketSize() const override { return inPacketSize_; }

  private:
    UsbfsPipe(int fd, uint8_t interfaceNumber) : fd_(fd), interface_(interfaceNumber) {}

    // Submits `count` URBs in order and reaps them all. When one does not go through whole,
    // those after it are withdrawn; the status is that of the first that failed.
    ViStatus Run(usbdevfs_urb* const* urbs, size_t count, uint32_t timeoutMs);
    void FillBulk(usbdevfs_urb* urb, uint8_t endpoint, const uint8_t* buffer, size_t length);

    int fd_;
    uint8_t interface_;
    bool claimed_ = false;
    bool driverDetached_ = false;
    uint8_t outAddress_ = 0;
    uint8_t inAddress_ = 0;
    size_t inPacketSize_ = 64;
    // Made with the pipe (an URB ends in a flexible array, so it can't be a member itself).
    std::unique_ptr<usbdevfs_urb> outs_[kMaxOuts] = {std::make_unique<usbdevfs_urb>(),
                                                     std::make_unique<usbdevfs_urb>()};
    std::unique_ptr<usbdevfs_urb> in_ = std::make_unique<usbdevfs_urb>();
    std::unique_ptr<usbdevfs_urb> control_ = std::make_unique<usbdevfs_urb>();
    std::vector<uint8_t> controlBuffer_;  // setup packet and reply; grows, never shrinks
};
