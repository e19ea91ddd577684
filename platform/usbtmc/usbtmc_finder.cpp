/*
 * Walks libusb's device list and, for each device, collects the distinct numbers of interfaces
 * whose class, subclass and protocol match USBTMC, naming each with UsbResourceName. The serial
 * field comes from ReadSerial cleaned by SerialField, with the port path from PortPath used when
 * that is empty. All entries of one device share one shared_ptr holding a libusb reference, so the
 * device outlives the freed list. The result is sorted by bus, port path and interface number.
 */
#include "platform/usbtmc/usbtmc_finder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <tuple>

#include "platform/usbtmc/usbtmc_message.h"

namespace {

// The serial-number string as the device gives it, else as the kernel read it at plug-in
// (readable without access to the device node), else nothing.
std::string ReadSerial(libusb_device* device, const libusb_device_descriptor& descriptor,
                       const std::string& portPath) {
    // Index 0 means the device has no serial string. Opening can fail without access to the device
    // node; then the sysfs copy is tried.
    if (descriptor.iSerialNumber != 0) {
        libusb_device_handle* handle = nullptr;
        if (libusb_open(device, &handle) == LIBUSB_SUCCESS) {
            unsigned char text[256] = {};
            int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                            sizeof text);
            libusb_close(handle);
            // A negative length is a libusb error and zero an empty string; both fall through to
            // sysfs.
            if (length > 0)
                return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length));
        }
    }
    std::ifstream sysfs("/sys/bus/usb/devices/" + portPath + "/serial");
    std::string serial;
    if (sysfs && std::getline(sysfs, serial) && !serial.empty()) return serial;
    return {};
}

}  // namespace

std::string UsbResourceName(uint16_t vid, uint16_t pid, const std::string& serial,
                            uint8_t interfaceNumber) {
    char ids[32];
    // The fixed part takes 22 characters, so 32 is enough. Example: vid 0x1234, pid 0x0001, serial
    // "AB12", interface 0 gives "USB0::0x1234::0x0001::AB12::INSTR".
    std::snprintf(ids, sizeof ids, "USB0::0x%04X::0x%04X::", vid, pid);
    std::string name = ids + serial;
    if (interfaceNumber != 0) name += "::" + std::to_string(interfaceNumber);
    return name + "::INSTR";
}

std::string SerialField(const std::string& raw) {
    std::string field = raw;
    // ':' would split the resource name into fields. Example: "A:B C" becomes "A_B_C".
    for (char& c : field)
        if (c == ':' || static_cast<unsigned char>(c) < 0x21 ||
            static_cast<unsigned char>(c) > 0x7E)
            c = '_';
    return field;
}

std::string PortPath(uint8_t bus, const std::vector<uint8_t>& ports) {
    std::string path = std::to_string(bus);
    // Example: bus 1, ports {4, 2} gives "1-4.2"; no ports gives just "1".
    for (size_t i = 0; i < ports.size(); ++i)
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

std::vector<FoundInterface> FindUsbtmcInterfaces(libusb_context* context) {
    std::vector<FoundInterface> found;
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) continue;
        std::vector<uint8_t> numbers;
        for (int n = 0; n < config->bNumInterfaces; ++n) {
            const libusb_interface& interface = config->interface[n];
            for (int a = 0; a < interface.num_altsetting; ++a) {
                const libusb_interface_descriptor& setting = interface.altsetting[a];
                // Alternate settings of one interface share its number, so each number is kept
                // only once.
                if (setting.bInterfaceClass == usbtmc::kInterfaceClass &&
                    setting.bInterfaceSubClass == usbtmc::kInterfaceSubClass &&
                    usbtmc::IsUsbtmcProtocol(setting.bInterfaceProtocol) &&
                    std::find(numbers.begin(), numbers.end(), setting.bInterfaceNumber) ==
                        numbers.end())
                    numbers.push_back(setting.bInterfaceNumber);
            }
        }
        libusb_free_config_descriptor(config);
        if (numbers.empty()) continue;

        uint8_t ports[8];
        // A negative depth is an error and leaves the port list empty.
        int depth = libusb_get_port_numbers(device, ports, sizeof ports);
        std::vector<uint8_t> portList(ports, ports + std::max(depth, 0));
        uint8_t bus = libusb_get_bus_number(device);
        std::string portPath = PortPath(bus, portList);
        std::string serial = SerialField(ReadSerial(device, descriptor, portPath));
        if (serial.empty()) serial = portPath;
        // The extra reference keeps the device alive after libusb_free_device_list(list, 1) drops
        // the list's own references.
        std::shared_ptr<libusb_device> held(libusb_ref_device(device), libusb_unref_device);
        for (uint8_t number : numbers)
            found.push_back(
                {UsbResourceName(descriptor.idVendor, descriptor.idProduct, serial, number), held,
                 number, bus, portList});
    }
    // With a negative count no list was handed out, so there is nothing to free.
    if (count >= 0) libusb_free_device_list(list, 1);
    // std::tie compares the port vectors element by element, so "1-4" sorts before "1-4.2".
    std::sort(found.begin(), found.end(), [](const FoundInterface& a, const FoundInterface& b) {
        return std::tie(a.bus, a.ports, a.interfaceNumber) <
               std::tie(b.bus, b.ports, b.interfaceNumber);
    });
    return found;
}
