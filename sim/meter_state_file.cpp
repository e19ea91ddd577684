/*
 * Serializes VirtualMeter::Stored into the state-file bytes and reads them back, both for one
 * meter and for a bench of meters keyed by serial. Encoding cannot fail. Decoding checks every
 * count against the bytes left and the limits below before using it, and it refuses trailing
 * bytes, so a truncated or padded file fails instead of half-loading. The bench form wraps each
 * meter's own record behind a length prefix. DecodeBenchState therefore reuses DecodeMeterState on
 * each record, and it also accepts a bare one-meter file.
 */
#include "sim/meter_state_file.h"

#include "platform/little_endian.h"

namespace {

constexpr std::string_view kMagic = "tessal virtual meter state 1\n";
constexpr std::string_view kBenchMagic = "tessal virtual meter bench 1\n";
// Upper bounds on counts read from a file, so a damaged count cannot make the decoder loop or
// reserve without limit. 64u << 20 is 64 MiB of flash per target.
constexpr uint32_t kMostMeters = 256;
constexpr uint32_t kMostTargets = 16;
constexpr uint32_t kLargestFlash = 64u << 20;

}  // namespace

std::string EncodeMeterState(const VirtualMeter::Stored& stored) {
    std::string out(kMagic);
    // The mode byte is 1 for update mode and 0 otherwise; the decoder refuses any other value.
    out.push_back(stored.updateMode ? 1 : 0);
    little_endian::Append(&out, static_cast<uint32_t>(stored.targets.size()));
    for (const VirtualMeter::Stored::Target& target : stored.targets) {
        out.push_back(target.sealed ? 1 : 0);
        out.push_back(target.whole ? 1 : 0);
        little_endian::Append(&out, target.received);
        little_endian::Append(&out, target.nextAddress);
        little_endian::Append(&out, target.highWater);
        little_endian::Append(&out, static_cast<uint32_t>(target.flash.size()));
        // Flash is mostly erased or untouched: long runs of one value.
        for (size_t at = 0; at < target.flash.size();) {
            size_t end = at;
            while (end < target.flash.size() && target.flash[end] == target.flash[at]) ++end;
            little_endian::Append(&out, static_cast<uint32_t>(end - at));
            out.push_back(static_cast<char>(target.flash[at]));
            at = end;
        }
    }
    return out;
}

std::optional<VirtualMeter::Stored> DecodeMeterState(const std::string& bytes, std::string* error) {
    auto fail = [&](const char* why) {
        *error = why;
        return std::nullopt;
    };
    // compare clips at the end of bytes, so a file shorter than the magic also fails here.
    if (bytes.compare(0, kMagic.size(), kMagic) != 0) return fail("not a virtual meter state file");
    size_t at = kMagic.size();
    // byte and number advance at only when they succeed, so at never passes bytes.size() and
    // bytes.size() - at cannot wrap.
    auto byte = [&](uint8_t* value) {
        if (at >= bytes.size()) return false;
        *value = static_cast<uint8_t>(bytes[at++]);
        return true;
    };
    auto number = [&](uint32_t* value) {
        if (bytes.size() - at < 4) return false;
        *value = little_endian::Read(bytes.data() + at);
        at += 4;
        return true;
    };
    VirtualMeter::Stored stored;
    uint8_t mode = 0;
    uint32_t count = 0;
    // The checks are chained in reading order, so a failed read stops the chain before its value
    // is tested.
    if (!byte(&mode) || mode > 1 || !number(&count) || count > kMostTargets)
        return fail("damaged state file: header");
    stored.updateMode = mode == 1;
    for (uint32_t t = 0; t < count; ++t) {
        VirtualMeter::Stored::Target target;
        uint8_t sealed = 0, whole = 0;
        uint32_t size = 0;
        // highWater may not exceed the flash size; received and nextAddress are taken as read.
        if (!byte(&sealed) || !byte(&whole) || sealed > 1 || whole > 1 ||
            !number(&target.received) || !number(&target.nextAddress) ||
            !number(&target.highWater) || !number(&size) || size > kLargestFlash ||
            target.highWater > size)
            return fail("damaged state file: target");
        target.sealed = sealed == 1;
        target.whole = whole == 1;
        // The reservation is bounded, because size was checked against kLargestFlash above.
        target.flash.reserve(size);
        while (target.flash.size() < size) {
            uint32_t run = 0;
            uint8_t value = 0;
            // A zero run would never advance and a run past the declared size would overfill the
            // flash; both mean a damaged file. Each accepted run fits in what is left, so the loop
            // ends exactly at size.
            if (!number(&run) || !byte(&value) || run == 0 || run > size - target.flash.size())
                return fail("damaged state file: flash");
            target.flash.insert(target.flash.end(), run, value);
        }
        stored.targets.push_back(std::move(target));
    }
    // Trailing bytes are refused, so a bench record must decode to its exact length.
    if (at != bytes.size()) return fail("damaged state file: bytes after the end");
    return stored;
}

