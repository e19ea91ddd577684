// Our side of the USB benchmark: the default backend (USBTMC framing over usbfs) behind the
// VISA layer, as the tool calls it, repeating one operation N times on the meter named by its
// resource name.
//   ours_client <resource name> idn|block <count>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/usbtmc/usbtmc_backend.h"
#include "platform/visa/backend.h"
#include "platform/visa/visa.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const bool block = std::strcmp(argv[2], "block") == 0;
    const long count = std::atol(argv[3]);
    std::string error;
    std::unique_ptr<UsbtmcBackend> backend = UsbtmcBackend::Create(&error);
    if (!backend) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    visa::UseBackend(std::move(backend));
    ViSession rm = VI_NULL, meter = VI_NULL;
    if (ViStatus status = viOpenDefaultRM(&rm); status != VI_SUCCESS)
        return std::fprintf(stderr, "resource manager: %ld\n", static_cast<long>(status)), 1;
    if (ViStatus status = viOpen(rm, argv[1], VI_NULL, VI_NULL, &meter); status != VI_SUCCESS)
        return std::fprintf(stderr, "open: %ld\n", static_cast<long>(status)), 1;
    viSetAttribute(meter, VI_ATTR_TMO_VALUE, 10000);
    viLock(meter, VI_EXCLUSIVE_LOCK, 5000, nullptr, nullptr);

    ViByte message[264];
    ViUInt32 length = 6;
    if (block) {
        std::memset(message, 0x11, sizeof message);
        message[0] = 0xAB;
        length = sizeof message;
    } else {
        std::memcpy(message, "*idn?\n", 6);
    }
    ViByte reply[512];
    for (long i = 0; i < count; ++i) {
        // As the tool does: a query is a write and then a read, a block goes out together with
        // the read of its answer.
        ViUInt32 done = 0;
        ViStatus status = VI_SUCCESS;
        if (block) {
            ViStatus wrote = VI_SUCCESS;
            status = visa::WriteThenRead(meter, message, length, &done, &wrote, reply, sizeof reply,
                                         &done);
            if (wrote != VI_SUCCESS) status = wrote;
        } else {
            status = viWrite(meter, message, length, &done);
            if (status == VI_SUCCESS) status = viRead(meter, reply, sizeof reply, &done);
        }
        if (status < VI_SUCCESS)
            return std::fprintf(stderr, "op %ld: %ld\n", i, static_cast<long>(status)), 1;
    }
    viClose(rm);
    return 0;
}
