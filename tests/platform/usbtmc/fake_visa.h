#pragma once
// A VISA shared library for tests (libfake_visa.so): the VISA calls with the 64-bit ABI,
// forwarding to a virtual meter, plus what the test looks at. The test reaches this state
// through the library's exported FakeVisa().
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "sim/virtual_meter.h"

struct FakeVisaState {
    std::shared_ptr<VirtualMeter> meter;  // the instrument behind every session
    std::string lastExpression;           // of viFindRsrc
    uint64_t lastTimeout = 0;             // the value of the last VI_ATTR_TMO_VALUE set
    int calls = 0;                        // viRead and viWrite calls
    int openSessions = 0;                 // instrument sessions not yet closed
};

using FakeVisaFunction = FakeVisaState* (*)();
using FakeVisaUseClockFunction = void (*)(Clock* clock);

// A second instrument the library lists, so that viFindNext has something to find.
constexpr const char* kFakeVisaOtherInstrument = "TCPIP0::192.0.2.7::inst0::INSTR";
