#pragma once
// A recording of a run's exchanges with the meter at the VISA layer, as text a person can read
// and diff. Pure: the lines out of events, the events out of the text.
//
//   tessal-recording 1
//   blocks hashed                    or "blocks whole": binary writes kept byte for byte
//   serials kept                     or "serials hidden": serial numbers as SERIAL1, SERIAL2...
//   <n> +<ms> <event>                one exchange a line, n counting from 1
//   end <n>                          the run ended after n exchanges
//
// <ms> is the time from the end of the line before to the end of this exchange. A line that
// starts with '#' is a note for the reader (the recorder notes instruments leaving and coming
// back); blank lines are ignored. Events, c<k> naming the k-th connection opened in the run:
//
//   list -> "NAME" ...                          the instruments present, in the backend's order
//   open "NAME" -> ok c<k>                      or "-> <status>" when it was refused
//   c<k> timeout <ms>                           viSetAttribute of the I/O time-out
//   c<k> lock <ms> / c<k> unlock                viLock (its time-out) / viUnlock that succeeded
//   c<k> write "BYTES" -> <status> <written>
//   c<k> write #<length> sha256:<hex> -> <status> <written>     binary bytes by their hash
//   c<k> read <count> -> <status> "BYTES"       <count>: the most bytes the tool asked for
//   c<k> close
//
// BYTES are printable ASCII as they are, with \n \r \t \\ \" and \xHH for the rest. A status
// is a name (ok, max_cnt, tmo, conn_lost, rsrc_nfound, rsrc_busy, rsrc_locked, io,
// system_error) or 0x and eight hex digits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/visa/visa.h"

constexpr int kRecordingFormat = 1;

struct RecordedEvent {
    enum class Kind { kList, kOpen, kTimeout, kLock, kUnlock, kWrite, kRead, kClose };
    Kind kind = Kind::kList;
    uint64_t afterMs = 0;
    int connection = 0;              // c<k>; 0 for a list, and for an open that was refused
    std::vector<std::string> names;  // list
    std::string name;                // open
    ViStatus status = VI_SUCCESS;    // open, write, read
    uint32_t count = 0;              // timeout, lock: ms; write: bytes sent; read: bytes asked for
    uint32_t done = 0;               // write: bytes taken
    std::string bytes;               // write (unless hashed), read
    std::string digest;              // write by its hash: SHA-256 in hex; empty otherwise
};

struct Recording {
    bool blocksWhole = false;
    bool serialsHidden = false;
    std::vector<RecordedEvent> events;
};

// The first lines of a recording: the format and its two choices, and a note for the reader.
std::string RecordingHead(bool blocksWhole, bool serialsHidden);
// The line of exchange `number`, with its line feed.
std::string RecordingLine(uint64_t number, const RecordedEvent& event);
std::string RecordingEnd(uint64_t exchanges);

// What the tool asked for in `event`, as its line shows it (without what came back), for
// telling a person which exchange differs.
std::string DescribeRequest(const RecordedEvent& event);
// Whether `a` and `b` ask the meter for the same thing: the same call on the same connection
// with the same bytes or hash; what came back is not compared.
bool SameRequest(const RecordedEvent& a, const RecordedEvent& b);

// Whether `bytes` are text a recording keeps in full: printable ASCII, tabs and line ends.
bool IsText(std::string_view bytes);

// The recording in `text`, or nullopt with the reason in `error` (the caller names the file):
// something else than a recording, a newer format, a damaged line, one cut short.
std::optional<Recording> ParseRecording(std::string_view text, std::string* error);
