// libFuzzer target: an arbitrary file as a recording to replay. The parser must refuse it with
// a reason or take it, and what it takes must read back the same once written again: each
// exchange's line parses to the same line. Any crash, out-of-bounds access, undefined
// behaviour, leak, hang or a line that does not read back is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/visa/recording_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::optional<Recording> recording =
        ParseRecording(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!recording) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::string again = RecordingHead(recording->blocksWhole, recording->serialsHidden);
    for (size_t i = 0; i < recording->events.size(); ++i)
        again += RecordingLine(i + 1, recording->events[i]);
    again += RecordingEnd(recording->events.size());
    std::optional<Recording> reread = ParseRecording(again, &error);
    if (!reread || reread->events.size() != recording->events.size()) std::abort();
    for (size_t i = 0; i < reread->events.size(); ++i)
        if (RecordingLine(i + 1, reread->events[i]) != RecordingLine(i + 1, recording->events[i]))
            std::abort();
    return 0;
}
