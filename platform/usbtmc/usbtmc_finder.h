#pragma once
// Finding USBTMC instruments on the USB buses: every interface of class 0xFE, subclass 0x03,
// protocol 0 (USBTMC) or 1 (USB488), named the way VISA names it:
//   USB0::0x<VID>::0x<PID>::<serial>::INSTR            interface 0
//   USB0::0x<VID>::0x<PID>::<serial>::<n>::INSTR       interface n > 0
// The serial is the device's serial-number string (as the device says it, else as the
// kernel read it); characters that would break the name become '_'. A device without one
// is named by its place on the bus, e.g. "1-4.2" (bus 1, port 4, port 2 of the hub there).
// The list comes in a stable order: by bus, port path and interface number.
#include <libusb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FoundInterface {
    std::string resourceName;
    std::shared_ptr<libusb_device> device;  // holds a reference on the device
    uint8_t interfaceNumber = 0;
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
};

std::vector<FoundInterface> FindUsbtmcInterfaces(libusb_context* context);

// Pure parts of the naming.
std::string UsbResourceName(uint16_t vid, uint16_t pid, const std::string& serial,
                            uint8_t interfaceNumber);
std::string SerialField(const std::string& raw);  // '_' for ':' and anything not printable
std::string PortPath(uint8_t bus, const std::vector<uint8_t>& ports);  // "1-4.2"
