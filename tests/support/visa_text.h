#pragma once
// Text to and from an open instrument session, for tests that talk to a meter through the VISA
// layer the way the tool does.
#include <string>

#include "platform/visa/visa.h"

inline ViStatus SendText(ViSession instr, const std::string& text) {
    ViUInt32 written = 0;
    return viWrite(instr, reinterpret_cast<ViBuf>(const_cast<char*>(text.data())),
                   static_cast<ViUInt32>(text.size()), &written);
}

// One read of up to 100 bytes, as the tool reads a reply; *status is the read's.
inline std::string ReceiveText(ViSession instr, ViStatus* status = nullptr) {
    ViByte buffer[100];
    ViUInt32 received = 0;
    ViStatus got = viRead(instr, buffer, sizeof buffer, &received);
    if (status) *status = got;
    return std::string(reinterpret_cast<char*>(buffer), received);
}
