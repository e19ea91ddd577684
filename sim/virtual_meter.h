#pragma once
// The virtual meter: a model of the bench meter as the updater sees it over USBTMC. It has
// a normal mode and an update mode (its boot loader), answers "*idn?", switches on
// "syst:update" by leaving the bus for a while and coming back as a new instrument, erases
// its four flash targets and takes flash blocks the way a careful boot loader would. It plays
// the faults of its settings, keeps every byte it received, and lives on CurrentClock() time.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/flash_targets.h"
#include "sim/meter_settings.h"

class VirtualMeter {
  public:
    explicit VirtualMeter(MeterSettings settings);

    const MeterSettings& Settings() const { return settings_; }
    bool InUpdateMode() const { return updateMode_; }
    // The name it has on the bus now: its boot loader may enumerate under another product id.
    std::string ResourceName() const { return settings_.ResourceName(updateMode_); }

    // --- the bus side ---
    bool Present() const;
    // Changes each time the meter leaves the bus; a connection made before is dead.
    uint64_t Generation() const { return generation_; }
    // A new connection; pending replies of an earlier one are dropped. Returns its number.
    int Connect();
    // The bus gives the meter to one connection at a time, as USB gives an interface to one
    // program. Claim() takes it for `connection` (false, and nothing changes, when another
    // holds it); the claim ends with Release() or when the meter leaves the bus.
    bool Claim(int connection);
    void Release(int connection);
    bool Claimed() const;
    bool ClaimedBy(int connection) const { return Claimed() && claimant_ == connection; }
    // One whole message from the host.
    void Receive(int connection, const uint8_t* bytes, size_t count);

    // --- the person at the bench ---
    // Switches the meter off and on. Every connection dies and pending replies are lost; the
    // faults it was playing are gone (they were transient; no-instrument stays); the flash is
    // kept. It is back on the bus at once, in normal mode when its firmware is whole and in
    // its update mode when a programming run was left incomplete.
    void PowerCycle();
    // True when every target holds a whole image: never erased, or its last programming run
    // completed (the main controller: sealed; the others: the last block it got was taken).
    bool FirmwareWhole() const;

    struct Reply {
        std::string bytes;
        size_t taken = 0;        // bytes the host has already read
        uint64_t readyAtMs = 0;  // clock time at which the meter has sent it
    };
    std::deque<Reply>& Outbox() { return outbox_; }

    // --- what tests look at ---
    struct Received {
        int connection;
        std::string bytes;
    };
    const std::vector<Received>& Traffic() const { return traffic_; }
    int Connections() const { return connections_; }

    // The target's flash, from its start address; erased bytes read 0xFF.
    const std::vector<uint8_t>& Flash(int mode) const {
        return targets_[static_cast<size_t>(mode)].flash;
    }
    // Bytes from the start address up to the end of the highest block programmed since the
    // target's last erase (empty when none was).
    std::vector<uint8_t> ProgrammedFlash(int mode) const;
    // True when a whole program run of the target completed: in mode 2 the block for its start
    // address arrived last, as the boot loader requires.
    bool Sealed(int mode) const { return targets_[static_cast<size_t>(mode)].sealed; }
    int BlocksReceived(int mode) const { return targets_[static_cast<size_t>(mode)].received; }

    // Writes each target's programmed flash to `directory`/target<M>.bin, and every message it
    // received to `directory`/traffic.txt, one a line (bytes outside printable ASCII as \xHH,
    // a long message cut after 32 bytes with "..."). False with `error`.
    bool WriteFlash(const std::string& directory, std::string* error) const;

    // What the meter keeps while it is switched off: its mode and its flash with the boot
    // loader's notes about each target. Kept by tessal-virtual-meter across its own restarts.
    struct Stored {
        struct Target {
            std::vector<uint8_t> flash;
            bool sealed = false;
            bool whole = true;
            uint32_t received = 0;
            uint32_t nextAddress = 0;
            uint32_t highWater = 0;
            bool operator==(const Target&) const = default;
        };
        bool updateMode = false;
        std::vector<Target> targets;  // one per flash target, in mode order
        bool operator==(const Stored&) const = default;
    };
    Stored Store() const;
    // False (and nothing changed) when `stored` does not fit this meter's flash.
    bool Restore(const Stored& stored);

    // The meter's view of an unprogrammed target: the content it shipped with.
    static constexpr uint8_t kFactoryFill = 0x5A;

  private:
    struct TargetState {
        std::vector<uint8_t> flash;
        bool erased = false;
        bool sealed = false;
        bool whole = true;         // see FirmwareWhole()
        int received = 0;          // blocks received since the last erase
        uint32_t nextAddress = 0;  // the address the boot loader expects next
        uint32_t highWater = 0;    // end of the highest block programmed, from the start
    };

    void Answer(std::string bytes, uint32_t delayMs);
    void AnswerStatus(uint32_t word, uint32_t delayMs);
    void LeaveBus(bool comeBackInUpdateMode);
    // Leaves the bus as a meter that restarts on its own: back in the mode its firmware says.
    void Reset();
    void Identify();
    void Erase(const FlashTarget& target);
    void Program(const uint8_t* block, size_t count);

    MeterSettings settings_;
    bool updateMode_;
    uint64_t generation_ = 0;
    uint64_t offlineUntil_ = 0;
    bool gone_ = false;
    int connections_ = 0;
    int claimant_ = 0;  // the connection that claimed the meter, 0 for none
    uint64_t claimGeneration_ = 0;
    int selected_ = -1;  // target of the last erase command, whatever its outcome
    std::deque<Reply> outbox_;
    std::vector<Received> traffic_;
    std::vector<TargetState> targets_;
};
