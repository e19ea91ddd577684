#pragma once
// What a virtual meter is: its identity, its timings and the faults it plays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class FaultKind {
    kNoInstrument,   // no-instrument: nothing on the bus
    kIdnSilent,      // idn-silent: the identify reply never comes
    kIdnLong,        // idn-long: the identify reply is longer than 100 bytes
    kIdnShort,       // idn-short: the identify reply breaks off after its first 6 bytes
    kIdnDrop,        // idn-drop: leaves the bus when asked to identify (a reset)
    kStaysNormal,    // stays-normal: still in normal mode after "syst:update"
    kNoReturn,       // no-return: drops off after "syst:update" and never comes back
    kEraseSilent,    // erase-silent [mode=M]: the erase answer never comes
    kEraseShort,     // erase-short [mode=M]: the erase answer is not 4 bytes
    kEraseBitClear,  // erase-bit-clear [mode=M]: the erase bit is clear
    kEraseDrop,      // erase-drop [mode=M]: leaves the bus on the erase command (a reset)
    kBlockSilent,    // block-silent [mode=M] block=K: the answer to block K never comes
    kBlockShort,     // block-short [mode=M] block=K: the answer to block K is not 4 bytes
    kBlockBitClear,  // block-bit-clear [mode=M] block=K: the program bit is clear
    kDropAtBlock,    // drop-at-block [mode=M] block=K: leaves the bus on receiving block K
};

// The identify faults (idn-*) may be tied to the mode the meter answers from:
// "in=normal" or "in=update"; without it they play in both.
enum class FaultWhen { kAnyMode, kNormalMode, kUpdateMode };

// A fault with its place. `mode` -1 means any target; `block` counts the blocks the meter
// received for that target since its erase, from 0, in the order they arrived.
// A fault plays every time its place comes round, until the meter is power-cycled.
// A meter that leaves the bus "as after a reset" is back switch_ms later, in normal mode
// when its firmware is whole and in its update mode otherwise (VirtualMeter::FirmwareWhole).
struct Fault {
    FaultKind kind;
    int mode = -1;
    int block = -1;
    FaultWhen when = FaultWhen::kAnyMode;
    bool operator==(const Fault&) const = default;
};

struct FaultName {
    const char* name;
    FaultKind kind;
    bool takesBlock;
    bool takesMeterMode = false;  // "in=normal|update"
};
const std::vector<FaultName>& FaultNames();

// "block-silent mode=2 block=3" → Fault; nullopt with `error` for anything else.
std::optional<Fault> ParseFault(const std::string& text, std::string* error);
std::string FaultToText(const Fault& fault);

struct MeterSettings {
    uint16_t vid = 0x5453;
    uint16_t pid = 0x4D31;
    // The product id its boot loader enumerates with; 0: the same as `pid`.
    uint16_t updatePid = 0;
    std::string manufacturer = "Tessal";
    std::string model = "TDM-3065";
    std::string serial = "TS000001";
    std::string version = "01.20-05-01";  // AA.BB-CC-DD
    bool startInUpdateMode = false;
    // Whole identify replies; empty means built from the fields above.
    std::string normalReply;   // "<manufacturer>,<model>,<serial>,<version>\n"
    std::string updateReply;   // "<manufacturer>,<model> update,<serial>,<version>\n"
    uint32_t switchMs = 2000;  // off the bus after "syst:update"
    uint32_t arriveMs = 0;     // on the bus only this long after the scenario starts
    uint32_t eraseMs = 0;      // time an erase takes
    uint32_t blockMs = 0;      // time one block takes
    std::vector<Fault> faults;
    std::string flashOutput;  // where WriteFlashImage() puts the flash at the end of a scenario

    // USB0::0x%04X::0x%04X::<serial>::INSTR, with update_pid in update mode when it has one.
    std::string ResourceName(bool updateMode = false) const;
    std::string NormalReply() const;
    std::string UpdateReply() const;
    bool Has(FaultKind kind) const;
    const Fault* FindFault(FaultKind kind, int mode, int block) const;
    // An identify fault that plays while the meter answers from normal or update mode.
    const Fault* FindIdentifyFault(FaultKind kind, bool updateMode) const;
};
