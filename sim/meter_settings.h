#pragma once
// What a virtual meter is: its identity, its timings and the faults it plays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class FaultKind {
    kNoInstrument,    // no-instrument: nothing on the bus
    kIdnSilent,       // idn-silent: the identify reply never comes
    kIdnLong,         // idn-long: the identify reply is longer than 100 bytes
    kStaysNormal,     // stays-normal: still in normal mode after "syst:update"
    kNoReturn,        // no-return: drops off after "syst:update" and never comes back
    kEraseSilent,     // erase-silent [mode=M]: the erase answer never comes
    kEraseShort,      // erase-short [mode=M]: the erase answer is not 4 bytes
    kEraseBitClear,   // erase-bit-clear [mode=M]: the erase bit is clear
    kBlockSilent,     // block-silent [mode=M] block=K: the answer to block K never comes
    kBlockShort,      // block-short [mode=M] block=K: the answer to block K is not 4 bytes
    kBlockBitClear,   // block-bit-clear [mode=M] block=K: the program bit is clear
    kDropAtBlock,     // drop-at-block [mode=M] block=K: leaves the bus on receiving block K
};

// A fault with its place. `mode` -1 means any target; `block` counts the blocks the meter
// received for that target since its erase, from 0, in the order they arrived.
struct Fault {
    FaultKind kind;
    int mode = -1;
    int block = -1;
    bool operator==(const Fault&) const = default;
};

struct FaultName {
    const char* name;
    FaultKind kind;
    bool takesBlock;
};
const std::vector<FaultName>& FaultNames();

// "block-silent mode=2 block=3" → Fault; nullopt with `error` for anything else.
std::optional<Fault> ParseFault(const std::string& text, std::string* error);
std::string FaultToText(const Fault& fault);

struct MeterSettings {
    uint16_t vid = 0x5453;
    uint16_t pid = 0x4D31;
    std::string manufacturer = "Tessal";
    std::string model = "TDM-3065";
    std::string serial = "TS000001";
    std::string version = "01.20-05-01";  // AA.BB-CC-DD
    bool startInUpdateMode = false;
    // Whole identify replies; empty means built from the fields above.
    std::string normalReply;  // "<manufacturer>,<model>,<serial>,<version>\n"
    std::string updateReply;  // "<manufacturer>,<model> update,<serial>,<version>\n"
    uint32_t switchMs = 2000;  // off the bus after "syst:update"
    uint32_t eraseMs = 0;      // time an erase takes
    uint32_t blockMs = 0;      // time one block takes
    std::vector<Fault> faults;
    std::string flashOutput;   // where WriteFlashImage() puts the flash at the end of a scenario

    std::string ResourceName() const;  // USB0::0x%04X::0x%04X::<serial>::INSTR
    std::string NormalReply() const;
    std::string UpdateReply() const;
    bool Has(FaultKind kind) const;
    const Fault* FindFault(FaultKind kind, int mode, int block) const;
};
