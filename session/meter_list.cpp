/*
 * Lists the VISA resources on the bus and, for a full survey, connects to each in turn through the
 * device facade, turns its identify reply into a ListedMeter and closes the link again. The survey
 * steers the facade through shared state: g_chosenSerial picks the meter for each connect, and
 * g_idnAnswered and g_idnReply carry the reply back. The serial is cleared once the loop ends.
 */
#include "session/meter_list.h"

#include "core/device_facade.h"
#include "link/identity.h"
#include "link/instrument_session.h"
#include "session/meter_report.h"
#include "state/updater_state.h"

namespace {

CString UpToLineEnd(const CString& text) {
    int end = text.GetLength();
    for (char ch : {'\r', '\n'}) {
        int at = text.Find(ch);
        if (at >= 0 && at < end) end = at;
    }
    return text.Left(end);
}

// Field `index` of the comma-separated reply, without the line end; empty past the last one.
CString Field(const CString& reply, int index) {
    // Skips `index` commas from the start: for "A,B,C" index 1 begins after the first comma and
    // stops at the second, giving "B".
    int start = 0;
    for (int i = 0; i < index; ++i) {
        int comma = reply.Find(',', start);
        if (comma < 0) return CString();
        start = comma + 1;
    }
    int comma = reply.Find(',', start);
    return UpToLineEnd(comma < 0 ? reply.Mid(start) : reply.Mid(start, comma - start));
}

}  // namespace

std::vector<CString> MetersOnBus() {
    return InstrumentsOnTheBus();
}

ListedMeter ReadListedMeter(const CString& resource, const CString& reply) {
    const CString updateSuffix(" update");
    ListedMeter meter;
    meter.resource = resource;
    meter.serial = SerialOf(resource);
    meter.mode = AnswersFromUpdateMode(reply) ? "update" : "normal";
    meter.model = Field(reply, 1);
    // A boot loader names its model with the mode behind it.
    const int suffix = updateSuffix.GetLength();
    // The length test keeps a model that is exactly " update" whole instead of cutting it to
    // nothing.
    if (meter.model.GetLength() > suffix && meter.model.Right(suffix) == updateSuffix)
        meter.model = meter.model.Left(meter.model.GetLength() - suffix);
    meter.version = MeterVersionOf(reply);
    meter.version = UpToLineEnd(meter.version);
    return meter;
}

std::vector<ListedMeter> IdentifyMetersOnBus() {
    std::vector<ListedMeter> meters;
    for (const CString& resource : MetersOnBus()) {
        g_chosenSerial = SerialOf(resource);
        CString report = DeviceFacade(kConnectMeter);
        ListedMeter meter;
        // Only a meter that was opened is closed again; one that could not be opened is still
        // listed, marked unavailable.
        if (report == "NO") {
            meter.resource = resource;
            meter.serial = g_chosenSerial;
            meter.mode = "unavailable";
        } else {
            meter = ReadListedMeter(resource, g_idnAnswered ? g_idnReply : CString());
            if (!g_idnAnswered) meter.mode = "silent";
            DeviceFacade(kCloseLink);
        }
        meters.push_back(meter);
    }
    g_chosenSerial = CString();
    return meters;
}
