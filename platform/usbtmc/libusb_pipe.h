#pragma once
// A USBTMC interface of a device opened through libusb, as a BulkPipe. While the pipe lives
// it holds the interface: the kernel's usbtmc driver is detached from it and gets it back
// when the pipe is destroyed (on close, and at process exit when the VISA layer's sessions
// are torn down). libusb errors are translated by ViStatusFromLibusb() only.
//
// Bulk transfers use two libusb transfers made once per pipe (one per direction) through
// libusb's asynchronous API: a transfer costs no allocation of ours, and OutThenIn() has
// the read already submitted when the request goes out. Each call waits until every transfer
// it submitted has ended (completed, timed out or cancelled), so nothing stays in flight
// between calls.
#include <libusb.h>

#include <memory>

#include "platform/usbtmc/bulk_pipe.h"

// libusb's context, shared by the backend and every pipe it opened, so that it ends last.
class LibusbContext {
  public:
    // nullptr with `libusbError` set when libusb can't start.
    static std::shared_ptr<LibusbContext> Create(int* libusbError);
    ~LibusbContext();
    LibusbContext(const LibusbContext&) = delete;
    LibusbContext& operator=(const LibusbContext&) = delete;
    libusb_context* Get() const { return context_; }

  private:
    explicit LibusbContext(libusb_context* context) : context_(context) {}
    libusb_context* context_;
};

class LibusbPipe final : public BulkPipe {
  public:
    // Opens `device` and claims interface `interfaceNumber` with its bulk endpoints.
    static ViStatus Open(std::shared_ptr<LibusbContext> context, libusb_device* device,
                         uint8_t interfaceNumber, std::unique_ptr<LibusbPipe>* pipe);
    ~LibusbPipe() override;
    LibusbPipe(const LibusbPipe&) = delete;
    LibusbPipe& operator=(const LibusbPipe&) = delete;

    ViStatus Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) override;
    ViStatus In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) override;
    ViStatus OutThenIn(const uint8_t* bytes, size_t count, size_t* sent, uint8_t* buffer,
                       size_t capacity, size_t* received, uint32_t timeoutMs) override;
    ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                       uint8_t* data, uint16_t length, size_t* received,
                       uint32_t timeoutMs) override;
    ViStatus ClearHalt(Endpoint endpoint) override;

    uint8_t InterfaceNumber() const override { return interface_; }
    uint8_t BulkOutAddress() const override { return outAddress_; }
    uint8_t BulkInAddress() const override { return inAddress_; }
    size_t InPacketSize() const override { return inPacketSize_; }

  private:
    LibusbPipe(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
               uint8_t interfaceNumber)
        : context_(std::move(context)), handle_(handle), interface_(interfaceNumber) {}

    // Submits the first `count` of out_ (when `withOut`) and in_ (when `withIn`) as they were
    // filled, and waits for all of them to end. A failed or short OUT withdraws the IN.
    ViStatus Run(bool withOut, bool withIn, uint32_t timeoutMs, size_t* sent, size_t* received);
    static void LIBUSB_CALL Ended(libusb_transfer* transfer);

    std::shared_ptr<LibusbContext> context_;
    libusb_transfer* out_ = nullptr;
    libusb_transfer* in_ = nullptr;
    int running_ = 0;   // transfers submitted and not yet ended
    int allEnded_ = 0;  // set when running_ drops to 0
    libusb_device_handle* handle_;
    uint8_t interface_;
    bool claimed_ = false;
    bool driverDetached_ = false;
    uint8_t outAddress_ = 0;
    uint8_t inAddress_ = 0;
    size_t inPacketSize_ = 64;
};
