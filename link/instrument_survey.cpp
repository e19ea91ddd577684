/*
 * Lists the USBTMC instruments through a VISA resource manager and takes a short identify look at
 * one of them. SurveyUsbtmc opens a session, sets a read timeout and takes an exclusive lock. It
 * then sends the identify query, reads one reply, and releases the lock and sessions before any
 * text is parsed. A failed open, lock or read becomes a record built from the resource name alone,
 * whose answer names the step that stopped it. A reply that arrived goes to ReadSurveyReply, which
 * parses it without touching the bus.
 */
#include "link/instrument_survey.h"

#include "link/identity.h"
#include "link/instrument_session.h"
#include "link/reply_read.h"
#include "platform/window_services.h"

namespace {

// A boot loader names its model with the mode behind it.
constexpr const char* kUpdateModelSuffix = " update";

// Cuts at whichever of CR or LF comes first; Find gives -1 for a missing one, so text with neither
// comes back whole, and "1.02\r\n" gives "1.02".
CString UpToLineEnd(const CString& text) {
    int end = text.GetLength();
    for (char ch : {'\r', '\n'}) {
        int at = text.Find(ch);
        if (at >= 0 && at < end) end = at;
    }
    return text.Left(end);
}

// The second comma-separated field of the reply, without the line end; empty without one.
CString ModelField(const CString& reply) {
    int start = reply.Find(',');
    if (start < 0) return CString();
    ++start;
    // For "X,DM,123" start becomes 2 and the next comma is at 4, so Mid(2, 2) gives "DM"; without
    // a second comma the rest of the reply is taken.
    int comma = reply.Find(',', start);
    return UpToLineEnd(comma < 0 ? reply.Mid(start) : reply.Mid(start, comma - start));
}

// Model and version stay empty here, so the answer alone tells why nothing more is known.
SurveyedMeter Unidentified(const CString& resource, SurveyAnswer answer) {
    SurveyedMeter meter;
    meter.resource = resource;
    meter.serial = SerialOf(resource);
    meter.answer = answer;
    return meter;
}

}  // namespace

std::vector<CString> ListUsbtmc() {
    std::vector<CString> names;
    ViSession manager = VI_NULL;
    if (viOpenDefaultRM(&manager) != VI_SUCCESS) return names;
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    char name[VI_FIND_BUFLEN] = {};
    // viFindNext reuses the same name buffer; the loop stops at the first non-success status, so
    // no match at all leaves the list empty.
    for (ViStatus found = viFindRsrc(manager, kUsbtmcExpression, &list, &count, name);
         found == VI_SUCCESS; found = viFindNext(list, name))
        names.emplace_back(name);
    viClose(manager);
    return names;
}

SurveyedMeter ReadSurveyReply(const CString& resource, const CString& reply) {
    SurveyedMeter meter = Unidentified(
        resource, AnswersFromUpdateMode(reply) ? SurveyAnswer::kUpdateMode : SurveyAnswer::kNormal);
    meter.model = ModelField(reply);
    const CString suffix(kUpdateModelSuffix);
    const int length = meter.model.GetLength() - suffix.GetLength();
    // length > 0 keeps a model that is exactly " update" as it is; "DM update" is 9 bytes, leaving
    // 2, so it becomes "DM".
    if (length > 0 && meter.model.Right(suffix.GetLength()) == suffix)
        meter.model = meter.model.Left(length);
    meter.version = UpToLineEnd(VersionField(reply));
    return meter;
}

SurveyedMeter SurveyUsbtmc(const CString& resource) {
    ViSession rm = VI_NULL;
    ViSession instr = VI_NULL;
    viOpenDefaultRM(&rm);
    if (ViStatus opened = viOpen(rm, resource, 0, 0, &instr); opened != VI_SUCCESS) {
        viClose(rm);
        // A bus gives a meter to one program at a time: the open itself says it is taken.
        return Unidentified(resource, opened == VI_ERROR_RSRC_BUSY ? SurveyAnswer::kInUse
                                                                   : SurveyAnswer::kNotOpened);
    }
    viSetAttribute(instr, VI_ATTR_TMO_VALUE, kSurveyTimeoutMs);
    // A lock that isn't granted within kSurveyLockMs is reported as in use, and both sessions are
    // closed first.
    if (viLock(instr, VI_EXCLUSIVE_LOCK, kSurveyLockMs, nullptr, nullptr) != VI_SUCCESS) {
        viClose(instr);
        viClose(rm);
        return Unidentified(resource, SurveyAnswer::kInUse);
    }
    Sleep(kAfterLockWaitMs);
    ViUInt32 count = 0;
    AskIdentity(instr, &count);
    ViByte reply[kMaxReply];
    const ViStatus read = viRead(instr, reply, kMaxReply, &count);
    // The unlock and closes come before parsing, so the meter is let go however the reply turns
    // out.
    viUnlock(instr);
    viClose(instr);
    viClose(rm);
    // Silent is what the update would find too: no reply to check a package against.
    if (!ReplyArrived(read)) return Unidentified(resource, SurveyAnswer::kSilent);
    // count is the read's byte count, so the text holds just the bytes received; a reply cut at
    // kMaxReply still counts as arrived and is parsed from what fit.
    return ReadSurveyReply(resource,
                           CString(reinterpret_cast<const char*>(reply), static_cast<int>(count)));
}