// Keeps the bench's order. Each record is the full output of EncodeMeterState, magic included,
// behind its 4-byte length.
std::string EncodeBenchState(const BenchState& meters) {
    std::string out(kBenchMagic);
    little_endian::Append(&out, static_cast<uint32_t>(meters.size()));
    for (const auto& [serial, stored] : meters) {
        const std::string record = EncodeMeterState(stored);
        little_endian::Append(&out, static_cast<uint32_t>(serial.size()));
        out += serial;
        little_endian::Append(&out, static_cast<uint32_t>(record.size()));
        out += record;
    }
    return out;
}

std::optional<BenchState> DecodeBenchState(const std::string& bytes, const std::string& onlySerial,
                                           std::string* error) {
    // Without the bench magic, the bytes are tried as a one-meter file named onlySerial, and
    // DecodeMeterState's error is passed on unchanged.
    if (bytes.compare(0, kBenchMagic.size(), kBenchMagic) != 0) {
        std::optional<VirtualMeter::Stored> one = DecodeMeterState(bytes, error);
        if (!one) return std::nullopt;
        return BenchState{{onlySerial, std::move(*one)}};
    }
    auto fail = [&](const char* why) {
        *error = why;
        return std::nullopt;
    };
    size_t at = kBenchMagic.size();
    // Reads one length-prefixed piece. Both checks compare with the bytes left, so a huge length
    // cannot push at past the end.
    auto piece = [&](std::string* text) {
        if (bytes.size() - at < 4) return false;
        const uint32_t length = little_endian::Read(bytes.data() + at);
        at += 4;
        if (bytes.size() - at < length) return false;
        *text = bytes.substr(at, length);
        at += length;
        return true;
    };
    // A file holding only the bench magic fails here for want of the 4-byte count.
    if (bytes.size() - at < 4) return fail("damaged state file: header");
    const uint32_t count = little_endian::Read(bytes.data() + at);
    at += 4;
    if (count > kMostMeters) return fail("damaged state file: header");
    BenchState meters;
    for (uint32_t m = 0; m < count; ++m) {
        std::string serial, record;
        if (!piece(&serial) || !piece(&record)) return fail("damaged state file: meter");
        // A linear scan per meter is enough with at most kMostMeters entries; serials must be
        // unique within a bench.
        for (const auto& [seen, stored] : meters)
            if (seen == serial) return fail("damaged state file: a meter twice");
        // The record's error is set by DecodeMeterState and returned as it is; the record must
        // begin with the one-meter magic.
        std::optional<VirtualMeter::Stored> stored = DecodeMeterState(record, error);
        if (!stored) return std::nullopt;
        meters.emplace_back(std::move(serial), std::move(*stored));
    }
    if (at != bytes.size()) return fail("damaged state file: bytes after the end");
    return meters;
}
