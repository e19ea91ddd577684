/*
 * Creates libusb's context through libusb_init and ends it with libusb_exit when the last shared
 * owner lets it go.
 */
#include "platform/usbtmc/libusb_context.h"

std::shared_ptr<LibusbContext> LibusbContext::Create(int* libusbError) {
    libusb_context* context = nullptr;
    *libusbError = libusb_init(&context);
    if (*libusbError != LIBUSB_SUCCESS) return nullptr;
    return std::shared_ptr<LibusbContext>(new LibusbContext(context));
}

LibusbContext::~LibusbContext() {
    libusb_exit(context_);
}
