// Our side of the USB benchmark: the default backend (USBTMC framing over usbfs) repeating
// one operation N times on the meter named by its resource name.
//   ours_client <resource name> idn|block <count>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/usbtmc/usbtmc_backend.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const bool block = std::strcmp(argv[2], "block") == 0;
    const long count = std::atol(argv[3]);
    std::string error;
    std::unique_ptr<UsbtmcBackend> backend = UsbtmcBackend::Create(&error);
    if (!backend) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    std::unique_ptr<InstrumentConnection> meter;
    if (ViStatus status = backend->Open(argv[1], &meter); status != VI_SUCCESS)
        return std::fprintf(stderr, "open: %ld\n", static_cast<long>(status)), 1;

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
            status = meter->WriteThenRead(message, length, &done, &wrote, reply, sizeof reply,
                                          &done, 10000);
            if (wrote != VI_SUCCESS) status = wrote;
        } else {
            status = meter->Write(message, length, &done, 10000);
            if (status == VI_SUCCESS) status = meter->Read(reply, sizeof reply, &done, 10000);
        }
        if (status != VI_SUCCESS)
            return std::fprintf(stderr, "op %ld: %ld\n", i, static_cast<long>(status)), 1;
    }
    return 0;
}
