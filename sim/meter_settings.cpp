/*
 * Turns fault descriptions from scenario text into Fault values and back. It also answers what the
 * virtual meter asks of its settings: its VISA resource name, its identify replies and which
 * configured fault matches a given place. ParseFault looks up the first word in the FaultNames
 * table, then checks each option against that entry's flags; FaultToText writes the same option
 * forms back. The lookups walk the faults vector in order and return the first match, so an
 * earlier fault wins over a later one of the same kind whose place it also covers.
 */
#include "sim/meter_settings.h"

#include <cstdio>
#include <sstream>

#include "link/flash_targets.h"

const std::vector<FaultName>& FaultNames() {
    // One entry per FaultKind; the third field is takesBlock and the fourth is takesMeterMode,
    // which only the idn-* entries set. Both parsing by name and printing by kind search this
    // table, so an entry added here becomes known to both.
    static const std::vector<FaultName> names = {
        {"no-instrument", FaultKind::kNoInstrument, false},
        {"idn-silent", FaultKind::kIdnSilent, false, true},
        {"idn-long", FaultKind::kIdnLong, false, true},
        {"idn-short", FaultKind::kIdnShort, false, true},
        {"idn-drop", FaultKind::kIdnDrop, false, true},
        {"stays-normal", FaultKind::kStaysNormal, false},
        {"no-return", FaultKind::kNoReturn, false},
        {"erase-silent", FaultKind::kEraseSilent, false},
        {"erase-short", FaultKind::kEraseShort, false},
        {"erase-bit-clear", FaultKind::kEraseBitClear, false},
        {"erase-drop", FaultKind::kEraseDrop, false},
        {"block-silent", FaultKind::kBlockSilent, true},
        {"block-short", FaultKind::kBlockShort, true},
        {"block-bit-clear", FaultKind::kBlockBitClear, true},
        {"drop-at-block", FaultKind::kDropAtBlock, true},
    };
    return names;
}

namespace {

bool ParseNumber(const std::string& text, int* value) {
    // Nine digits at most keeps std::stoi within an int, since 999999999 fits in 32 bits. Signs,
    // blanks and the empty text are refused, so no negative value gets through.
    if (text.empty() || text.size() > 9) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    *value = std::stoi(text);
    return true;
}

}  // namespace

std::optional<Fault> ParseFault(const std::string& text, std::string* error) {
    std::istringstream words(text);
    std::string name;
    // Only the first word is the name; an empty or all-blank text leaves name empty, which matches
    // no entry and ends in the unknown-fault error.
    words >> name;
    const FaultName* known = nullptr;
    for (const FaultName& entry : FaultNames())
        if (name == entry.name) known = &entry;
    if (!known) {
        // Builds a comma-separated list of every known name for the error text, with no comma
        // before the first.
        std::string list;
        for (const FaultName& entry : FaultNames())
            list += (list.empty() ? "" : ", ") + std::string(entry.name);
        *error = "unknown fault \"" + name + "\" (known: " + list + ")";
        return std::nullopt;
    }
    Fault fault{known->kind};
    // Only faults from kEraseSilent onward in the FaultKind order accept mode= and block=, so this
    // test depends on that enum order.
    bool placed = known->kind >= FaultKind::kEraseSilent;
    // Each remaining word is one option, either "key=value" or a bare key whose setting is then
    // empty, which no branch accepts.
    for (std::string option; words >> option;) {
        size_t eq = option.find('=');
        std::string key = option.substr(0, eq);
        std::string setting = eq == std::string::npos ? "" : option.substr(eq + 1);
        int value = 0;
        // fits stays false unless a branch accepts the option, so any other word fails the whole
        // parse, including an option given to a fault that does not take it.
        bool fits = false;
        // in= is accepted only by faults whose entry has takesMeterMode, and only with normal or
        // update.
        if (key == "in" && known->takesMeterMode && (setting == "normal" || setting == "update")) {
            fault.when = setting == "normal" ? FaultWhen::kNormalMode : FaultWhen::kUpdateMode;
            fits = true;
        } else if (eq != std::string::npos && ParseNumber(setting, &value) && placed &&
                   ((key == "mode" && FlashTargetFor(value)) ||
                    (key == "block" && known->takesBlock))) {
            (key == "mode" ? fault.mode : fault.block) = value;
            // mode= must name a target that FlashTargetFor knows, and block= is allowed only where
            // takesBlock is set. A repeated option overwrites the earlier one, e.g. "block=1
            // block=4" leaves block 4.
            fits = true;
        }
        if (!fits) {
            *error = "fault \"" + name + "\": unexpected \"" + option + "\"";
            return std::nullopt;
        }
    }
    // block defaults to -1, so a block fault without block=K is refused here, while mode stays
    // optional at -1, meaning any target.
    if (known->takesBlock && fault.block < 0) {
        *error = "fault \"" + name + "\" needs block=K";
        return std::nullopt;
    }
    return fault;
}

