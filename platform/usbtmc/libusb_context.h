#pragma once
// libusb's context, shared by the USB backend and what it found, so that it ends last.
// libusb finds the instruments and reads their descriptors; the transfers go to the device
// node directly (usbfs_pipe.h).
#include <libusb.h>

#include <memory>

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
