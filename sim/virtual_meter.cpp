#include "sim/virtual_meter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/clock.h"
#include "platform/little_endian.h"
#include "sim/block_header.h"

namespace {

constexpr std::string_view kIdentify = "*idn?\n";
constexpr std::string_view kSwitch = "syst:update\n";
constexpr std::string_view kRemote = "L0";
constexpr const char* kShortAnswer = "err";  // what a confused boot loader says: 3 bytes
constexpr size_t kShortIdentifyBytes = 6;    // where an identify reply breaks off

}  // namespace

VirtualMeter::VirtualMeter(MeterSettings settings)
    : settings_(std::move(settings)),
      updateMode_(settings_.startInUpdateMode),
      offlineUntil_(CurrentClock().NowMs() + settings_.arriveMs) {
    for (const FlashTarget& target : kFlashTargets) {
        TargetState state;
        state.flash.assign(target.capacity, kFactoryFill);
        targets_.push_back(std::move(state));
    }
}

bool VirtualMeter::Present() const {
    if (settings_.Has(FaultKind::kNoInstrument) || gone_) return false;
    return CurrentClock().NowMs() >= offlineUntil_;
}

int VirtualMeter::Connect() {
    outbox_.clear();
    return ++connections_;
}

bool VirtualMeter::Claim(int connection) {
    if (Claimed() && claimant_ != connection) return false;
    claimant_ = connection;
    claimGeneration_ = generation_;
    return true;
}

void VirtualMeter::Release(int connection) {
    if (claimant_ == connection) claimant_ = 0;
}

bool VirtualMeter::Claimed() const {
    // A claim made before the meter last left the bus died with the connection that made it.
    return claimant_ != 0 && claimGeneration_ == generation_;
}

void VirtualMeter::Receive(int connection, const uint8_t* bytes, size_t count) {
    // One copy per message, the one kept for the tests: a flash run sends thousands of blocks.
    std::string_view message(reinterpret_cast<const char*>(bytes), count);
    traffic_.push_back({connection, std::string(message)});
    if (message == kRemote) return;
    if (message == kIdentify) return Identify();
    if (message == kSwitch) {
        if (!updateMode_) LeaveBus(!settings_.Has(FaultKind::kStaysNormal));
        return;
    }
    if (!updateMode_) return;  // the normal firmware knows nothing of flashing
    for (const FlashTarget& target : kFlashTargets)
        if (message == target.eraseCommand) return Erase(target);
    if (count > 0 && bytes[0] == kBlockMarker) Program(bytes, count);
}

void VirtualMeter::Answer(std::string bytes, uint32_t delayMs) {
    outbox_.push_back({std::move(bytes), 0, CurrentClock().NowMs() + delayMs});
}

void VirtualMeter::AnswerStatus(uint32_t word, uint32_t delayMs) {
    std::string bytes;
    little_endian::Append(&bytes, word);
    Answer(std::move(bytes), delayMs);
}

void VirtualMeter::LeaveBus(bool comeBackInUpdateMode) {
    ++generation_;
    outbox_.clear();
    updateMode_ = comeBackInUpdateMode;
    // The boot loader's choice of target lives in RAM: a restarted meter wants a new erase.
    selected_ = -1;
    if (settings_.Has(FaultKind::kNoReturn)) gone_ = true;
    offlineUntil_ = CurrentClock().NowMs() + settings_.switchMs;
}

void VirtualMeter::Reset() {
    LeaveBus(!FirmwareWhole());
}

bool VirtualMeter::FirmwareWhole() const {
    for (const TargetState& state : targets_)
        if (!state.whole) return false;
    return true;
}

void VirtualMeter::PowerCycle() {
    // What the meter was playing goes with the power; a missing meter stays missing.
    std::erase_if(settings_.faults,
                  [](const Fault& fault) { return fault.kind != FaultKind::kNoInstrument; });
    gone_ = false;
    ++generation_;
    outbox_.clear();
    selected_ = -1;
    for (TargetState& state : targets_) state.erased = false;
    updateMode_ = !FirmwareWhole();
    offlineUntil_ = CurrentClock().NowMs();
}

void VirtualMeter::Identify() {
    if (settings_.FindIdentifyFault(FaultKind::kIdnDrop, updateMode_)) return Reset();
    if (settings_.FindIdentifyFault(FaultKind::kIdnSilent, updateMode_)) return;
    std::string reply = updateMode_ ? settings_.UpdateReply() : settings_.NormalReply();
    if (settings_.FindIdentifyFault(FaultKind::kIdnLong, updateMode_)) {
        // Stretch the model field so the whole reply passes 100 bytes, version still last.
        size_t comma = reply.find(',');
        if (comma == std::string::npos) comma = 0;
        if (reply.size() < 120) reply.insert(comma, std::string(120 - reply.size(), '_'));
    }
    if (settings_.FindIdentifyFault(FaultKind::kIdnShort, updateMode_))
        reply.resize(std::min(reply.size(), kShortIdentifyBytes));
    Answer(std::move(reply), 0);
}