// Writes the name, then mode=, block= and in= only where they differ from their defaults. Parsing
// the result of a Fault that ParseFault made gives back an equal Fault.
std::string FaultToText(const Fault& fault) {
    std::string text;
    // A kind missing from the table leaves the name empty, and only the options are written.
    for (const FaultName& entry : FaultNames())
        if (entry.kind == fault.kind) text = entry.name;
    if (fault.mode >= 0) text += " mode=" + std::to_string(fault.mode);
    if (fault.block >= 0) text += " block=" + std::to_string(fault.block);
    if (fault.when != FaultWhen::kAnyMode)
        text += fault.when == FaultWhen::kNormalMode ? " in=normal" : " in=update";
    return text;
}

std::string MeterSettings::ResourceName(bool updateMode) const {
    // 32 bytes hold the 14 characters of "0x5453::0x4D31" and the terminator with room to spare;
    // %04X of a 16-bit value writes at most four digits.
    char ids[32];
    // An updatePid of 0 falls back to pid. With the defaults the name is
    // USB0::0x5453::0x4D31::TS000001::INSTR in either mode.
    std::snprintf(ids, sizeof ids, "0x%04X::0x%04X", vid,
                  updateMode && updatePid != 0 ? updatePid : pid);
    return "USB0::" + std::string(ids) + "::" + serial + "::INSTR";
}

std::string MeterSettings::NormalReply() const {
    // A non-empty normal_reply replaces the built reply whole, terminator included. By default the
    // reply is the four fields joined by commas plus "\n", e.g.
    // Tessal,TDM-3065,TS000001,01.20-05-01.
    if (!normalReply.empty()) return normalReply;
    return manufacturer + "," + model + "," + serial + "," + version + "\n";
}

std::string MeterSettings::UpdateReply() const {
    if (!updateReply.empty()) return updateReply;
    // Differs from the built normal reply only by " update" after the model.
    return manufacturer + "," + model + " update," + serial + "," + version + "\n";
}

bool MeterSettings::Has(FaultKind kind) const {
    for (const Fault& fault : faults)
        if (fault.kind == kind) return true;
    return false;
}

// mode and block are the place now being played; a fault's -1 in either matches any value. So
// "block-silent block=3" plays at block 3 of every target.
const Fault* MeterSettings::FindFault(FaultKind kind, int mode, int block) const {
    for (const Fault& fault : faults) {
        if (fault.kind != kind) continue;
        if (fault.mode >= 0 && fault.mode != mode) continue;
        if (fault.block >= 0 && fault.block != block) continue;
        return &fault;
    }
    return nullptr;
}

// Ignores mode and block and matches on when: kAnyMode plays in both modes, the other values only
// in their own. The first match in faults order wins.
const Fault* MeterSettings::FindIdentifyFault(FaultKind kind, bool updateMode) const {
    const FaultWhen now = updateMode ? FaultWhen::kUpdateMode : FaultWhen::kNormalMode;
    for (const Fault& fault : faults)
        if (fault.kind == kind && (fault.when == FaultWhen::kAnyMode || fault.when == now))
            return &fault;
    return nullptr;
}