void VirtualMeter::Erase(const FlashTarget& target) {
    TargetState& state = targets_[static_cast<size_t>(target.mode)];
    // Every erase command selects its target for the blocks that follow, even one that fails:
    // blocks after a failed erase must be refused, not land in a target erased earlier.
    selected_ = target.mode;
    state.erased = false;
    state.sealed = false;
    state.whole = false;
    state.received = 0;
    if (settings_.FindFault(FaultKind::kEraseDrop, target.mode, -1)) return Reset();
    if (settings_.FindFault(FaultKind::kEraseSilent, target.mode, -1)) return;
    if (settings_.FindFault(FaultKind::kEraseShort, target.mode, -1))
        return Answer(kShortAnswer, settings_.eraseMs);
    if (settings_.FindFault(FaultKind::kEraseBitClear, target.mode, -1))
        return AnswerStatus(0, settings_.eraseMs);
    std::fill(state.flash.begin(), state.flash.end(), 0xFF);
    state.erased = true;
    state.highWater = 0;
    // The main controller's boot loader takes its first block last, so that an interrupted
    // run leaves no valid vector table behind.
    state.nextAddress = target.firstBlockLast ? target.start + target.payload : target.start;
    AnswerStatus(target.eraseBit, settings_.eraseMs);
}

void VirtualMeter::Program(const uint8_t* block, size_t count) {
    if (selected_ < 0) return AnswerStatus(0, settings_.blockMs);
    const FlashTarget& target = kFlashTargets[static_cast<size_t>(selected_)];
    TargetState& state = targets_[static_cast<size_t>(target.mode)];
    int k = state.received++;
    // The main controller is whole once sealed. The other targets' runs have no end the boot
    // loader could see: it takes their image as whole while the last block it got was taken.
    if (!target.firstBlockLast) state.whole = false;
    if (settings_.FindFault(FaultKind::kDropAtBlock, target.mode, k)) return Reset();
    if (settings_.FindFault(FaultKind::kBlockSilent, target.mode, k)) return;
    if (settings_.FindFault(FaultKind::kBlockShort, target.mode, k))
        return Answer(kShortAnswer, settings_.blockMs);
    if (settings_.FindFault(FaultKind::kBlockBitClear, target.mode, k))
        return AnswerStatus(0, settings_.blockMs);

    bool accepted = false;
    if (count == target.BlockLength() && state.erased && !state.sealed) {
        std::optional<BlockHeader> header = DecodeBlockHeader(target, block);
        const uint8_t* payload = block + target.header;
        bool inOrder = header && header->address == state.nextAddress;
        bool finalFirstBlock = header && target.firstBlockLast && header->address == target.start;
        if (header && (inOrder || finalFirstBlock) && PayloadMatches(target, *header, payload) &&
            header->address - target.start + target.payload <= target.capacity) {
            uint32_t offset = header->address - target.start;
            std::memcpy(state.flash.data() + offset, payload, target.payload);
            state.highWater = std::max(state.highWater, offset + target.payload);
            if (finalFirstBlock)
                state.sealed = true;
            else
                state.nextAddress += target.payload;
            state.whole = !target.firstBlockLast || state.sealed;
            accepted = true;
        }
    }
    AnswerStatus(accepted ? target.programBit : 0, settings_.blockMs);
}

std::vector<uint8_t> VirtualMeter::ProgrammedFlash(int mode) const {
    const TargetState& state = targets_[static_cast<size_t>(mode)];
    return std::vector<uint8_t>(state.flash.begin(), state.flash.begin() + state.highWater);
}

bool VirtualMeter::WriteFlash(const std::string& directory, std::string* error) const {
    // A scenario may name a folder that does not exist yet; the run's result must not be lost.
    std::error_code created;
    std::filesystem::create_directories(directory, created);
    for (const FlashTarget& target : kFlashTargets) {
        std::string path = directory + "/target" + std::to_string(target.mode) + ".bin";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        std::vector<uint8_t> bytes = ProgrammedFlash(target.mode);
        // An unprogrammed target gives an empty file; fwrite must not see its null data().
        bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        ok = std::fclose(file) == 0 && ok;
        if (!ok) {
            *error = "cannot write " + path;
            return false;
        }
    }
    constexpr size_t kShownBytes = 32;
    std::string traffic;
    for (const Received& message : traffic_) {
        for (size_t i = 0; i < message.bytes.size() && i < kShownBytes; ++i) {
            unsigned char byte = static_cast<unsigned char>(message.bytes[i]);
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            traffic += byte >= 0x20 && byte < 0x7F && byte != '\\'
                           ? std::string(1, static_cast<char>(byte))
                           : std::string(escaped);
        }
        traffic += message.bytes.size() > kShownBytes ? "...\n" : "\n";
    }
    const std::string path = directory + "/traffic.txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && (traffic.empty() ||
                       std::fwrite(traffic.data(), 1, traffic.size(), file) == traffic.size());
    if (file) ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

VirtualMeter::Stored VirtualMeter::Store() const {
    Stored stored;
    stored.updateMode = updateMode_;
    for (const TargetState& state : targets_)
        stored.targets.push_back({state.flash, state.sealed, state.whole,
                                  static_cast<uint32_t>(state.received), state.nextAddress,
                                  state.highWater});
    return stored;
}

bool VirtualMeter::Restore(const Stored& stored) {
    if (stored.targets.size() != targets_.size()) return false;
    for (size_t i = 0; i < targets_.size(); ++i)
        if (stored.targets[i].flash.size() != targets_[i].flash.size() ||
            stored.targets[i].highWater > targets_[i].flash.size())
            return false;
    // As after a power cycle: no connection, no pending answer, no target chosen for blocks.
    ++generation_;
    outbox_.clear();
    selected_ = -1;
    updateMode_ = stored.updateMode;
    for (size_t i = 0; i < targets_.size(); ++i) {
        const Stored::Target& from = stored.targets[i];
        TargetState& state = targets_[i];
        state.flash = from.flash;
        state.erased = false;
        state.sealed = from.sealed;
        state.whole = from.whole;
        state.received = static_cast<int>(from.received);
        state.nextAddress = from.nextAddress;
        state.highWater = from.highWater;
    }
    return true;
}
